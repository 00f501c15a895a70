/*
 * Scans the text once, keeping the nesting depth, the open quote character and the length of the
 * current digit run. It returns false the moment the depth passes maxDepth or a run passes its
 * limit. Characters inside quotes count toward neither.
 */
#include "kit/JsonLimits.h"

namespace jix
{
bool jsonWithinLimits (const juce::String& text, int maxDepth, int maxDigitRun)
{
    // The reader gathers an exponent's digits in an int.
    constexpr int maxExponentDigits = 9;

    int depth = 0;
    int digits = 0;
    bool inExponent = false;
    juce::juce_wchar previous = 0;
    juce::juce_wchar quote = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const bool isDigit = quote == 0 && c >= '0' && c <= '9';
        // An 'e' after a digit or point starts an exponent, a sign right after that 'e' keeps it
        // going, and any other non-digit ends it.
        if (quote == 0 && (c == 'e' || c == 'E') && ((previous >= '0' && previous <= '9') || previous == '.'))
            inExponent = true;
        else if (! isDigit && ! (inExponent && (c == '+' || c == '-') && (previous == 'e' || previous == 'E')))
            inExponent = false;
        previous = c;

        digits = isDigit ? digits + 1 : 0;
        // An exponent's run is held to 9 even when maxDigitRun is larger: "1e1234567890" fails at
        // its tenth exponent digit.
        if (digits > (inExponent ? juce::jmin (maxDigitRun, maxExponentDigits) : maxDigitRun))
            return false;

        if (quote != 0)
        {
            // getAndAdvance stops at the terminator even inside a broken UTF-8 sequence, where
            // the increment operator would not.
            if (c == '\\' && ! p.isEmpty())
                p.getAndAdvance();
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            // The first value's outermost bracket has closed, or a stray closer came first, so the
            // rest goes unscanned.
            if (--depth <= 0)
                break;
        }
    }
    return true;
}
} // namespace jix

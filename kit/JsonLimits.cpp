#include "kit/JsonLimits.h"

namespace jix
{
bool jsonWithinLimits (const juce::String& text, int maxDepth, int maxDigitRun)
{
    int depth = 0;
    int digits = 0;
    juce::juce_wchar quote = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        digits = (quote == 0 && c >= '0' && c <= '9') ? digits + 1 : 0;
        if (digits > maxDigitRun)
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
            if (--depth <= 0)
                break;
        }
    }
    return true;
}
} // namespace jix

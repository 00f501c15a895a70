#include "gate/JsonGate.h"

#include "gate/TextGate.h"

#include <nlohmann/json.hpp>

#include <iterator>
#include <limits>
#include <vector>

namespace tovra::gate
{
namespace
{
// Numbers as long double: 1e999 is then a number to pass on (JUCE reads it as infinity) rather than
// an overflow that would stop the parse. The limits keep every number below its largest value.
using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, long double>;

constexpr std::uint64_t largestWhole = 999'999'999'999'999'999ull; // 18 nines

// Walks the bytes and remembers how far the parser has read, so a refusal can say where.
struct ReadingPosition
{
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p;
    const char** furthest;

    reference operator*() const { return *p; }
    ReadingPosition& operator++()
    {
        *furthest = ++p;
        return *this;
    }
    bool operator== (const ReadingPosition& other) const { return p == other.p; }
    bool operator!= (const ReadingPosition& other) const { return p != other.p; }
};

bool isDigit (char c) { return c >= '0' && c <= '9'; }

// The number's text as the lexer read it: -?digits(.digits)?([eE][+-]?digits)?
bool numberTextFits (const std::string& text)
{
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    const auto wholeStart = i;
    while (i < text.size() && isDigit (text[i]))
        ++i;
    if ((int) (i - wholeStart) > maxWholeDigits)
        return false;

    const auto e = text.find_first_of ("eE", i);
    if (e == std::string::npos)
        return true;
    i = e + 1;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    while (i < text.size() && text[i] == '0')
        ++i;
    return (int) (text.size() - i) <= maxExponentDigits;
}

class Limits final : public nlohmann::json_sax<Json>
{
public:
    explicit Limits (const JsonBudget& b) : budget (b) {}

    juce::String problem; // empty while the text passes
    bool numberProblem = false;
    size_t errorPosition = 0; // bytes read when the parser itself gave up

    bool null() override { return value(); }
    bool boolean (bool) override { return value(); }
    bool number_integer (number_integer_t v) override { return value() && (v >= -(number_integer_t) largestWhole || refuseNumber()); }
    bool number_unsigned (number_unsigned_t v) override { return value() && (v <= largestWhole || refuseNumber()); }
    bool number_float (number_float_t, const string_t& text) override { return value() && (numberTextFits (text) || refuseNumber()); }
    bool string (string_t&) override { return value(); }
    bool binary (binary_t&) override { return value(); }
    bool key (string_t&) override { return member(); }
    bool start_object (std::size_t) override { return value() && enter(); }
    bool end_object() override { return leave(); }
    bool start_array (std::size_t) override { return value() && enter(); }
    bool end_array() override { return leave(); }

    bool parse_error (std::size_t position, const std::string&, const nlohmann::detail::exception& error) override
    {
        // Only a number past the limits can overflow a long double.
        if (error.id == 406)
            return refuseNumber();

        // "[json.exception.parse_error.101] parse error at line 1, column 6: syntax error ...":
        // the position goes in front in JUCE's form, so only the part after it is kept.
        const juce::String what (error.what());
        const auto afterColumn = what.fromFirstOccurrenceOf ("column ", false, false);
        problem = afterColumn.containsChar (':') ? afterColumn.fromFirstOccurrenceOf (": ", false, false) : what;
        errorPosition = position;
        return false;
    }

private:
    const JsonBudget budget;
    int depth = 0;
    size_t values = 0;
    // The members counted so far of each object or array open, innermost last (only objects' grow).
    std::vector<size_t> members;

    bool enter()
    {
        if (++depth > budget.maxDepth)
        {
            problem = "nested more than " + juce::String (budget.maxDepth) + " deep";
            return false;
        }
        members.push_back (0);
        return true;
    }

    bool leave()
    {
        --depth;
        members.pop_back();
        return true;
    }

    bool value()
    {
        if (++values <= budget.maxValues)
            return true;
        problem = "more than " + juce::String ((juce::uint64) budget.maxValues) + " values";
        return false;
    }

    bool member()
    {
        if (++members.back() <= budget.maxMembersPerObject)
            return true;
        problem = "more than " + juce::String ((juce::uint64) budget.maxMembersPerObject) + " members in one object";
        return false;
    }

    bool refuseNumber()
    {
        problem = "number with more digits than can be read";
        numberProblem = true;
        return false;
    }
};

int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The UTF-16 unit of the escape "\uXXXX" at text[at], or -1 when there is none.
int escapedUnit (const std::string& text, size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return -1;
    int unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i)
    {
        const auto digit = hexValue (text[i]);
        if (digit < 0)
            return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate (int unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool isLowSurrogate (int unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

// Each escape of a lone surrogate inside a string, as "\ufffd": as long, so a refusal of the text
// still points where it did. Whether there was one. A text that isn't JSON may be misread here, and
// is refused all the same: only one escape is put for another.
bool replaceLoneSurrogates (std::string& text)
{
    bool inString = false, replaced = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (! inString)
            inString = c == '"';
        else if (c == '"')
            inString = false;
        else if (c == '\\')
        {
            const auto unit = escapedUnit (text, i);
            if (isHighSurrogate (unit) && isLowSurrogate (escapedUnit (text, i + 6)))
                i += 11; // a pair
            else if (isHighSurrogate (unit) || isLowSurrogate (unit))
            {
                text.replace (i, 6, "\\ufffd");
                replaced = true;
                i += 5;
            }
            else
                ++i; // the escaped character, never the string's end
        }
    }
    return replaced;
}

void markUnreadable (juce::var& value)
{
    if (value.isString())
    {
        if (value.toString().containsChar (0xfffd))
            value = unreadableText();
    }
    else if (auto* array = value.getArray())
    {
        for (auto& item : *array)
            markUnreadable (item);
    }
    else if (auto* object = value.getDynamicObject())
    {
        auto& properties = object->getProperties();
        for (int i = 0; i < properties.size(); ++i)
            if (auto* property = properties.getVarPointerAt (i))
                markUnreadable (*property);
    }
}

// Line and column as JUCE's reader counts them: characters, from 1, a line feed starting a new line.
juce::String locationOf (const char* start, const char* at)
{
    int line = 1, column = 1;
    for (auto* p = start; p < at; ++p)
    {
        if ((*p & 0xc0) == 0x80)
            continue; // inside a character
        ++column;
        if (*p == '\n')
        {
            column = 1;
            ++line;
        }
    }
    return juce::String (line) + ":" + juce::String (column);
}
} // namespace

juce::var unreadableText()
{
    return juce::var::undefined();
}

bool isUnreadableText (const juce::var& value)
{
    return value.isUndefined();
}

juce::String jsonText (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};
    static const char* const hex = "0123456789abcdef";
    const auto* bytes = static_cast<const char*> (data);
    std::string text;
    text.reserve (size + 16);
    bool inString = false, escaped = false;
    for (size_t i = 0; i < size;)
    {
        const auto c = (juce::uint8) bytes[i];
        const auto length = c == 0 ? 0 : utf8SequenceLength (bytes + i, size - i);
        if (length == 0)
        {
            if (inString)
            {
                // After a backslash, the escape's own "u" completes it.
                text += escaped ? "udc" : "\\udc";
                text += hex[c >> 4];
                text += hex[c & 15];
                escaped = false;
            }
            else
                text += "\xef\xbf\xbd"; // U+FFFD
            ++i;
            continue;
        }
        if (! inString)
            inString = c == '"';
        else if (escaped)
            escaped = false;
        else if (c == '\\')
            escaped = true;
        else if (c == '"')
            inString = false;
        text.append (bytes + i, length);
        i += length;
    }
    return juce::String (juce::CharPointer_UTF8 (text.data()), juce::CharPointer_UTF8 (text.data() + text.size()));
}

juce::Result parseJsonKeepingUnreadable (const juce::String& text, const JsonBudget& budget, juce::var& result)
{
    // Read as it stands first: what passes so holds no lone surrogate where it is read (text after the
    // first value isn't).
    const auto asItStands = parseJson (text, budget, result);
    std::string bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (asItStands.wasOk() || ! replaceLoneSurrogates (bytes))
        return asItStands;

    // Only ASCII was put for ASCII: still UTF-8.
    const juce::String readable (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
    const auto parsed = parseJson (readable, budget, result);
    if (parsed.wasOk())
        markUnreadable (result);
    return parsed;
}

juce::Result checkJson (const juce::String& text, int maxDepth)
{
    return checkJson (text, JsonBudget { maxDepth });
}

juce::Result checkJson (const juce::String& text, const JsonBudget& budget)
{
    if (text.trim().isEmpty())
        return juce::Result::ok();

    const auto* bytes = text.toRawUTF8();
    const auto* end = bytes + text.getNumBytesAsUTF8();
    const char* furthest = bytes;

    Limits limits (budget);
    const bool passed = Json::sax_parse (ReadingPosition { bytes, &furthest }, ReadingPosition { end, &furthest }, &limits,
                                         nlohmann::json::input_format_t::json, false);
    if (! passed)
    {
        const auto* at = limits.errorPosition > 0 ? bytes + juce::jmin (limits.errorPosition, (size_t) (end - bytes)) : furthest;
        // The reading stopped one past the character that ended it; a number is only known to be
        // done once the character after it has been read, and is pointed at from its start.
        auto* where = at > bytes ? at - 1 : at;
        if (limits.numberProblem)
        {
            const auto isNumberChar = [] (char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; };
            if (! isNumberChar (*where) && where > bytes)
                --where;
            while (where > bytes && isNumberChar (where[-1]))
                --where;
        }
        return juce::Result::fail (locationOf (bytes, where) + ": error: "
                                   + (limits.problem.isNotEmpty() ? limits.problem : juce::String ("not JSON")));
    }
    return juce::Result::ok();
}

juce::Result parseJson (const juce::String& text, int maxDepth, juce::var& result)
{
    return parseJson (text, JsonBudget { maxDepth }, result);
}

juce::Result parseJson (const juce::String& text, const JsonBudget& budget, juce::var& result)
{
    result = juce::var();
    const auto checked = checkJson (text, budget);
    if (checked.failed())
        return checked;
    return juce::JSON::parse (text, result);
}
} // namespace tovra::gate

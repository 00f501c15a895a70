#include "gate/JsonGate.h"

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

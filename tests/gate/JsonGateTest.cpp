#include "gate/JsonGate.h"

#include <gtest/gtest.h>

using namespace tovra;

namespace
{
juce::Result gateOf (const juce::String& text, int maxDepth = 32)
{
    juce::var parsed;
    return gate::parseJson (text, maxDepth, parsed);
}

juce::String arrays (int depth, const juce::String& inner = {})
{
    return juce::String::repeatedString ("[", depth) + inner + juce::String::repeatedString ("]", depth);
}
} // namespace

TEST (JsonGate, PassesWhatJucesWriterWritesAndReadsItAsJuceDoes)
{
    juce::DynamicObject::Ptr inner (new juce::DynamicObject());
    inner->setProperty ("third", 1.0 / 30000.0);
    inner->setProperty ("huge", 1.7976931348623157e308);
    inner->setProperty ("tiny", -4.9406564584124654e-324);
    inner->setProperty ("whole", (juce::int64) -123456789012345678);
    juce::DynamicObject::Ptr outer (new juce::DynamicObject());
    outer->setProperty ("text", juce::String::fromUTF8 ("Fl\xc3\xb6te \xf0\x9f\x94\x94 \"q\" \\ / \b\f\t\r\n\x01\x1f\x7f"));
    outer->setProperty ("list", juce::Array<juce::var> { 1, 2.5, juce::var(), true, false, juce::Array<juce::var>(), juce::var (inner.get()) });
    const juce::var value (outer.get());

    for (const bool oneLine : { false, true })
    {
        const auto text = juce::JSON::toString (value, oneLine);
        juce::var parsed;
        ASSERT_TRUE (gate::parseJson (text, 32, parsed).wasOk()) << text;
        EXPECT_EQ (juce::JSON::toString (parsed, oneLine), juce::JSON::toString (juce::JSON::parse (text), oneLine));
    }
}

TEST (JsonGate, NestingIsCountedOverTheFirstValueOnly)
{
    struct Case
    {
        juce::String text;
        int maxDepth;
        bool passes;
    };
    const Case cases[] = {
        { arrays (32), 32, true },
        { arrays (33), 32, false },
        { "{\"a\":" + arrays (31) + "}", 32, true },
        { "{\"a\":" + arrays (32) + "}", 32, false },
        { "{\"a\":\"" + juce::String::repeatedString ("[{", 100) + "\"}", 1, true }, // text, not nesting
        { "{\"a\":\"\\\"" + juce::String::repeatedString ("[", 100) + "\"}", 1, true },
        { "{}" + juce::String::repeatedString ("[", 100000), 1, true }, // JUCE stops after the first value too
        { arrays (200000), 256, false },
        { juce::String::repeatedString ("{\"a\":", 100000), 256, false },
        // What JUCE's reader takes for a number must not end the count.
        { "{\"a\":-],\"b\":" + arrays (40) + "}", 32, false },
        { "{\"a\":-\",\"b\":" + juce::String::repeatedString ("[", 60000), 256, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (gateOf (c.text, c.maxDepth).wasOk(), c.passes) << c.text.substring (0, 40);
}

TEST (JsonGate, NumbersPassUpToWhatJucesReaderHolds)
{
    struct Case
    {
        const char* number;
        bool passes;
    };
    // clang-format off
    const Case cases[] = {
        { "999999999999999999", true },   { "1000000000000000000", false }, // 18 whole digits, then 19
        { "-999999999999999999", true },  { "-1000000000000000000", false },
        { "18446744073709551676", false }, { "77777777777777777777", false },
        { "123456789012345678.5", true }, { "1234567890123456789.5", false },
        { "0.00003333333333333333", true }, { "-0.1234567890123456789012345678901234567890", true },
        { "1e308", true },                { "1e999", true },                 { "-1E-999", true },
        { "1e1000", false },              { "1e-1000", false },              { "1e99999999999", false },
        { "1e4294967297", false },        { "10e-000000001", true },         { "1E+0000000000000000999", true },
        { "123456789012345678.123456789e999", true },
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ (gateOf (juce::String ("{\"n\":") + c.number + "}").wasOk(), c.passes) << c.number;

    // Digits inside strings are text.
    EXPECT_TRUE (gateOf ("{\"n\":\"1234567890123456789e1234567890\"}").wasOk());
}

TEST (JsonGate, RefusesWhatIsNotJson)
{
    // JUCE's reader accepts each of these in some way, so what it would make of the rest can't be known.
    // clang-format off
    const char* const cases[] = {
        "{\"a\":'x'}", "{\"a\":1,}", "[1,]", "{\"a\":01}", "{\"a\":- 1}", "{\"a\":-]}", "{\"a\":-\"}",
        "{\"a\":1.}", "{\"a\":.5}", "{\"a\":\"\\a\"}", "{\"a\":\"\\q\"}", "{\"a\":\"tab\tin\"}",
        "{\"a\":\"\\ud800\"}", "{\"a\":\"\xc1\x9a\"}", "{\"a\":\"\xed\xa0\x80\"}", "{\"a\":NaN}", "{a:1}",
        "{\"a\":1", "nonsense",
    };
    // clang-format on
    for (const auto* text : cases)
        EXPECT_TRUE (gateOf (juce::String::fromUTF8 (text)).failed()) << text;

    // Blank text is left to JUCE, which reads it as nothing.
    for (const auto* text : { "", "  \r\n\t " })
    {
        juce::var parsed (42);
        EXPECT_TRUE (gate::parseJson (text, 32, parsed).wasOk());
        EXPECT_TRUE (parsed.isVoid());
    }
}

TEST (JsonGate, RefusalsSayWhereInJucesForm)
{
    const struct
    {
        const char* text;
        int maxDepth;
        const char* start;
    } cases[] = {
        { "{\n  \"a\": -]\n}", 32, "2:9: error: " }, // at the "]"
        { "[[[", 2, "1:3: error: nested more than 2 deep" },
        { "{\"a\": [1, 12345678901234567890]}", 32, "1:11: error: number with more digits than can be read" },
        { "{\"a\": 1e4294967297", 32, "1:7: error: number with more digits than can be read" },
        { "{\"\xc3\xb6\": x}", 32, "1:7: error: " }, // characters, not bytes
    };
    for (const auto& c : cases)
    {
        const auto result = gateOf (juce::String::fromUTF8 (c.text), c.maxDepth);
        EXPECT_TRUE (result.getErrorMessage().startsWith (c.start)) << c.text << " gave " << result.getErrorMessage();
    }
}

// A budget of members counts each object's keys on their own and every value at any depth; a text
// past it fails with its reason before JUCE's reader, whose cost grows with the square of an
// object's members, sees it.
TEST (JsonGate, MembersAndValuesStayWithinTheirBudget)
{
    const auto object = [] (int members, const juce::String& value = "0") {
        std::string text = "{";
        for (int i = 0; i < members; ++i)
            text += (i > 0 ? ",\"k" : "\"k") + std::to_string (i) + "\":" + value.toStdString();
        return juce::String (text + "}");
    };
    const auto list = [] (int elements) { return "[" + juce::String::repeatedString ("0,", elements - 1) + "0]"; };
    const gate::JsonBudget budget { 32, 8, 40 };
    struct Case
    {
        juce::String text;
        const char* refusal; // nullptr: passes
    };
    const Case cases[] = {
        { object (8), nullptr },
        { object (9), "more than 8 members in one object" },
        { "[" + object (8) + "," + object (8) + "]", nullptr }, // each object has its own count
        { object (1, object (8)), nullptr },                    // an inner object doesn't add to the outer's
        { object (8, "{}") + " ", nullptr },
        { "{\"k\":" + object (8) + ",\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"h\":8}", "more than 8 members in one object" },
        { list (40), "more than 40 values" }, // the array's own value counts too
        { list (39), nullptr },
        { "[" + object (8) + "," + object (8) + "," + object (8) + "," + object (8) + "," + object (8) + "]", "more than 40 values" },
        { object (200000), "more than 8 members in one object" },
    };
    for (const auto& c : cases)
    {
        juce::var parsed;
        const auto result = gate::parseJson (c.text, budget, parsed);
        EXPECT_EQ (result.wasOk(), c.refusal == nullptr) << c.text.substring (0, 60);
        if (c.refusal != nullptr)
        {
            EXPECT_TRUE (result.getErrorMessage().endsWith (c.refusal)) << result.getErrorMessage();
            EXPECT_TRUE (parsed.isVoid());
        }
    }
    // Without a budget of members, any number of them pass as before.
    EXPECT_TRUE (gateOf (object (2000)).wasOk());
}

// A string holding what isn't text, escaped (a lone surrogate) or as bytes that aren't UTF-8 (as the
// browser program's frames are read), reads as unreadable; the rest of the text reads as it stands,
// so a call holding one can still be answered. Outside a string nothing of the kind is JSON.
TEST (JsonGate, StringsHoldingWhatIsNotTextReadAsUnreadable)
{
    const struct
    {
        std::string bytes;
        const char* read; // as JUCE writes it, "undefined" for unreadable; nullptr: refused
    } cases[] = {
        { R"(["\ud800x", "ok", 1])", R"([undefined, "ok", 1])" },
        { R"(["x\udc00"])", "[undefined]" },
        { R"(["\udc00\ud800"])", "[undefined]" }, // a pair the wrong way round
        { R"(["\uD800\u0041"])", "[undefined]" }, // a high surrogate with no low one after it
        { R"(["\ud83d\ude00"])", nullptr },       // a pair: text (checked below)
        { R"(["\\ud800"])", R"(["\\ud800"])" },   // an escaped backslash and letters
        { R"({"name":"f","params":[["\ud800"],{"k":"\udfff"}],"resultId":3})",
          R"({"name": "f", "params": [[undefined], {"k": undefined}], "resultId": 3})" },
        { "[\"\xff\", \"y\"]", R"([undefined, "y"])" },
        { "[\"\\\xff\"]", "[undefined]" },                // a byte that breaks UTF-8 right after a backslash
        { std::string ("[\"a\0b\"]", 7), "[undefined]" }, // a zero byte
        { "[\"\xed\xa0\x80\"]", "[undefined]" },          // a surrogate written as bytes
        { "[\"\xc3\xa9\"]", R"(["\u00e9"])" },
        { "[1, \xff]", nullptr },
        { R"(["\ud800",])", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes);
        const auto text = gate::jsonText (c.bytes.data(), c.bytes.size());
        juce::var parsed;
        const auto result = gate::parseJsonKeepingUnreadable (text, gate::JsonBudget {}, parsed);
        if (c.read != nullptr)
        {
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (juce::JSON::toString (parsed, true), c.read);
        }
        else if (c.bytes.find ("\\ude00") == std::string::npos)
            EXPECT_TRUE (result.failed()) << juce::JSON::toString (parsed, true);
        else
        {
            ASSERT_TRUE (result.wasOk());
            EXPECT_TRUE (parsed[0].isString());
        }
    }

    // U+FFFD is text of its own, until a lone surrogate is read as one in the same text.
    juce::var parsed;
    ASSERT_TRUE (gate::parseJsonKeepingUnreadable (R"(["\ufffd", "a"])", {}, parsed).wasOk());
    EXPECT_TRUE (parsed[0].isString());
    ASSERT_TRUE (gate::parseJsonKeepingUnreadable (R"(["\ufffd", "\ud800"])", {}, parsed).wasOk());
    EXPECT_TRUE (gate::isUnreadableText (parsed[0]) && gate::isUnreadableText (parsed[1]));
    // What follows the first value isn't read, a lone surrogate there neither.
    ASSERT_TRUE (gate::parseJsonKeepingUnreadable (R"(["\ufffd"] "\ud800")", {}, parsed).wasOk());
    EXPECT_TRUE (parsed[0].isString());

    // Read strictly, a lone surrogate fails the text; a refusal points where it would without one.
    EXPECT_TRUE (gate::parseJson (R"(["\ud800x"])", gate::JsonBudget {}, parsed).failed());
    EXPECT_TRUE (gate::parseJson (R"(["\u0041", x])", gate::JsonBudget {}, parsed).getErrorMessage().startsWith ("1:12: error: "));
    EXPECT_TRUE (gate::parseJsonKeepingUnreadable (R"(["\ud800", x])", {}, parsed).getErrorMessage().startsWith ("1:12: error: "));
}

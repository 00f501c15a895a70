/*
 * Tests the patch.json reader and writer: parsePatchJson turns text into PatchValues or one error
 * message, writePatchJson writes values back as text, and formatJsonNumber writes a single double.
 * Most tests are tables, where each row gives either the values expected or the exact message
 * expected. The remaining tests cover malformed JSON, very deep nesting, numbers too large for the
 * reader to hold, the writer's exact layout, and whether the written text reads back to the same
 * values.
 */
#include "engine/patches/PatchJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tovra;

namespace
{
using tovra::PatchValues;

// One parser input. If message is null, the fields below are the values expected; otherwise the
// message is. The defaults are what "{}" gives, so a failing row only needs json and message.
struct ParseCase
{
    const char* json;
    const char* message; // null: the values below are expected
    int rootNote = 60;
    double fineTuneCents = 0.0;
    double levelTrimDb = 0.0;
};

// Rows mark the edges: fineTuneCents may reach 1200 and levelTrimDb may reach -24, but 1200.0001,
// 24.000001 and -25 fail. 9000000000000000 is whole and fails only on range, while 1e16 already
// fails the whole-number test.
const ParseCase parseCases[] = {
    { "{}", nullptr, 60, 0.0, 0.0 },
    { R"({"rootNote": 127.0, "fineTuneCents": 1200, "levelTrimDb": -24})", nullptr, 127, 1200.0, -24.0 },
    { R"({"rootNote": 0, "fineTuneCents": -12.5, "extra": [1, {"x": null}]})", nullptr, 0, -12.5, 0.0 },
    { R"({"levelTrimDb": 3})", nullptr, 60, 0.0, 3.0 },
    { R"({"rootNote": 128})", "rootNote must be 0 to 127" },
    { R"({"rootNote": -1})", "rootNote must be 0 to 127" },
    { R"({"rootNote": 9000000000000000})", "rootNote must be 0 to 127" },
    { R"({"rootNote": "60"})", "rootNote isn't a number" },
    { R"({"rootNote": null})", "rootNote isn't a number" },
    { R"({"rootNote": true})", "rootNote isn't a number" },
    { R"({"rootNote": [60]})", "rootNote isn't a number" },
    { R"({"rootNote": 60.5})", "rootNote isn't a whole number" },
    { R"({"rootNote": 1e16})", "rootNote isn't a whole number" },
    { R"({"rootNote": 1e300})", "rootNote isn't a whole number" },
    { R"({"fineTuneCents": "0"})", "fineTuneCents isn't a number" },
    { R"({"levelTrimDb": {}})", "levelTrimDb isn't a number" },
    { R"({"levelTrimDb": 1e999})", "levelTrimDb isn't a finite number" },
    { R"({"fineTuneCents": 1200.0001})", "patch.json values are out of range (fine-tune or trim)" },
    { R"({"levelTrimDb": 24.000001})", "patch.json values are out of range (fine-tune or trim)" },
    { R"({"levelTrimDb": -25})", "patch.json values are out of range (fine-tune or trim)" },
    // Members are read in order and reading comes before the range checks.
    { R"({"rootNote": "x", "fineTuneCents": "y"})", "rootNote isn't a number" },
    { R"({"rootNote": 500, "fineTuneCents": "y"})", "fineTuneCents isn't a number" },
    { R"({"rootNote": 500, "fineTuneCents": 5000})", "rootNote must be 0 to 127" },
    { R"({"fineTuneCents": 5000, "levelTrimDb": null})", "levelTrimDb isn't a number" },
    { "[1, 2]", "patch.json isn't a JSON object" },
    { "", "patch.json isn't a JSON object" },
};

// Shared by every row of parseCases. A success must leave the error string exactly as it was; a
// failure must replace it with that row's message.
TEST (PatchJson, ParserGivesValuesOrTheFirstMessage)
{
    for (const auto& c : parseCases)
    {
        // All rows run in one test, so the trace adds the failing row's JSON to any failure
        // report.
        SCOPED_TRACE (c.json);
        juce::String error ("untouched");
        const auto values = tovra::parsePatchJson (c.json, &error);

        if (c.message == nullptr)
        {
            // An ASSERT ends the test before values is dereferenced, and the message it prints is
            // the parser's own error.
            ASSERT_TRUE (values.has_value()) << error;
            EXPECT_EQ (values->rootNote, c.rootNote);
            // An exact comparison is sound here because 1200, -12.5, -24 and 3 are all exact in
            // binary.
            EXPECT_EQ (values->fineTuneCents, c.fineTuneCents);
            EXPECT_EQ (values->levelTrimDb, c.levelTrimDb);
            EXPECT_EQ (error, "untouched");
        }
        else
        {
            EXPECT_FALSE (values.has_value());
            EXPECT_EQ (error, c.message);
        }
    }
}

TEST (PatchJson, BrokenJsonCarriesTheParserMessage)
{
    for (const char* text : { R"({"rootNote": })", "{", R"({"a" 1})", "nonsense" })
    {
        juce::String error;
        EXPECT_FALSE (tovra::parsePatchJson (text, &error).has_value()) << text;
        EXPECT_TRUE (error.startsWith ("patch.json isn't valid JSON: ")) << error;
        EXPECT_GT (error.length(), juce::String ("patch.json isn't valid JSON: ").length()) << error;
    }

    // Without an error string a failure is still just an empty result.
    EXPECT_FALSE (tovra::parsePatchJson ("{", nullptr).has_value());
}

TEST (PatchJson, DeepNestingIsRefusedWithoutRecursingIntoIt)
{
    // 200000 open brackets with nothing to close them. The test expects an ordinary invalid-JSON
    // message, not a crash from following the nesting all the way down.
    const auto deep = juce::String::repeatedString ("[", 200000);
    juce::String error;
    EXPECT_FALSE (tovra::parsePatchJson (deep, &error).has_value());
    EXPECT_TRUE (error.startsWith ("patch.json isn't valid JSON: "));

    // Brackets inside strings are text, and modest nesting is fine.
    const auto inString = "{\"note\": \"" + juce::String::repeatedString ("[{", 1000) + "\", \"rootNote\": 61}";
    // The 1000 "[{" pairs are inside a string, so they are text and not nesting; the file parses
    // and rootNote 61 is read.
    const auto values = tovra::parsePatchJson (inString, &error);
    ASSERT_TRUE (values.has_value()) << error;
    EXPECT_EQ (values->rootNote, 61);
    EXPECT_TRUE (tovra::parsePatchJson ("{\"x\": [[[[[[[[{}]]]]]]]]}", nullptr).has_value());
}

TEST (PatchJson, NestingBehindAStrayMinusIsStillCounted)
{
    // JUCE's reader takes the quote after a minus sign for part of a number, not for a string.
    for (int depth : { 10000, 30000, 60000 })
    {
        // Each head puts a stray minus before a quote or a close bracket, and the open brackets
        // that follow must still be counted. With depth 60000 that is 60000 levels behind a stray
        // minus.
        for (const auto& head : { juce::String ("{\"a\":-\",\"b\":"), juce::String ("{\"a\":-],\"b\":") })
        {
            juce::String error;
            EXPECT_FALSE (tovra::parsePatchJson (head + juce::String::repeatedString ("[", depth), &error).has_value());
            EXPECT_TRUE (error.startsWith ("patch.json isn't valid JSON: ")) << depth << " " << error;
        }
    }
}

TEST (PatchJson, NumbersTheReaderCannotHoldAreInvalidJson)
{
    // More whole-number digits than a 64-bit integer always holds, or an exponent past three
    // digits: the reader would overflow, so the file is not read at all.
    for (const auto* text : { R"({"rootNote": 77777777777777777777})",
                              R"({"rootNote": 18446744073709551676})",
                              R"({"rootNote": 1234567890123456789})",
                              R"({"rootNote": -1234567890123456789.5})",
                              R"({"fineTuneCents": 1e99999999999})",
                              R"({"levelTrimDb": 1e4294967297})",
                              R"({"levelTrimDb": 1e-4294967297})",
                              R"({"levelTrimDb": 2E+1000})" })
    {
        juce::String error;
        EXPECT_FALSE (tovra::parsePatchJson (text, &error).has_value()) << text;
        EXPECT_TRUE (error.startsWith ("patch.json isn't valid JSON: ")) << text << " " << error;
    }

    // Up to those limits the numbers keep their values and their messages; digits after the
    // point are never limited.
    const ParseCase cases[] = {
        { R"({"rootNote": 123456789012345678})", "rootNote must be 0 to 127" },
        { R"({"rootNote": -123456789012345678})", "rootNote must be 0 to 127" },
        { R"({"rootNote": 60.000000000000000000000000001})", nullptr, 60, 0.0, 0.0 },
        { R"({"fineTuneCents": 0.00003333333333333333})", nullptr, 60, 0.00003333333333333333, 0.0 },
        { R"({"fineTuneCents": 1200e-0000000000000000000000000003})", nullptr, 60, 1.2, 0.0 },
        { R"({"levelTrimDb": -1e999})", "levelTrimDb isn't a finite number" },
        { R"({"levelTrimDb": 123456789012345678e999})", "levelTrimDb isn't a finite number" },
        { R"({"levelTrimDb": 1e-999})", nullptr, 60, 0.0, 0.0 },
    };
    // Numbers just inside the reader's limits. An 18-digit integer is read and fails only the
    // range check; 60.000…001 reads as exactly 60, so it counts as whole; 1200e-3 is 1.2; 1e-999
    // becomes 0 and is accepted, while -1e999 is refused as not finite.
    for (const auto& c : cases)
    {
        juce::String error;
        const auto values = tovra::parsePatchJson (c.json, &error);
        if (c.message == nullptr)
        {
            ASSERT_TRUE (values.has_value()) << c.json << " " << error;
            EXPECT_EQ (values->rootNote, c.rootNote) << c.json;
            // Values written with many decimal places, or with an exponent, may not land on the
            // nearest double, so this row allows a tolerance.
            EXPECT_NEAR (values->fineTuneCents, c.fineTuneCents, 1e-12) << c.json; // the reader keeps 18 digits
            EXPECT_EQ (values->levelTrimDb, c.levelTrimDb) << c.json;
        }
        else
        {
            EXPECT_FALSE (values.has_value()) << c.json;
            EXPECT_EQ (error, c.message) << c.json;
        }
    }
}

TEST (PatchJson, WriterTextIsExactAndReadsBack)
{
    // The layout is fixed: a two-space indent, the members in the order rootNote, fineTuneCents,
    // levelTrimDb, and a final newline. Whole doubles such as -12.0 are written without a decimal
    // point.
    EXPECT_EQ (tovra::writePatchJson ({}), "{\n  \"rootNote\": 60,\n  \"fineTuneCents\": 0,\n  \"levelTrimDb\": 0\n}\n");
    EXPECT_EQ (tovra::writePatchJson ({ 67, -12.0, 0.0 }),
               "{\n  \"rootNote\": 67,\n  \"fineTuneCents\": -12,\n  \"levelTrimDb\": 0\n}\n");

    // clang-format off
    const PatchValues triples[] = { { 60, 0.0, 0.0 }, { 0, -1200.0, 24.0 }, { 127, 0.1, -0.3 },
                                    { 33, 1.0 / 3.0, -23.999999999999996 }, { 72, -3.14159, 1e-9 } };
    // clang-format on

    for (const auto& v : triples)
    {
        juce::String error;
        // Reading the written text must give back exactly the same values. This includes 1/3 and
        // -23.999999999999996, which need every significant digit to survive the trip.
        const auto back = tovra::parsePatchJson (tovra::writePatchJson (v), &error);
        ASSERT_TRUE (back.has_value()) << error;
        EXPECT_EQ (back->rootNote, v.rootNote);
        EXPECT_EQ (back->fineTuneCents, v.fineTuneCents);
        EXPECT_EQ (back->levelTrimDb, v.levelTrimDb);
    }
}

TEST (PatchJson, NumbersAreShortestRoundTripText)
{
    // clang-format off
    const struct { double x; const char* text; } cases[] = {
        { 0.1, "0.1" }, { -12.0, "-12" }, { 0.0, "0" }, { 1200.0, "1200" }, { -0.3, "-0.3" },
        { 123.456, "123.456" }, { 1e15, "1e+15" }, { 2.5e-7, "2.5e-07" },
    };
    // clang-format on

    for (const auto& c : cases)
        EXPECT_EQ (tovra::formatJsonNumber (c.x), c.text);

    // Values that have no short decimal form. Parsing the text with JUCE's own reader must give
    // back the identical double, and the text must stay within 24 characters.
    for (double x : { 1.0 / 3.0, 2.0 / 3.0 * 1e-5, 1199.9999999999998, -23.456789012345678, 6.02214076e23 })
    {
        const auto text = tovra::formatJsonNumber (x);
        juce::var parsed;
        ASSERT_TRUE (juce::JSON::parse ("{\"v\": " + text + "}", parsed).wasOk()) << text;
        EXPECT_EQ (static_cast<double> (parsed.getProperty ("v", {})), x) << text;
        EXPECT_LE (text.length(), 24) << text;
    }
}
} // namespace

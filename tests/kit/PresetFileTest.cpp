/*
 * Exercises the guards of the preset file format one at a time: how a preset name becomes a file
 * stem inside the presets folder, which JSON notes pass, how a note is picked out of a document,
 * and how parsing treats hostile XML, broken UTF-8 and odd number text. Each test feeds literal or
 * built text to jix free functions and compares the result against a table of expected outcomes,
 * so a new case is a new row. The two helpers below build notes of an exact depth or byte size, so
 * each limit can be probed on both sides.
 */
#include "KitTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tovra;

namespace
{
// Wraps an empty {} in depth - 1 layers of {"a": and closes them again, so the whole object is
// `depth` levels deep; nested(3) gives {"a":{"a":{}}}.
juce::String nested (int depth)
{
    return juce::String::repeatedString ("{\"a\":", depth - 1) + "{}" + juce::String::repeatedString ("}", depth - 1);
}

// A JSON object of exactly `bytes` UTF-8 bytes.
juce::String objectOfBytes (int bytes)
{
    // The wrapper {"a":" plus "} takes 8 bytes and every x is one UTF-8 byte, so bytes - 8 x's hit
    // the target exactly; objectOfBytes(16) is {"a":"xxxxxxxx"}.
    return "{\"a\":\"" + juce::String::repeatedString ("x", bytes - 8) + "\"}";
}
} // namespace

// Names lose surrounding spaces, slashes, backslashes, colons and the characters ?*<>|" while dots
// and tildes stay. Reserved device names (CON, nul.txt, Com1) get a leading underscore, but a
// longer word such as console does not. Whatever the stem, fileFor must land directly in the
// presets folder with the .jixpreset suffix.
TEST (PresetFile, StemsStayInsideThePresetsFolder)
{
    kittest::TempUserFolder user;
    kittest::ParameterProcessor processor;
    jix::Presets presets (processor, "moskelt", "tovra42", "com.moskelt.tovra42");
    const auto folder = presets.folder();

    struct Case
    {
        const char* name;
        const char* stem;
    };
    // The ../../etc/passwd row shows that dropping the separators is what keeps a file inside the
    // folder: the dots survive, but with no slash left the stem is one plain name. The last two
    // rows leave an empty stem.
    const Case cases[] = {
        { "  Warm Pad  ", "Warm Pad" },
        { "a/b", "ab" },
        { "../../etc/passwd", "....etcpasswd" },
        { "..", ".." },
        { "/abs/path", "abspath" },
        { "C:\\Windows\\x", "CWindowsx" },
        { "~root", "~root" },
        { "~/x", "~x" },
        { "what?*<>|\"", "what" },
        { "CON", "_CON" },
        { "nul.txt", "_nul.txt" },
        { "Com1 ", "_Com1" },
        { "console", "console" },
        { "   ", "" },
        { "///", "" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (jix::presetFileStem (c.name), c.stem) << c.name;
        // Checked for every row, including the two with an empty stem, whose file name is then
        // just the suffix.
        const auto file = presets.fileFor (c.name);
        EXPECT_EQ (file.getParentDirectory(), folder) << c.name;
        EXPECT_EQ (file.getFileName(), juce::String (c.stem) + ".jixpreset") << c.name;
    }
    // Long names are cut: 300 characters give a 128-character stem.
    EXPECT_EQ (jix::presetFileStem (juce::String::repeatedString ("n", 300)).length(), 128);
}

// isPresetNote accepts only a JSON object of at most 16384 UTF-8 bytes and at most 32 levels, with
// integers shorter than 19 digits and exponents that fit an int. Brackets inside strings, brackets
// after an escaped quote and text after the closed object do not count toward depth; single
// quotes, arrays, scalars, empty and truncated text are refused.
TEST (PresetFile, NoteTest)
{
    struct Case
    {
        juce::String note;
        bool accepted;
        const char* why;
    };
    // Each limit is paired with the value one step past it: 16384 against 16385 bytes, 32 against
    // 33 levels, 18 against 19 digits.
    const Case cases[] = {
        { R"({"format":1,"patchA":"dusk"})", true, "an object" },
        { objectOfBytes (16384), true, "16384 bytes" },
        { objectOfBytes (16385), false, "16385 bytes" },
        { nested (32), true, "32 deep" },
        { nested (33), false, "33 deep" },
        { "{\"a\":\"" + juce::String::repeatedString ("[{", 40) + "\"}", true, "brackets in a string" },
        { "{\"a\":'x'}", false, "apostrophes make no JSON string" },
        { "{\"a\":\"\\\"" + juce::String::repeatedString ("[", 40) + "\"}", true, "an escaped quote does not end the string" },
        { "{}" + juce::String::repeatedString ("[", 40), true, "behind the closed object" },
        { "[1,2]", false, "an array" },
        { "42", false, "a scalar" },
        { "", false, "empty" },
        { "{\"a\":", false, "broken" },
        { R"({"format":1,"n":123456789012345678})", true, "18 digits" },
        { R"({"format":1,"n":1234567890123456789})", false, "19 digits: more than always fit 64 bits" },
        { R"({"format":1,"n":1.5e1234567890})", false, "an exponent past an int" },
        { R"({"format":1,"n":"1234567890123456789e1234567890"})", true, "digits in a string" },
    };
    // The why text is printed on failure, so a broken limit names itself.
    for (const auto& c : cases)
        EXPECT_EQ (jix::isPresetNote (c.note), c.accepted) << c.why;

    // Bytes, not characters: 5462 three-byte characters are 16386 bytes.
    EXPECT_FALSE (jix::isPresetNote ("{\"a\":\"" + juce::String::repeatedString (juce::String::fromUTF8 ("\xe2\x82\xac"), 5460) + "\"}"));
}

// A note is taken only from a JixExtras element whose owner value equals the ID exactly: the tag
// name may vary in case, the owner may not. Entities in the body are decoded; a missing owner, two
// matching elements or a body that is no object all give an empty note.
TEST (PresetFile, NoteComesOnlyFromOneElementOfTheRightOwner)
{
    struct Case
    {
        const char* document;
        const char* note;
    };
    const Case cases[] = {
        { R"(<JixPreset><JixExtras owner="com.moskelt.tovra42">{"a":1}</JixExtras></JixPreset>)", R"({"a":1})" },
        { R"(<JixPreset><jixextras owner="com.moskelt.tovra42">{"a":1}</jixextras></JixPreset>)", R"({"a":1})" },
        { R"(<JixPreset><JixExtras owner="com.moskelt.tovra42">{&quot;a&quot;:1}</JixExtras></JixPreset>)", R"({"a":1})" },
        { R"(<JixPreset><JixExtras owner="COM.moskelt.tovra42">{"a":1}</JixExtras></JixPreset>)", "" },
        { R"(<JixPreset><JixExtras>{"a":1}</JixExtras></JixPreset>)", "" },
        { R"(<JixPreset><JixExtras owner="com.moskelt.tovra42">{"a":1}</JixExtras><JixExtras owner="com.moskelt.tovra42">{"a":1}</JixExtras></JixPreset>)", "" },
        { R"(<JixPreset><JixExtras owner="com.moskelt.tovra42">[1]</JixExtras></JixPreset>)", "" },
    };
    for (const auto& c : cases)
    {
        // Every document must parse, so an empty expected note comes from readPresetNote and not
        // from a refused document.
        const auto xml = jix::parsePresetDocument (c.document);
        ASSERT_NE (xml, nullptr) << c.document;
        EXPECT_EQ (jix::readPresetNote (*xml, "com.moskelt.tovra42"), c.note) << c.document;
    }
}

// The root tag is compared without regard to case and nothing else about the document is required.
// Inside it, a Param without a value is left out (drive) and one whose value is no number reads as
// 0 (slope).
TEST (PresetFile, ReadingChecksOnlyTheRootTag)
{
    const char* values = R"(<Param id="cutoff" value="900"/><Param id="drive"/><Param id="slope" value="x"/>)";
    for (const auto* root : { "JixPreset", "jixpreset", "JIXPRESET" })
    {
        const auto xml = jix::parsePresetDocument (juce::String ("<") + root + ">" + values + "</" + root + ">");
        ASSERT_NE (xml, nullptr);
        const auto preset = jix::readPreset (*xml, "com.moskelt.tovra42");
        ASSERT_TRUE (preset.has_value()) << root;
        const jix::PresetValues expected { { "cutoff", 900.0f }, { "slope", 0.0f } };
        EXPECT_EQ (preset->values, expected);
    }
    // Well-formed XML with another root is no preset.
    const auto other = jix::parsePresetDocument ("<Preset><Param id=\"cutoff\" value=\"900\"/></Preset>");
    ASSERT_NE (other, nullptr);
    EXPECT_FALSE (jix::readPreset (*other, "com.moskelt.tovra42").has_value());
}

// Each case must be refused: nested entity expansion, an undeclared entity, a character reference
// past the Unicode range, 100000 levels of nesting, an attribute value holding />, an unclosed
// root followed by deep openers, a processing instruction before text, non-XML and empty text.
TEST (PresetFile, HostileDocumentsAreRefusedQuickly)
{
    const auto laughs = juce::String (R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">)")
                        + R"(<!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">)"
                        + R"(<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">)"
                        + R"(]><JixPreset><JixExtras owner="com.moskelt.tovra42">&lol3;</JixExtras></JixPreset>)";
    const juce::String cases[] = {
        laughs,
        "<JixPreset>&unknown;</JixPreset>",
        "<JixPreset><Param id=\"a\" value=\"&#x110000000;\"/></JixPreset>",
        juce::String::repeatedString ("<a>", 100000) + juce::String::repeatedString ("</a>", 100000),
        juce::String::repeatedString ("<a x=\"/>\">", 100000),
        "<JixPreset" + juce::String::repeatedString ("<a>", 100000),
        "<JixPreset><?pi?> text</JixPreset>", // JUCE's parser never returns from this one
        "not xml at all",
        "",
    };
    // Only the first 60 characters are printed, since some cases are hundreds of kilobytes long.
    for (const auto& text : cases)
        EXPECT_EQ (jix::parsePresetDocument (text), nullptr) << text.substring (0, 60);

    // Deep, but as deep as a parser can safely go: accepted.
    const auto fine = "<JixPreset>" + juce::String::repeatedString ("<a>", 60) + juce::String::repeatedString ("</a>", 60) + "</JixPreset>";
    // Together with the 100000-level case this places the depth limit somewhere between 61 and
    // 100000 levels.
    EXPECT_NE (jix::parsePresetDocument (fine), nullptr);
}

namespace
{
// Raw bytes as a user preset file holds them, read the way the store reads a file.
juce::String asFileText (const std::string& bytes)
{
    // createStringFromData picks the decoding from the bytes themselves, so going through it
    // rather than fromUTF8 reproduces what reading a user file yields.
    return juce::String::createStringFromData (bytes.data(), (int) bytes.size());
}

std::string repeated (const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}
} // namespace

// Each broken sequence is placed three ways: 4000 times in the root's text after an XML
// declaration, 100 times in a Param value and once inside a note string. Every such document must
// be refused, so the bytes reach neither a parameter nor a note.
TEST (PresetFile, BrokenUtf8IsNoPreset)
{
    // Sequences no UTF-8 writer produces that JUCE still takes for UTF-8 and keeps as they are:
    // overlong forms and a surrogate. (Bytes it can't take for UTF-8 make it read the file as
    // Windows-1252 instead.)
    const char* const broken[] = { "\xc1\x9a", "\xc0\x80", "\xe0\x80\xaf", "\xf0\x80\x80\x80", "\xed\xa0\x80" };
    for (const auto* sequence : broken)
    {
        // The failure message shows the sequence as hex, because the raw bytes would not print
        // readably.
        for (const auto& document : { "<?xml version=\"1.0\"?><JixPreset>" + repeated (sequence, 4000) + "</JixPreset>",
                                      "<JixPreset><Param id=\"cutoff\" value=\"" + repeated (sequence, 100) + "\"/></JixPreset>",
                                      "<JixPreset><JixExtras owner=\"com.moskelt.tovra42\">{\"a\":\"" + std::string (sequence)
                                          + "\"}</JixExtras></JixPreset>" })
            EXPECT_EQ (jix::parsePresetDocument (asFileText (document)), nullptr) << juce::String::toHexString (sequence, (int) std::strlen (sequence));
    }
}

TEST (PresetFile, StrayClosersDoNotOpenTheNoteTest)
{
    // A stray "]" after a minus sign must not end the depth or digit counts: JUCE's reader takes
    // "-]" for a number and reads on.
    const juce::String behind = "{\"format\":1,\"a\":-],\"b\":";
    // After the -] each case still hides something that must trip a limit: 40 brackets past the
    // depth limit, a 30-digit integer, an exponent beyond an int, or 16300 openers. The last case
    // puts a quote right after the minus sign instead of a bracket.
    const juce::String cases[] = {
        behind + juce::String::repeatedString ("[", 40) + juce::String::repeatedString ("]", 40) + "}",
        behind + "123456789012345678901234567890}",
        behind + "1e99999999999}",
        behind + juce::String::repeatedString ("[", 16300),
        "{\"a\":-\",\"b\":" + juce::String::repeatedString ("[", 16300),
    };
    for (const auto& note : cases)
        EXPECT_FALSE (jix::isPresetNote (note)) << note.substring (0, 60);
}

TEST (PresetFile, NotesMayHoldWhatJucesWriterWrites)
{
    // Fraction digits never overflow the reader; JUCE writes a third of 1e-4 like this.
    const juce::String notes[] = {
        R"({"format": 1, "x": 0.00003333333333333333})",
        R"({"format":1,"x":-0.1234567890123456789012345e-300,"y":1E+308,"z":123456789012345678})",
    };
    for (const auto& note : notes)
        EXPECT_TRUE (jix::isPresetNote (note)) << note;

    // JUCE's own writer produces a note that stresses the reader: a fraction with a long repeating
    // tail, an 18-digit integer, a name with non-ASCII characters plus quotes, a backslash and
    // control characters that need escaping, and a list holding null, a boolean and an empty list.
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("format", 1);
    object->setProperty ("third", 1.0 / 30000.0);
    object->setProperty ("big", (juce::int64) 123456789012345678);
    object->setProperty ("name", juce::String::fromUTF8 ("Fl\xc3\xb6te \xf0\x9f\x94\x94 \"q\" \\ \t\r\n\x01"));
    object->setProperty ("list", juce::Array<juce::var> { 1, 2.5, juce::var(), true, juce::Array<juce::var>() });
    const auto written = juce::JSON::toString (juce::var (object.get()));
    EXPECT_TRUE (jix::isPresetNote (written)) << written;
    // Written once with toString's default layout and once with its flag set; both forms must
    // pass.
    EXPECT_TRUE (jix::isPresetNote (juce::JSON::toString (juce::var (object.get()), true))) << written;
}

// When an attribute repeats, its first occurrence counts: value 100 wins each time, and in the
// second document id cutoff wins over drive. Single quotes and spaces around = are read as well.
TEST (PresetFile, RepeatedAttributeKeepsTheFirst)
{
    for (const auto* document : { R"(<JixPreset><Param id="cutoff" value="100" value="200"/></JixPreset>)",
                                  R"(<JixPreset><Param value="100" id="cutoff" value="200" id="drive"/></JixPreset>)",
                                  R"(<JixPreset><Param id="cutoff" value='100' value = "200" value="300"/></JixPreset>)" })
    {
        const auto xml = jix::parsePresetDocument (document);
        ASSERT_NE (xml, nullptr) << document;
        const auto preset = jix::readPreset (*xml, "com.moskelt.tovra42");
        ASSERT_TRUE (preset.has_value());
        const jix::PresetValues expected { { "cutoff", 100.0f } };
        EXPECT_EQ (preset->values, expected) << document;
    }
}

// 1e4294967297 and -2.5E+2147483648 have exponents past an int, 7e-99999999999 is far below the
// smallest float, and 1.5e308 fits a double but not a float: every one reads as 0.
TEST (PresetFile, ValuesWithExponentsPastAnIntReadAsTheirLimits)
{
    // JUCE gathers the exponent in an int; one past it is as far beyond a float as any other, so
    // it is no finite value and reads as unreadable text does (0); the tiny one is 0 anyway.
    const auto xml = jix::parsePresetDocument (R"(<JixPreset><Param id="cutoff" value="1e4294967297"/>)"
                                               R"(<Param id="drive" value="-2.5E+2147483648"/><Param id="slope" value=" 7e-99999999999"/>)"
                                               R"(<Param id="output" value="1.5e308"/></JixPreset>)");
    ASSERT_NE (xml, nullptr);
    const auto preset = jix::readPreset (*xml, "com.moskelt.tovra42");
    ASSERT_TRUE (preset.has_value());
    const jix::PresetValues expected { { "cutoff", 0.0f }, { "drive", 0.0f }, { "output", 0.0f }, { "slope", 0.0f } };
    EXPECT_EQ (preset->values, expected);
}

TEST (PresetFile, ValuesThatAreNoFiniteNumberReadAsUnreadableText)
{
    // "abc" is the reference: text that is no number reads as 0. A value that is not a number, an
    // infinity, or past a float's range must not reach a parameter either.
    for (const auto* value : { "abc", "nan", "NaN", "-nan", "inf", "-Infinity", "1e39", "-3.5e38", "1e999" })
    {
        // A valid cutoff sits beside the bad value to show that the rest of the preset is still
        // read.
        const auto xml = jix::parsePresetDocument (juce::String (R"(<JixPreset><Param id="rev_predelay" value=")") + value
                                                   + R"("/><Param id="cutoff" value="500"/></JixPreset>)");
        ASSERT_NE (xml, nullptr) << value;
        const auto preset = jix::readPreset (*xml, "com.moskelt.tovra42");
        ASSERT_TRUE (preset.has_value()) << value;
        const jix::PresetValues expected { { "cutoff", 500.0f }, { "rev_predelay", 0.0f } };
        EXPECT_EQ (preset->values, expected) << value;
    }
}

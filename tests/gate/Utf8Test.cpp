#include "gate/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}
} // namespace

TEST (Utf8Gate, OnlyShortestFormsOfScalarValuesPass)
{
    const struct
    {
        std::string bytes;
        bool valid;
    } cases[] = {
        { "", true },
        { "plain ascii", true },
        { "caf\xc3\xa9", true },                // U+00E9
        { "\xe2\x82\xac", true },               // U+20AC
        { "\xef\xbf\xbd", true },               // U+FFFD
        { "\xf0\x9f\x8e\xb9", true },           // U+1F3B9
        { "\xf4\x8f\xbf\xbf", true },           // U+10FFFF, the last
        { "\xed\x9f\xbf", true },               // U+D7FF, just below the surrogates
        { "caf\xe9", false },                   // Latin-1
        { "a\xc0\x80z", false },                // overlong NUL
        { "a\xc1\xbfz", false },                // overlong U+007F
        { "\xe0\x80\x80", false },              // overlong in three bytes
        { "\xe0\x9f\xbf", false },              // still overlong
        { "\xf0\x80\x80\x80", false },          // overlong in four bytes
        { "\xf0\x8f\xbf\xbf", false },          // still overlong
        { "\xed\xa0\x80", false },              // U+D800, a surrogate
        { "\xed\xbf\xbf", false },              // U+DFFF
        { "\xf4\x90\x80\x80", false },          // past U+10FFFF
        { "\xf5\x80\x80\x80", false },          // no such lead byte
        { "\xff", false },
        { "\x80", false },                      // a continuation byte alone
        { "\xcd", false },                      // a lead byte at the end
        { "\xe2\x82", false },                  // cut short
        { "\xe2\x82z", false },                 // broken by a plain byte
        { "\xf0\x9f\x8e", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (gate::isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid) << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
        const auto text = gate::stringFromUtf8 (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (text.has_value(), c.valid);
        if (text)
        {
            EXPECT_EQ (text->toStdString(), c.bytes);
        }
    }

    // A zero byte is UTF-8, but a String would end there.
    const std::string withZero ("a\0b", 3);
    EXPECT_TRUE (gate::isValidUtf8 (withZero.data(), withZero.size()));
    EXPECT_FALSE (gate::stringFromUtf8 (withZero.data(), withZero.size()).has_value());
}

TEST (Utf8Gate, ReadableTextMarksEachBreakingByte)
{
    const struct
    {
        std::string bytes;
        const char* expected;
    } cases[] = {
        { "caf\xc3\xa9", "caf\xc3\xa9" },
        { "caf\xe9", "caf\xef\xbf\xbd" },
        { "a\xc0\x80z", "a\xef\xbf\xbd\xef\xbf\xbdz" },
        { "\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd" },
        { std::string ("a\0b", 3), "a\xef\xbf\xbd" "b" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (gate::readableText (c.bytes.data(), c.bytes.size()), utf8 (c.expected)) << c.expected;
}

TEST (Utf8Gate, FileTextAsJuceReadsItWithoutItsOverflows)
{
    const struct
    {
        std::string bytes;
        const char* expected;
    } cases[] = {
        { "", "" },
        { "<a/>", "<a/>" },
        { "\xef\xbb\xbf<a/>", "<a/>" },               // UTF-8 byte-order mark skipped
        { "\xef\xbb\xbf", "" },                       // the mark alone
        { "caf\xc3\xa9", "caf\xc3\xa9" },
        { "caf\xe9", "caf\xc3\xa9" },                 // not UTF-8: Windows-1252, as JUCE reads it
        { "\x80", "\xc2\x80" },                       // one byte, as JUCE reads it: U+0080
        { "a\xc0\x80z", "" },                         // JUCE would take it for UTF-8 and overflow
        { "a\xed\xa0\x80z", "" },
        { std::string ("ab\0\xc0\x80", 5), "ab" },    // the text ends at a zero byte
        { std::string ("\xff\xfe" "a\0b\0", 6), "ab" }, // UTF-16, little-endian
        { std::string ("\xfe\xff\0a\0b", 6), "ab" },    // big-endian
    };
    for (const auto& c : cases)
        EXPECT_EQ (gate::textFromFile (c.bytes.data(), c.bytes.size()), utf8 (c.expected)) << c.expected;
}

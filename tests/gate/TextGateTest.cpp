#include "gate/TextGate.h"

#include <gtest/gtest.h>

#include <string>

using namespace tovra;

namespace
{
// The bytes of a string literal, embedded zeros included.
template <size_t n>
std::string bytesOf (const char (&literal)[n])
{
    return std::string (literal, n - 1);
}

juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}
} // namespace

// The boundaries of UTF-8 as RFC 3629 draws them, a byte either side.
TEST (TextGate, TellsUtf8FromWhatOnlyLooksLikeIt)
{
    const struct
    {
        std::string bytes;
        bool utf8;
    } cases[] = {
        { "", true },
        { "plain", true },
        { bytesOf ("a\0b"), true },
        { "\x7f", true },
        { "\xc2\x80", true },         // U+0080
        { "\xdf\xbf", true },         // U+07FF
        { "\xe0\xa0\x80", true },     // U+0800
        { "\xed\x9f\xbf", true },     // U+D7FF
        { "\xee\x80\x80", true },     // U+E000
        { "\xef\xbf\xbf", true },     // U+FFFF
        { "\xf0\x90\x80\x80", true }, // U+10000
        { "\xf4\x8f\xbf\xbf", true }, // U+10FFFF
        { "\x80", false },            // a continuation alone
        { "\xcd", false },            // a lead byte alone
        { "a\xcd", false },
        { "\xc0\x80", false },         // overlong zero
        { "\xc1\xbf", false },         // overlong U+007F
        { "\xe0\x9f\xbf", false },     // overlong U+07FF
        { "\xf0\x8f\xbf\xbf", false }, // overlong U+FFFF
        { "\xed\xa0\x80", false },     // a surrogate
        { "\xed\xbf\xbf", false },
        { "\xf4\x90\x80\x80", false }, // past U+10FFFF
        { "\xf5\x80\x80\x80", false },
        { "\xff", false },
        { "\xe2\x80", false }, // cut short
        { "\xf0\x9f\x8e", false },
        { "\xe2\x28\xa1", false }, // a continuation that isn't one
        { "\xf0\x9f\x8e\x41", false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (gate::isUtf8 (c.bytes.data(), c.bytes.size()), c.utf8) << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
        const auto text = gate::utf8String (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (text.has_value(), c.utf8) << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
        if (text && c.bytes.find ('\0') == std::string::npos)
        {
            EXPECT_EQ (std::string (text->toRawUTF8()), c.bytes);
        }
    }
}

// A zero byte ends a juce::String: what follows it is not part of the text, and is not judged.
TEST (TextGate, AZeroByteEndsTheText)
{
    const auto bytes = bytesOf ("ab\0\xcd");
    EXPECT_FALSE (gate::isUtf8 (bytes.data(), bytes.size()));
    const auto text = gate::utf8String (bytes.data(), bytes.size());
    ASSERT_TRUE (text.has_value());
    EXPECT_EQ (*text, "ab");
    EXPECT_EQ (gate::utf8String (nullptr, 0).value_or ("x"), juce::String());
}

// As JUCE's loadFileAsString reads a file, except that it stays inside the bytes.
TEST (TextGate, TextFilesReadAsJuceReadsThem)
{
    const struct
    {
        std::string bytes;
        juce::String text;
    } cases[] = {
        { "", {} },
        { "\xef\xbb\xbf", {} },
        { "\xef\xbb\xbf{}", "{}" },
        { "\xef\xbb", utf8 ("\xc3\xaf\xc2\xbb") }, // half a mark: Windows-1252
        { bytesOf ("\xff\xfe{\0}\0"), "{}" },      // UTF-16, little end first
        { bytesOf ("\xfe\xff\0{\0}"), "{}" },      // and big
        { "caf\xc3\xa9", utf8 ("caf\xc3\xa9") },
        { "caf\xe9", utf8 ("caf\xc3\xa9") },             // Windows-1252
        { "\x80 \x9f", utf8 ("\xe2\x82\xac \xc5\xb8") }, // its euro and Y diaeresis
        { "\xc0\x80", utf8 ("\xc3\x80\xe2\x82\xac") },   // overlong: Windows-1252 too
        { "\xcd", utf8 ("\xc3\x8d") },
        { bytesOf ("ok\0\xcd"), "ok" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (gate::textFileString (c.bytes.data(), c.bytes.size()), c.text)
            << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
}

TEST (TextGate, ReadableTextMarksEachByteThatBreaksUtf8)
{
    const struct
    {
        std::string bytes;
        const char* expected;
    } cases[] = {
        { "", "" },
        { "caf\xc3\xa9", "caf\xc3\xa9" },
        { "caf\xe9", "caf\xef\xbf\xbd" },
        { "a\xc0\x80z", "a\xef\xbf\xbd\xef\xbf\xbdz" },
        { "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" },
        { "\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd" },
        { "\xf0\x9f\x8e\xb9", "\xf0\x9f\x8e\xb9" },
        { bytesOf ("a\0b"), "a\xef\xbf\xbd"
                            "b" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (gate::readableText (c.bytes.data(), c.bytes.size()), utf8 (c.expected)) << c.expected;
}

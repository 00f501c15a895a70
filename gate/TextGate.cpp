/*
 * Turns bytes from outside into juce::Strings only after a strict UTF-8 check. sequenceLength is
 * the one rule behind every function here: isUtf8, utf8SequenceLength and utf8String walk the
 * bytes one sequence at a time with it, and readableText uses it to replace each byte that breaks
 * UTF-8 with U+FFFD. textFileString reads UTF-16 when it finds that byte-order mark. Otherwise it
 * skips a UTF-8 mark and falls back to Windows-1252 when utf8String refuses the rest.
 */
#include "gate/TextGate.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace tovra::gate
{
namespace
{
// The length of the UTF-8 sequence at p (at most `left` bytes there), or 0 when none starts there.
// The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
size_t sequenceLength (const juce::uint8* p, size_t left)
{
    const auto lead = p[0];
    if (lead < 0x80)
        return 1;

    size_t length = 0;
    // low and high bound only the second byte; the later bytes just need the 10xxxxxx pattern. For
    // example, E0 80 80 would be an overlong form, and low = 0xa0 refuses it.
    juce::uint8 low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
    {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    }
    else if (lead >= 0xf0 && lead <= 0xf4)
    {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    }
    else
        return 0;

    // left < length is tested before p[1] is read, so a sequence cut short at the end is never
    // read past.
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if ((p[i] & 0xc0) != 0x80)
            return 0;
    return length;
}

bool isUtf8Bytes (const juce::uint8* p, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const auto length = sequenceLength (p + i, size - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

juce::String windows1252String (const juce::uint8* p, size_t size)
{
    std::vector<juce::juce_wchar> characters;
    characters.reserve (size + 1);
    // Stops at a zero byte, as utf8String does. The reserve of size + 1 leaves room for the
    // terminator pushed below.
    for (size_t i = 0; i < size && p[i] != 0; ++i)
        characters.push_back (juce::CharacterFunctions::getUnicodeCharFromWindows1252Codepage (p[i]));
    characters.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (characters.data()));
}
} // namespace

size_t utf8SequenceLength (const void* data, size_t left)
{
    return data == nullptr || left == 0 ? 0 : sequenceLength (static_cast<const juce::uint8*> (data), left);
}

bool isUtf8 (const void* data, size_t size)
{
    return size == 0 || (data != nullptr && isUtf8Bytes (static_cast<const juce::uint8*> (data), size));
}

std::optional<juce::String> utf8String (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return juce::String();

    const auto* bytes = static_cast<const char*> (data);
    // A zero byte ends the text: size shrinks to the bytes before it, so only those are checked
    // and copied.
    if (const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, size)))
        size = (size_t) (zero - bytes);
    if (! isUtf8Bytes (reinterpret_cast<const juce::uint8*> (bytes), size))
        return std::nullopt;
    // JUCE's (start, end) form looks at the first byte even when there are none.
    if (size == 0)
        return juce::String();
    return juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + size));
}

juce::String textFileString (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    const auto* bytes = static_cast<const juce::uint8*> (data);
    // JUCE's UTF-16 reading stays inside the bytes and writes what it decodes as UTF-8 of its own.
    if (size >= 2 && ((bytes[0] == 0xfe && bytes[1] == 0xff) || (bytes[0] == 0xff && bytes[1] == 0xfe)))
        return juce::String::createStringFromData (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));

    if (size >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf)
    {
        // A file that is only the UTF-8 mark leaves size 0, which utf8String turns into an empty
        // string.
        bytes += 3;
        size -= 3;
    }

    if (auto text = utf8String (bytes, size))
        return *text;
    // Reached only when the bytes after any mark, up to a zero byte, aren't UTF-8.
    return windows1252String (bytes, size);
}

juce::String readableText (const void* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};

    const auto* bytes = static_cast<const juce::uint8*> (data);
    std::string cleaned;
    cleaned.reserve (size);
    for (size_t i = 0; i < size;)
    {
        // A zero byte counts as breaking, so it becomes U+FFFD rather than ending the juce::String
        // early.
        const auto length = bytes[i] == 0 ? 0 : sequenceLength (bytes + i, size - i);
        if (length == 0)
        {
            cleaned += "\xef\xbf\xbd"; // U+FFFD
            ++i;
            continue;
        }
        cleaned.append (reinterpret_cast<const char*> (bytes + i), length);
        i += length;
    }
    // Each replacement takes three bytes, so cleaned can outgrow its reserve: 4 bad bytes give 12.
    return juce::String (juce::CharPointer_UTF8 (cleaned.data()), juce::CharPointer_UTF8 (cleaned.data() + cleaned.size()));
}
} // namespace tovra::gate

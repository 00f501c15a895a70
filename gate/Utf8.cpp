#include "gate/Utf8.h"

#include <cstring>
#include <limits>
#include <string>

namespace gate
{
namespace
{
// The length of the well-formed sequence at `p` (1 to 4), or 0 when the bytes there break UTF-8.
size_t sequenceLength (const unsigned char* p, size_t available) noexcept
{
    const auto lead = p[0];
    if (lead < 0x80)
        return 1;

    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf; // the range of the first continuation byte

    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead == 0xe0)
        length = 3, low = 0xa0; // shorter forms are overlong
    else if (lead == 0xed)
        length = 3, high = 0x9f; // above are the surrogates
    else if (lead >= 0xe1 && lead <= 0xef)
        length = 3;
    else if (lead == 0xf0)
        length = 4, low = 0x90; // overlong below
    else if (lead >= 0xf1 && lead <= 0xf3)
        length = 4;
    else if (lead == 0xf4)
        length = 4, high = 0x8f; // above is past U+10FFFF
    else
        return 0; // a continuation byte, C0, C1 (overlong) or F5 and up

    if (available < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if ((p[i] & 0xc0) != 0x80)
            return 0;
    return length;
}
} // namespace

bool isValidUtf8 (const char* data, size_t size) noexcept
{
    if (data == nullptr)
        return size == 0;

    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    for (size_t i = 0; i < size;)
    {
        const auto length = sequenceLength (bytes + i, size - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::optional<juce::String> stringFromUtf8 (const char* data, size_t size)
{
    if (! isValidUtf8 (data, size) || (size > 0 && std::memchr (data, 0, size) != nullptr))
        return std::nullopt;
    if (size == 0)
        return juce::String();
    return juce::String (juce::CharPointer_UTF8 (data), juce::CharPointer_UTF8 (data + size));
}

juce::String textFromFile (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    if (bytes == nullptr || size == 0 || size > (size_t) std::numeric_limits<int>::max())
        return {};

    // UTF-16 JUCE reads unit by unit within the size; nothing to check.
    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (bytes)
                      || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (bytes)))
        return juce::String::createStringFromData (bytes, (int) size);

    // The text ends at a zero byte; what follows is never looked at.
    if (const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, size)))
        size = (size_t) (zero - bytes);

    auto* start = bytes;
    auto length = size;
    if (length >= 3 && juce::CharPointer_UTF8::isByteOrderMark (start))
        start += 3, length -= 3;

    if (isValidUtf8 (start, length))
        return length == 0 ? juce::String() : juce::String (juce::CharPointer_UTF8 (start), juce::CharPointer_UTF8 (start + length));

    // What JUCE's own test refuses it reads as Windows-1252, which is safe; the rest would overflow.
    if (! juce::CharPointer_UTF8::isValidString (start, (int) length))
        return juce::String::createStringFromData (bytes, (int) size);
    return {};
}

juce::String readableText (const char* data, size_t size)
{
    if (data == nullptr)
        return {};

    std::string cleaned;
    cleaned.reserve (size);
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    for (size_t i = 0; i < size;)
    {
        const auto length = bytes[i] == 0 ? 0 : sequenceLength (bytes + i, size - i);
        if (length == 0)
        {
            cleaned += "\xef\xbf\xbd"; // U+FFFD
            ++i;
            continue;
        }
        cleaned.append (data + i, length);
        i += length;
    }
    return juce::String (juce::CharPointer_UTF8 (cleaned.data()), juce::CharPointer_UTF8 (cleaned.data() + cleaned.size()));
}
} // namespace gate

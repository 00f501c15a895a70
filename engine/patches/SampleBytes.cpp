/*
 * Serves a sample file's bytes by position, from memory or from a file. MemorySampleBytes copies
 * straight from its buffer; FileSampleBytes keeps one window of the file, refilled wherever a
 * small read falls outside it, and sends reads of a window or more straight to the file. Both clip
 * a read at the end and return the count copied; a short file read sets readFailed.
 */
#include "engine/patches/SampleBytes.h"

#include <cstring>

namespace tovra
{
// A null pointer gives size 0, so read never touches data.
MemorySampleBytes::MemorySampleBytes (const void* bytes, size_t size) noexcept
    : SampleBytes (bytes != nullptr ? size : 0), data (static_cast<const juce::uint8*> (bytes))
{
}

size_t MemorySampleBytes::read (juce::uint64 at, void* destination, size_t count) noexcept
{
    if (at >= total || count == 0)
        return 0;
    // Clipped to what remains: with 100 bytes, reading 10 at 95 copies 5.
    const auto n = (size_t) juce::jmin ((juce::uint64) count, total - at);
    std::memcpy (destination, data + at, n);
    return n;
}

FileSampleBytes::FileSampleBytes (platform::RegularFile& f)
    : SampleBytes ((juce::uint64) juce::jmax ((juce::int64) 0, f.getSize())), file (f), window (windowBytes)
{
}

bool FileSampleBytes::fill (juce::uint64 at) noexcept
{
    // Near the end the window holds only what is left.
    const auto wanted = (size_t) juce::jmin ((juce::uint64) windowBytes, total - at);
    const auto got = file.readAt ((juce::int64) at, window.data(), (juce::int64) wanted);
    windowStart = at;
    windowSize = got > 0 ? (size_t) got : 0;
    if (windowSize < wanted)
        readFailed = true;
    // False only when nothing came back, which ends the caller's loop.
    return windowSize > 0;
}

size_t FileSampleBytes::read (juce::uint64 at, void* destination, size_t count) noexcept
{
    if (at >= total || count == 0)
        return 0;
    count = (size_t) juce::jmin ((juce::uint64) count, total - at);
    auto* out = static_cast<juce::uint8*> (destination);

    // Large reads (the audio) go straight to the file.
    if (count >= windowBytes)
    {
        const auto got = file.readAt ((juce::int64) at, out, (juce::int64) count);
        const auto n = got > 0 ? (size_t) got : 0;
        if (n < count)
            readFailed = true;
        return n;
    }

    size_t done = 0;
    while (done < count)
    {
        const auto position = at + done;
        // A fill that gets nothing ends the read short.
        if (position < windowStart || position >= windowStart + windowSize)
            if (! fill (position))
                break;
        const auto offset = (size_t) (position - windowStart);
        const auto n = juce::jmin (count - done, windowSize - offset);
        std::memcpy (out + done, window.data() + offset, n);
        done += n;
    }
    return done;
}
} // namespace tovra

#pragma once

#include "platform/RegularFile.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace tovra
{
// The bytes of a sample file, read where the decoder looks: its header walk and JUCE's readers ask
// for the chunks they need, and the audio is read only once the header has passed. A file is never
// read whole before it is judged.
class SampleBytes
{
public:
    virtual ~SampleBytes() = default;

    juce::uint64 size() const noexcept { return total; }

    // Copies what exists of [at, at + count) to `destination`; the number of bytes copied, fewer only
    // past the end or when reading failed.
    virtual size_t read (juce::uint64 at, void* destination, size_t count) noexcept = 0;

    // A read came back short or failed: the file changed or the disk erred since it was opened.
    bool failed() const noexcept { return readFailed; }

protected:
    explicit SampleBytes (juce::uint64 size) noexcept : total (size) {}

    const juce::uint64 total;
    bool readFailed = false;
};

// Bytes already in memory (built-in patches, fuzzing).
class MemorySampleBytes final : public SampleBytes
{
public:
    MemorySampleBytes (const void* data, size_t size) noexcept;
    size_t read (juce::uint64 at, void* destination, size_t count) noexcept override;

private:
    const juce::uint8* data;
};

// A regular file, through a window so that the header's many small reads cost few system calls.
class FileSampleBytes final : public SampleBytes
{
public:
    explicit FileSampleBytes (platform::RegularFile& file);
    size_t read (juce::uint64 at, void* destination, size_t count) noexcept override;

private:
    static constexpr size_t windowBytes = 65536;

    bool fill (juce::uint64 at) noexcept;

    platform::RegularFile& file;
    std::vector<juce::uint8> window;
    juce::uint64 windowStart = 0;
    size_t windowSize = 0;
};
} // namespace tovra

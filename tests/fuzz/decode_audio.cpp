// Feeds arbitrary bytes to the audio decoder, alone and as a patch with a fixed patch.json, and as
// a file read where the decoder looks, which must decode exactly as the bytes in memory do.
#include "engine/patches/PatchSource.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <unistd.h>

using namespace tovra;

namespace
{
const juce::File& scratchFile()
{
    static const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("tovra42-fuzz-decode-" + juce::String (getpid()) + ".bin");
    return file;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::String error;
    const auto decoded = tovra::decodeAudio (data, size, &error);

    if (decoded.ok)
    {
        const int channels = decoded.audio.getNumChannels();
        if ((channels != 1 && channels != 2) || decoded.audio.getNumSamples() < 1 || decoded.sampleRate < 1000.0)
            __builtin_trap();
    }
    else if (error.isEmpty())
    {
        __builtin_trap(); // every failure names its cause
    }

    const juce::MemoryBlock bytes (data, size);
    const auto source = tovra::makePatchSource ("fuzz", "{\"rootNote\": 60}", bytes, &error);
    if ((source != nullptr) != decoded.ok)
        __builtin_trap();

    // The same bytes as a file: the same verdict, the same text, the same audio. (JUCE deletes a file
    // it is to fill with nothing.)
    const auto& file = scratchFile();
    if (size == 0 || ! file.replaceWithData (data, size))
        return 0;
    tovra::platform::RegularFile regular (file, (juce::int64) 1 << 31);
    if (! regular.isUsable())
        __builtin_trap();
    tovra::FileSampleBytes fileBytes (regular);
    juce::String fileError;
    const auto fromFile = tovra::decodeAudio (fileBytes, &fileError);
    if (fromFile.ok != decoded.ok || (! decoded.ok && fileError != error))
        __builtin_trap();
    if (decoded.ok)
    {
        if (fromFile.sampleRate != decoded.sampleRate || fromFile.audio.getNumChannels() != decoded.audio.getNumChannels()
            || fromFile.audio.getNumSamples() != decoded.audio.getNumSamples())
            __builtin_trap();
        for (int c = 0; c < decoded.audio.getNumChannels(); ++c)
            if (std::memcmp (fromFile.audio.getReadPointer (c), decoded.audio.getReadPointer (c),
                             sizeof (float) * (size_t) decoded.audio.getNumSamples())
                != 0)
                __builtin_trap();
    }
    return 0;
}

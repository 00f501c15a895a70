// Feeds arbitrary bytes to the audio decoder, alone and as a patch with a fixed patch.json.
#include "engine/patches/PatchSource.h"

#include <cstddef>
#include <cstdint>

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

    return 0;
}

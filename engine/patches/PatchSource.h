#pragma once

#include "engine/patches/SampleBytes.h"
#include "engine/sampling/PatchValues.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace tovra
{
struct DecodedAudio
{
    juce::AudioBuffer<float> audio; // 1 or 2 channels
    double sampleRate = 0.0;
    bool ok = false;
};

// A decoded patch: what the zone builder needs to prepare it (again, on a loop change).
struct PatchSource
{
    juce::String name;
    PatchValues values;
    juce::AudioBuffer<float> audio; // 1 or 2 channels
    double sampleRate = 0.0;        // the file's rate
};

// Longest audio file that is decoded, in frames (2^26).
inline constexpr juce::int64 maxDecodedFrames = 67108864;

// Decodes the bytes of a WAV or AIFF file (recognised by content). On failure ok is false and the
// reason is stored into `error` when given. The header is judged before any audio is read.
DecodedAudio decodeAudio (SampleBytes& bytes, juce::String* error);
DecodedAudio decodeAudio (const juce::MemoryBlock& bytes, juce::String* error);
DecodedAudio decodeAudio (const void* data, size_t size, juce::String* error);

// patch.json first, then the audio; nothing on failure, with the reason in `error`.
std::unique_ptr<PatchSource> makePatchSource (const juce::String& name,
                                              const juce::String& patchJson,
                                              SampleBytes& audioBytes,
                                              juce::String* error);
std::unique_ptr<PatchSource> makePatchSource (const juce::String& name,
                                              const juce::String& patchJson,
                                              const juce::MemoryBlock& audioBytes,
                                              juce::String* error);

// The bytes of a 32-bit floating-point WAV file holding `audio`; empty if no writer could be made.
juce::MemoryBlock writeWav (const juce::AudioBuffer<float>& audio, double sampleRate);
} // namespace tovra

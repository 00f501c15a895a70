#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tovra
{
// The instrument's one sound: every note on every channel plays both layers.
struct SynthSound : public juce::SynthesiserSound
{
    bool appliesToNote (int) override { return true; }
    bool appliesToChannel (int) override { return true; }
};
} // namespace tovra

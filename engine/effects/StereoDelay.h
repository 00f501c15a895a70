#pragma once

#include "engine/effects/CrossfadedValue.h"
#include "engine/effects/OnePoleLowPass.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

namespace tovra
{
// Two independent delay lines (no cross-feed) with a common length, a low-passed feedback path and a
// dry/wet mix. A length change moves the read position with a 50 ms equal-power crossfade; one
// further change may wait while a crossfade runs.
class StereoDelay
{
public:
    static constexpr double maxSeconds = 8.0;
    static constexpr double minSeconds = 0.001;
    static constexpr double fallbackSeconds = 0.375;
    static constexpr double crossfadeSeconds = 0.05;
    static constexpr double maxFeedback = 0.85;
    // The repeats' low-pass runs between these (and below the filters' ceiling at low rates).
    static constexpr double lowestToneHz = 20.0;
    static constexpr double highestToneHz = 20000.0;

    void prepare (double newSampleRate);
    void clear();
    int32_t delaySamples (double seconds) const;
    void snapSmoothers();

    // In place; with a null right channel only the left one (line channel 0) is processed.
    // Returns the largest absolute delayed sample of the call, also kept in `peak`.
    float process (float* left, float* right, int numSamples);

    // The step per sample of a 50 ms length crossfade at the prepared rate.
    double crossfadeStepPerSample() const noexcept;

    // Audio thread only, except prepare and the length set-up, which run while no audio is processed.
    double sampleRate = 48000.0;
    juce::AudioBuffer<float> line;
    int32_t capacity = 1;
    int32_t writeIndex = 0;
    tovra::CrossfadedValue<int32_t> length { 1, 1 };
    std::array<tovra::OnePoleLowPass, 2> tone {};
    float peak = 0.0f;
    juce::SmoothedValue<double> feedback { 0.0 };
    juce::SmoothedValue<double> mix { 0.0 };
    juce::SmoothedValue<double> toneLog2 { 0.0 };
};
} // namespace tovra

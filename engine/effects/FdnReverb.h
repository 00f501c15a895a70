#pragma once

#include "engine/effects/CrossfadedValue.h"
#include "engine/effects/OnePoleLowPass.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tovra
{
// Trapezoidal state-variable filter used as a second-order high-pass on the reverb's input.
class LowCutFilter
{
public:
    void setCutoff (double frequency);
    void resetState();

    double sampleRate = 48000.0;
    double a1 = 1.0;
    double a2 = 0.0;
    double a3 = 0.0;
    double k = juce::MathConstants<double>::sqrt2;
    double g = 0.0;
    std::array<double, 2> ic1 {};
    std::array<double, 2> ic2 {};
};

// Stereo reverb: input low cut, pre-delay, seven early taps, two chains of four allpasses and a
// feedback network of eight slowly modulated lines with a Householder matrix, per-line damping and
// decay gains. Every buffer is allocated in prepare, sized for the largest size and pre-delay.
class FdnReverb
{
public:
    struct Allpass
    {
        std::vector<float> buffer;
        int32_t size = 0;
        int32_t length = 0;
        int32_t index = 0;
    };
    using AllpassChain = std::array<Allpass, 4>;

    struct ModulatedDelayLine
    {
        std::vector<float> buffer;
        int32_t size = 0;
        int32_t writeIndex = 0;
        tovra::OnePoleLowPass damper;
        juce::SmoothedValue<double> gain { 0.0 };
        double lfoPhase = 0.0;
    };

    static constexpr int numLines = 8;
    static constexpr int numEarlyTaps = 7;
    static constexpr double defaultSize = 81.3;
    static constexpr double defaultDecay = 8.6;
    static constexpr double minSize = 25.0, maxSize = 500.0;
    static constexpr double minDecay = 0.1, maxDecay = 60.0;
    static constexpr double maxPreDelayMs = 250.0;
    static constexpr double lowCutFallbackHz = 100.0;
    static constexpr double lowestLowCutHz = 10.0;
    static constexpr double sizeCrossfadeSeconds = 0.15;
    static constexpr double preDelayCrossfadeSeconds = 0.05;
    static constexpr double gainSmoothingSeconds = 0.05;

    static const std::array<double, numEarlyTaps> earlyTimesMs;
    static const std::array<double, numEarlyTaps> earlyGains;
    static const std::array<double, 8> allpassMs;
    static const std::array<double, numLines> lineMs;
    static const std::array<double, numLines> outputSignsRight; // the first set
    static const std::array<double, numLines> outputSignsLeft;  // the second set

    void prepare (double newSampleRate);
    void clear();
    void updateFeedbackGains();
    void snapSmoothers();
    // In place; with a null right channel the right side is fed from the left and only the left written.
    float process (float* left, float* right, int numSamples);

    double sizeStepPerSample() const noexcept;
    double preDelayStepPerSample() const noexcept;

    // Audio thread only; prepare runs while no audio is processed.
    double sampleRate = 48000.0;
    LowCutFilter lowCut;
    juce::SmoothedValue<double> lowCutLog2 { 0.0 };
    juce::SmoothedValue<double> mix { 0.0 };
    juce::SmoothedValue<double> damping { 0.0 };
    double dampingCoefficient = 0.0;
    std::array<std::vector<float>, 2> preDelayLines;
    int32_t preDelaySize = 0, preDelayWrite = 0;
    std::array<std::vector<float>, 2> earlyLines;
    int32_t earlySize = 0, earlyWrite = 0;
    tovra::CrossfadedValue<int32_t> preDelay;
    std::array<AllpassChain, 2> allpasses;
    std::array<ModulatedDelayLine, numLines> lines;
    tovra::CrossfadedValue<double> size { defaultSize, defaultSize };
    double decay = defaultDecay;
    double earlyLfoPhase = 0.0;
    double earlyLfoStep = 0.0, lineLfoStep = 0.0;
    int32_t modulationCountdown = 0;
    double earlyModDepth = 0.0, lineModDepth = 0.0;
    float peak = 0.0f;
    // Emptied and fed only silence since: the lines, their write positions and the modulators stay
    // where clear left them, so what follows depends only on what is played from then on.
    bool holding = true;

private:
    // The steps of one sample, in the order process runs them.
    struct Modulation
    {
        double early = 0.0;
        std::array<double, numLines> lines {};
    };
    // Where a size crossfade stands for this sample: the share of the new size and both scales.
    struct SizeTaps
    {
        bool crossfading;
        double share, scaleCurrent, scaleNew;
    };
    using Stereo = std::array<double, 2>;

    Modulation currentModulation() const noexcept;
    void stepModulation (Modulation& modulation) noexcept;
    SizeTaps sizeTaps() const noexcept;
    void writeLowCut (float inLeft, float inRight) noexcept;
    Stereo readPreDelay() noexcept;
    Stereo earlyReflections (const Stereo& pre, double earlyOffset, const SizeTaps& taps) const noexcept;
    Stereo diffuse (const Stereo& pre) noexcept;
    Stereo runNetwork (const Stereo& diffused, const Modulation& modulation, const SizeTaps& taps, double dampingNow) noexcept;
    void advanceCrossfades (double sizeStep, double preDelayStep) noexcept;
    // One sample of silence while holding: only the smoothers and crossfades move on. Gives the mix.
    double holdSample (double sizeStep, double preDelayStep) noexcept;
};
} // namespace tovra

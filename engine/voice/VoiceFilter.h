#pragma once

namespace tovra
{
// A voice's resonant low-pass: two trapezoidal state-variable stages in series. The first carries
// the resonance, the second is a fixed Butterworth stage; the slope blends from the first stage's
// output (12 dB per octave) to the second's (24 dB per octave). A plain value: the steal tail
// copies it whole.
struct VoiceFilter
{
    struct Stage
    {
        double a1 = 1.0, a2 = 0.0, a3 = 0.0, k = 1.4142135623730951;
    };

    double sampleRate = 48000.0;
    double cutoff = 1000.0;
    float slope = 1.0f;
    Stage stage1;
    Stage stage2;
    // Per channel: stage 1's two integrator states, then stage 2's.
    double state[2][4] {};

    // What setCoefficients stores: the clamped cutoff and both stages.
    struct Coefficients
    {
        double cutoff;
        Stage one, two;
    };

    void prepare (double rate) noexcept;
    void setCoefficients (double cutoffHz, double resonance) noexcept { apply (coefficientsFor (cutoffHz, resonance)); }

    // setCoefficients in two halves, so that a caller can work out several sets ahead of using them.
    Coefficients coefficientsFor (double cutoffHz, double resonance) const noexcept;
    void apply (const Coefficients& c) noexcept
    {
        cutoff = c.cutoff;
        stage1 = c.one;
        stage2 = c.two;
    }

    // Filters in place; `right` may be null. `slopes` gives one slope per sample, or null to use
    // the `slope` field.
    void process (float* left, float* right, int count, const float* slopes) noexcept;

    // One filter's share of processFour: its channels and its coefficient set per interval.
    struct Run
    {
        VoiceFilter* filter;
        float* left;
        float* right;
        const Coefficients* sets;
    };

    // Four filters over `count` samples each, side by side in the registers: set j applies from
    // sample j x interval, and `slopes` gives one slope per sample for all four. The same values
    // as applying each filter's sets in turn with process on its own.
    static void processFour (const Run runs[4], int count, int interval, const float* slopes) noexcept;

    void clearState() noexcept;
    // Zeroes the state when any value of it is not finite.
    void clearStateIfNotFinite() noexcept;
};
} // namespace tovra

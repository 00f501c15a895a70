#pragma once

namespace tovra
{
// A layer's drive: a hyperbolic-tangent shaper, anti-aliased by its antiderivative, with a
// make-up gain that follows the ratio of dry to shaped power over about 0.2 s. A plain value: the
// steal tail copies it whole.
struct Saturator
{
    double previousLeft = 0.0;
    double previousRight = 0.0;
    double inputPower = 0.0;
    double outputPower = 0.0;
    double coefficient = 1.0;

    void reset (double sampleRate) noexcept;

    // Shapes in place. `drive` holds linear drive factors, `mix` the blend of the shaped signal,
    // one per sample.
    void process (float* left, float* right, int count, const float* drive, const float* mix) noexcept;
    // The same, for a caller that already knows whether any of the mix values is above 0.
    void process (float* left, float* right, int count, const float* drive, const float* mix, bool mixed) noexcept;
};
} // namespace tovra

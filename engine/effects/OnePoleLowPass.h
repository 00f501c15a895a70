#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace tovra
{
// A trapezoidal one-pole low-pass in double precision. Its coefficient is g / (1 + g) with
// g = tan(pi f / rate); the caller keeps it, so one coefficient can serve several channels.
struct OnePoleLowPass
{
    double state = 0.0;

    static double coefficientFor (double cutoffHz, double sampleRate) noexcept
    {
        const double g = std::tan (juce::MathConstants<double>::pi * cutoffHz / sampleRate);
        return g / (1.0 + g);
    }

    double process (double x, double coefficient) noexcept
    {
        const double v = (x - state) * coefficient;
        const double lp = v + state;
        state = lp + v;
        return lp;
    }

    void reset() noexcept { state = 0.0; }
};
} // namespace tovra

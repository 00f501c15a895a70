/*
 * Holds the LFO's shared math: the division table that turns a synced setting into a cycle rate, a
 * triangle in phase with the sine, the blend of the two by shape, and the glide step for a sample
 * rate.
 */
#include "engine/voice/Lfo.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace tovra
{
namespace
{
constexpr double glideSeconds = 0.02;
} // namespace

const double lfoDivisionBeats[lfoDivisionCount] = {
    0.25, 1.0 / 3.0, 0.5, 0.75, 2.0 / 3.0, 1.0, 1.5, 4.0 / 3.0, 2.0, 3.0, 4.0, 8.0, 16.0, 32.0
};

double LfoSettings::cycleHz (double bpm) const noexcept
{
    if (! synced)
        return rateHz;
    // An index out of range takes the nearest end of the table. For example, with the tempo at 120
    // and index 10 (4 beats), the rate is 120 / 60 / 4 = 0.5 Hz.
    return playableBpm (bpm) / 60.0 / lfoDivisionBeats[std::clamp ((int) divisionIndex, 0, lfoDivisionCount - 1)];
}

double triangleWave (double x) noexcept
{
    if (x < 0.25)
        return 4.0 * x;
    if (x < 0.75)
        return 2.0 - 4.0 * x;
    return 4.0 * x - 4.0;
}

double Lfo::shapeValue (double p) const noexcept
{
    const double a = shape;
    if (a <= 0.0)
        return std::sin (juce::MathConstants<double>::twoPi * p);
    const double t = triangleWave (p);
    // At either end of the shape, only one waveform is worked out.
    if (a >= 1.0)
        return t;
    return (1.0 - a) * std::sin (juce::MathConstants<double>::twoPi * p) + a * t;
}

double Lfo::glideStepFor (double rate) noexcept
{
    // At 48000 Hz this gives 0.02 × 48000 = 960 samples, a step of 1/960. Below 50 Hz the floor of
    // 1 keeps the step at 1, so the glide ends in one sample.
    return 1.0 / std::max (1.0, glideSeconds * rate);
}
} // namespace tovra

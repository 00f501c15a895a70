/*
 * Keeps the envelope's per-sample steps in line with its times and sample rate. Each setter stores
 * its value and recomputes both steps, which step() in the header adds while rising and subtracts
 * while falling.
 */
#include "engine/voice/FilterEnvelope.h"

#include <algorithm>
#include <cmath>

namespace tovra
{
namespace
{
constexpr double shortestDecay = 0.01;
constexpr double shortestAttack = 0.001;
} // namespace

void FilterEnvelope::setAttack (double seconds) noexcept
{
    if (! std::isfinite (seconds))
        return;
    seconds = std::max (seconds, 0.0);
    // An unchanged attack skips the recompute, so calling this every block costs little.
    if (seconds == attackTime)
        return;
    attackTime = seconds;
    recomputeSteps();
}

void FilterEnvelope::setDecay (double seconds) noexcept
{
    if (! std::isfinite (seconds) || seconds == decayTime)
        return;
    decayTime = seconds;
    recomputeSteps();
}

void FilterEnvelope::setSampleRate (double rate) noexcept
{
    sampleRate = rate;
    recomputeSteps();
}

void FilterEnvelope::recomputeSteps() noexcept
{
    // The times are floored so that a zero time still gives a finite step: a 2 s decay at 48000 Hz
    // falls by 1/96000 a sample, and a zero decay falls in 480 samples.
    decayStep = 1.0 / (std::max (shortestDecay, decayTime) * sampleRate);
    attackStep = 1.0 / (std::max (shortestAttack, attackTime) * sampleRate);
}
} // namespace tovra

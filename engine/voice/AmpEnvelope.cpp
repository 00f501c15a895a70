/*
 * Derives the per-sample attack step and release multiplier from the times and rate; enterRelease
 * first records the level, so the release decays from there.
 */
#include "engine/voice/AmpEnvelope.h"

#include <algorithm>
#include <cmath>

namespace tovra
{
namespace
{
constexpr double releaseFloor = 3.1622776601683795e-5; // 10^-4.5, -90 dB
constexpr double shortestTime = 0.001;
} // namespace

void AmpEnvelope::recompute() noexcept
{
    floor = releaseFloor;
    attackIncrement = 1.0 / (std::max (shortestTime, attackTime) * sampleRate);
    // After time · rate steps the level reaches the floor; at or below the floor already, 0 ends
    // it next step.
    releaseMultiplier = releaseStartLevel > floor
                            ? std::pow (floor / releaseStartLevel, 1.0 / (std::max (shortestTime, releaseTime) * sampleRate))
                            : 0.0;
}

void AmpEnvelope::enterRelease() noexcept
{
    releaseStartLevel = level;
    stage = release;
    recompute();
}
} // namespace tovra

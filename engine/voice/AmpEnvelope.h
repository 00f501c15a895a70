#pragma once

#include <cstdint>

namespace tovra
{
// The amplitude envelope of a voice: linear attack, sustain at full level, exponential release
// that reaches the floor (-90 dB) in exactly the release time. The voice sets the rate, the times
// and the stage directly and calls recompute().
struct AmpEnvelope
{
    enum Stage : int32_t
    {
        idle = 0,
        attack = 1,
        sustain = 2,
        release = 3
    };

    double sampleRate = 48000.0;
    double attackTime = 0.3;
    double releaseTime = 9.4;
    double attackIncrement = 0.0;
    double releaseMultiplier = 1.0;
    double floor = 0.0;
    double releaseStartLevel = 1.0;
    int32_t stage = idle;
    double level = 0.0;

    void recompute() noexcept;

    // Starts the release from the current level (a tail-off from attack or sustain).
    void enterRelease() noexcept;

    // Advances one sample; returns true when this step made the envelope idle.
    bool step() noexcept
    {
        if (stage == attack)
        {
            level += attackIncrement;
            if (level >= fullLevelThreshold)
            {
                level = 1.0;
                stage = sustain;
            }
        }
        else if (stage == release)
        {
            level *= releaseMultiplier;
            if (level <= floor * floorTolerance)
            {
                level = 0.0;
                stage = idle;
                return true;
            }
        }
        return false;
    }

    static constexpr double fullLevelThreshold = 0.999999999999;
    static constexpr double floorTolerance = 1.000000001;
};
} // namespace tovra

#pragma once

namespace tovra
{
// The filter envelope of a voice: an optional linear rise to 1, then a linear fall to 0 over the
// decay time. It has no sustain.
struct FilterEnvelope
{
    double sampleRate = 48000.0;
    double decayTime = 2.0;
    double attackTime = 0.0;
    double decayStep = 1.0 / (2.0 * 48000.0);
    double attackStep = 1.0 / (0.001 * 48000.0);
    double value = 0.0;
    bool rising = false;

    // A rise that reaches this goes to 1 and ends.
    static constexpr double fullThreshold = 0.999999999999;

    void setAttack (double seconds) noexcept;
    void setDecay (double seconds) noexcept;
    void setSampleRate (double rate) noexcept;
    void recomputeSteps() noexcept;

    // Starts a note: rising from 0 when there is an attack, else falling from 1.
    void start() noexcept
    {
        rising = attackTime > 0.0;
        value = rising ? 0.0 : 1.0;
    }

    void step() noexcept
    {
        if (rising)
        {
            value += attackStep;
            if (value >= fullThreshold)
            {
                value = 1.0;
                rising = false;
            }
        }
        else
        {
            value = value <= decayStep ? 0.0 : value - decayStep;
        }
    }
};
} // namespace tovra

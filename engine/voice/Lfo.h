#pragma once

#include <cstdint>

namespace tovra
{
// The one global LFO that sweeps every voice's cutoff. Audio thread only (and prepareToPlay).
struct Lfo
{
    double sampleRate = 48000.0;
    double glideStep = 1.0 / 960.0; // per-sample step of the shape glide and the jump fade (20 ms)
    double phase = 0.0;             // 0 <= phase < 1
    double increment = 0.25 / 48000.0;
    double value = 0.0;
    double shape = 0.0; // 0 sine .. 1 triangle
    double targetShape = 0.0;
    double jumpOffset = 0.0; // hides a jump of the phase
    double jumpFade = 0.0;   // weight of jumpOffset

    double shapeValue (double p) const noexcept;

    // Sets the glide step for a rate: the glides take 20 ms.
    static double glideStepFor (double rate) noexcept;
};

// The tempo synced times follow when the host gives none (or one that is no tempo).
inline constexpr double fallbackBpm = 120.0;

// The LFO settings read once a block.
struct LfoSettings
{
    double rateHz = 0.25;
    bool synced = false;
    int32_t divisionIndex = 10;
    double bpm = fallbackBpm;
    bool playing = false;
    bool ppqValid = false;
    double ppq = 0.0;
    bool triangle = false;
};

inline constexpr int lfoDivisionCount = 14;

// Length of one LFO cycle in quarter notes for each division choice.
extern const double lfoDivisionBeats[lfoDivisionCount];

// 0 at phase 0, 1 at a quarter, -1 at three quarters: in phase with the sine.
double triangleWave (double x) noexcept;
} // namespace tovra

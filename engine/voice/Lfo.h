#pragma once

#include "engine/voice/Tempo.h"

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

inline constexpr int lfoDivisionCount = 14;

// The LFO's settings from its parameters, read once a block and by the page's feed.
struct LfoSettings
{
    double rateHz = 0.25; // quantised and held to its range
    bool synced = false;
    int32_t divisionIndex = 10; // 0 .. lfoDivisionCount - 1
    bool triangle = false;

    // Cycles a second: synced, the tempo over the division's beats; free, the rate.
    double cycleHz (double bpm) const noexcept;
};

// Length of one LFO cycle in quarter notes for each division choice.
extern const double lfoDivisionBeats[lfoDivisionCount];

// 0 at phase 0, 1 at a quarter, -1 at three quarters: in phase with the sine.
double triangleWave (double x) noexcept;
} // namespace tovra

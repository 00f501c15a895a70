/*
 * A low-pass made of two cascaded trapezoidal state-variable stages that share one cutoff.
 * setCoefficients clamps the cutoff and resonance; the first stage's damping falls with resonance,
 * and the second keeps Butterworth damping. process runs each channel through both stages and
 * blends the first stage's output with the cascade's, using a slope per sample or the fixed one.
 * Channel states persist in `state` between calls, and prepare sets the rate, clears them and
 * resets resonance to 0.
 */
#include "engine/VoiceFilter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr double butterworthK = 1.4142135623730951;
constexpr double resonanceSpan = 1.0642135623730953; // k falls from sqrt 2 to 0.35 at full resonance
constexpr double maxResonance = 0.75;
constexpr double lowestCutoff = 20.0;
constexpr double highestCutoffShare = 0.45;
constexpr double pi = 3.14159265358979323846;

// Coefficients from the prewarped gain g and damping k; a smaller k gives a taller resonant peak.
void setStage (VoiceFilter::Stage& stage, double g, double k) noexcept
{
    stage.k = k;
    stage.a1 = 1.0 / (1.0 + g * (g + k));
    stage.a2 = g * stage.a1;
    stage.a3 = g * stage.a2;
}

struct Chain
{
    // s1 and s2 hold the first stage's integrators, and t1 and t2 the second's.
    double s1, s2, t1, t2;

    // One sample through both stages; returns the blend of their outputs.
    inline double step (double x, const VoiceFilter::Stage& one, const VoiceFilter::Stage& two, double m) noexcept
    {
        const double diff = x - s2;
        const double band = one.a1 * s1 + one.a2 * diff;
        const double low = s2 + one.a2 * s1 + one.a3 * diff;
        s1 = 2.0 * band - s1;
        s2 = 2.0 * low - s2;

        // The second stage filters the first stage's low-pass output.
        const double diff2 = low - t2;
        const double band2 = two.a1 * t1 + two.a2 * diff2;
        const double low2 = t2 + two.a2 * t1 + two.a3 * diff2;
        t1 = 2.0 * band2 - t1;
        t2 = 2.0 * low2 - t2;

        // m = 0 gives the first stage alone (two poles), and m = 1 the four-pole cascade.
        return low + m * (low2 - low);
    }

    void load (const double* s) noexcept { s1 = s[0], s2 = s[1], t1 = s[2], t2 = s[3]; }
    void store (double* s) const noexcept { s[0] = s1, s[1] = s2, s[2] = t1, s[3] = t2; }
};
} // namespace

void VoiceFilter::prepare (double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    clearState();
    setCoefficients (cutoff, 0.0);
}

void VoiceFilter::setCoefficients (double cutoffHz, double resonance) noexcept
{
    // The cutoff is clamped from 20 Hz up to 45% of the rate, which is 21600 Hz at 48 kHz; NaN or
    // infinity becomes 20 Hz.
    const double highest = highestCutoffShare * sampleRate;
    if (! std::isfinite (cutoffHz) || cutoffHz < lowestCutoff)
        cutoffHz = lowestCutoff;
    if (cutoffHz > highest)
        cutoffHz = highest;
    cutoff = cutoffHz;

    const double g = std::tan (pi * cutoff / sampleRate);
    // Written so that NaN resonance falls to 0 too.
    const double r = resonance > 0.0 ? std::min (resonance, maxResonance) : 0.0;
    // Resonance 0.75 gives k = 1.4142 - 1.0642 = 0.35, and 0.375 gives about 0.88.
    setStage (stage1, g, butterworthK - (r / maxResonance) * resonanceSpan);
    setStage (stage2, g, butterworthK);
}

void VoiceFilter::process (float* left, float* right, int count, const float* slopes) noexcept
{
    if (count <= 0)
        return;

    // The channels are independent; running them side by side gives the two dependency chains to
    // the processor at once.
    Chain l, r;
    l.load (state[0]);
    if (right != nullptr)
    {
        r.load (state[1]);
        for (int i = 0; i < count; ++i)
        {
            // A null slopes array means the member slope is used for every sample.
            const double m = slopes != nullptr ? (double) slopes[i] : (double) slope;
            left[i] = (float) l.step (left[i], stage1, stage2, m);
            right[i] = (float) r.step (right[i], stage1, stage2, m);
        }
        r.store (state[1]);
    }
    else
    {
        // Mono: only the left state advances, and the right one stays as it was.
        for (int i = 0; i < count; ++i)
            left[i] = (float) l.step (left[i], stage1, stage2, slopes != nullptr ? (double) slopes[i] : (double) slope);
    }
    l.store (state[0]);
}

void VoiceFilter::clearState() noexcept
{
    for (auto& channel : state)
        std::fill (std::begin (channel), std::end (channel), 0.0);
}

// One non-finite value in either channel clears both channels' states.
void VoiceFilter::clearStateIfNotFinite() noexcept
{
    for (auto& channel : state)
        for (double v : channel)
            if (! std::isfinite (v))
            {
                clearState();
                return;
            }
}

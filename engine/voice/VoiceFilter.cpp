/*
 * Computes the voice filter's coefficients and runs it, choosing at run time between the scalar
 * step here and the x86 kernels declared in VoiceFilterKernels.h. prepare settles the sample rate,
 * zeroes the state and sets coefficients for the stored cutoff. coefficientsFor clamps the cutoff
 * and derives both stages, apply stores them, and process or processFour then run the shared step
 * from VoiceFilterStep.h over the integrator values kept in `state`. processFour switches to a new
 * coefficient set every `interval` samples; its scalar route does this by alternating apply and
 * process over each interval.
 */
#include "engine/voice/VoiceFilter.h"

#include "engine/CutoffLimits.h"
#include "engine/Simd.h"
#include "engine/voice/VoiceFilterKernels.h"
#include "engine/voice/VoiceFilterStep.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tovra
{
namespace
{
using tovra::simd::F64x1;

constexpr double butterworthK = 1.4142135623730951;
constexpr double resonanceSpan = 1.0642135623730953; // k falls from sqrt 2 to 0.35 at full resonance
// Resonance from 0 to this value maps linearly onto k from sqrt 2 down to 0.35; anything above it
// gives the same k as this value.
constexpr double maxResonance = 0.75;
constexpr double lowestCutoff = tovra::lowestVoiceCutoffHz;
using tovra::highestCutoffShare;

// Trapezoidal state-variable coefficients. For g = 1 and k = sqrt 2, a1 = 1 / (1 + 1 + 1.414) =
// 0.2929, and a2 and a3 are also 0.2929.
VoiceFilter::Stage makeStage (double g, double k) noexcept
{
    VoiceFilter::Stage stage;
    stage.k = k;
    stage.a1 = 1.0 / (1.0 + g * (g + k));
    stage.a2 = g * stage.a1;
    stage.a3 = g * stage.a2;
    return stage;
}

// One channel's step, the scalar twin of the kernels'.
struct Chain
{
    tovra::voiceFilter::Lanes<F64x1> lanes;

    double step (double x, const tovra::voiceFilter::Coefficients<F64x1>& c, double m) noexcept
    {
        return tovra::voiceFilter::step<F64x1> (lanes, c, x, m).v;
    }

    // The order s1, s2, t1, t2 matches the per-channel layout of `state`, so load and store
    // round-trip one channel.
    void load (const double* s) noexcept { lanes = { s[0], s[1], s[2], s[3] }; }
    void store (double* s) const noexcept { s[0] = lanes.s1.v, s[1] = lanes.s2.v, s[2] = lanes.t1.v, s[3] = lanes.t2.v; }
};
} // namespace

void VoiceFilter::prepare (double rate) noexcept
{
    // A zero, negative or NaN rate falls back to 48000, so the tan in coefficientsFor never
    // divides by zero.
    sampleRate = rate > 0.0 ? rate : 48000.0;
    clearState();
    // Resonance 0 starts stage 1 at the Butterworth k. The current cutoff is clamped again against
    // the new rate.
    setCoefficients (cutoff, 0.0);
}

VoiceFilter::Coefficients VoiceFilter::coefficientsFor (double cutoffHz, double resonance) const noexcept
{
    const double highest = highestCutoffShare * sampleRate;
    if (! std::isfinite (cutoffHz) || cutoffHz < lowestCutoff)
        cutoffHz = lowestCutoff;
    if (cutoffHz > highest)
        cutoffHz = highest;

    // Prewarped integrator gain: 1000 Hz at 48000 gives tan(0.06545), about 0.0655.
    const double g = std::tan (juce::MathConstants<double>::pi * cutoffHz / sampleRate);
    // Written so that NaN resonance falls to 0 too.
    const double r = resonance > 0.0 ? std::min (resonance, maxResonance) : 0.0;
    // Only stage 1's k follows resonance. At r = 0 it is sqrt 2; at r = 0.375 it is 1.414 - 0.532
    // = 0.882; at 0.75 and above it is 0.35. Stage 2 stays Butterworth.
    return { cutoffHz, makeStage (g, butterworthK - (r / maxResonance) * resonanceSpan), makeStage (g, butterworthK) };
}

void VoiceFilter::process (float* left, float* right, int count, const float* slopes) noexcept
{
    // Returns before the state is loaded, so an empty call leaves the state as it was.
    if (count <= 0)
        return;

        // The channels are independent; running them side by side gives the two dependency chains to
        // the processor at once.
#if TOVRA_SIMD_X86
    if (right != nullptr && tovra::simd::activeLevel() >= tovra::simd::Level::sse2)
    {
        // The SSE2 kernel reads both channels, so a mono call always takes the scalar loop below.
        tovra::voiceFilter::processStereoSse2 (*this, left, right, count, slopes);
        return;
    }
#endif
    // Only a1 to a3 of each stage reach the step; the stored k is not read there.
    const tovra::voiceFilter::Coefficients<F64x1> c { stage1.a1, stage1.a2, stage1.a3, stage2.a1, stage2.a2, stage2.a3 };
    Chain l, r;
    l.load (state[0]);
    if (right != nullptr)
    {
        r.load (state[1]);
        for (int i = 0; i < count; ++i)
        {
            // The same slope drives both channels of a sample.
            const double m = slopes != nullptr ? (double) slopes[i] : (double) slope;
            left[i] = (float) l.step (left[i], c, m);
            right[i] = (float) r.step (right[i], c, m);
        }
        r.store (state[1]);
    }
    else
    {
        for (int i = 0; i < count; ++i)
            left[i] = (float) l.step (left[i], c, slopes != nullptr ? (double) slopes[i] : (double) slope);
    }
    // When mono, state[1] is left untouched.
    l.store (state[0]);
}

namespace
{
// Each run is handled in turn. Set j is applied before the samples from j x interval are
// processed, so each filter ends holding its last set, as keepLastSets leaves the kernels'
// filters. For example, count 256 and interval 64 use sets 0 to 3.
void processFourScalar (const VoiceFilter::Run runs[4], int count, int interval, const float* slopes) noexcept
{
    for (int r = 0; r < 4; ++r)
        for (int off = 0, j = 0; off < count; off += interval, ++j)
        {
            runs[r].filter->apply (runs[r].sets[j]);
            runs[r].filter->process (runs[r].left + off, runs[r].right + off, std::min (interval, count - off), slopes + off);
        }
}
} // namespace

void tovra::voiceFilter::keepLastSets (const VoiceFilter::Run runs[4], int count, int interval) noexcept
{
    // The index of the set that covers the final sample: count 256 with interval 64 gives 255 / 64
    // = 3, and count 100 gives 1.
    const int last = (count - 1) / interval;
    for (int r = 0; r < 4; ++r)
        runs[r].filter->apply (runs[r].sets[last]);
}

void VoiceFilter::processFour (const Run runs[4], int count, int interval, const float* slopes) noexcept
{
    // A zero interval would never advance the per-interval loops, and a negative one would run
    // them backwards.
    if (count <= 0 || interval <= 0)
        return;
#if TOVRA_SIMD_X86
    // There is no SSE2 route for four filters; below AVX the scalar loop runs.
    const auto level = tovra::simd::activeLevel();
    if (level >= tovra::simd::Level::avx512)
    {
        tovra::voiceFilter::processFourAvx512 (runs, count, interval, slopes);
        return;
    }
    if (level >= tovra::simd::Level::avx)
    {
        tovra::voiceFilter::processFourAvx (runs, count, interval, slopes);
        return;
    }
#endif
    processFourScalar (runs, count, interval, slopes);
}

void VoiceFilter::clearState() noexcept
{
    for (auto& channel : state)
        std::fill (std::begin (channel), std::end (channel), 0.0);
}

void VoiceFilter::clearStateIfNotFinite() noexcept
{
    // The first non-finite value clears all eight values, both channels and both stages.
    for (auto& channel : state)
        for (double v : channel)
            if (! std::isfinite (v))
            {
                clearState();
                return;
            }
}
} // namespace tovra

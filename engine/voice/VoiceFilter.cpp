#include "engine/voice/VoiceFilter.h"

#include "engine/CutoffLimits.h"
#include "engine/Simd.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
constexpr double butterworthK = 1.4142135623730951;
constexpr double resonanceSpan = 1.0642135623730953; // k falls from sqrt 2 to 0.35 at full resonance
constexpr double maxResonance = 0.75;
constexpr double lowestCutoff = tovra::lowestVoiceCutoffHz;
using tovra::highestCutoffShare;

VoiceFilter::Stage makeStage (double g, double k) noexcept
{
    VoiceFilter::Stage stage;
    stage.k = k;
    stage.a1 = 1.0 / (1.0 + g * (g + k));
    stage.a2 = g * stage.a1;
    stage.a3 = g * stage.a2;
    return stage;
}

struct Chain
{
    double s1, s2, t1, t2;

    // One sample through both stages; returns the blend of their outputs.
    inline double step (double x, const VoiceFilter::Stage& one, const VoiceFilter::Stage& two, double m) noexcept
    {
        const double diff = x - s2;
        const double band = one.a1 * s1 + one.a2 * diff;
        const double low = s2 + one.a2 * s1 + one.a3 * diff;
        s1 = 2.0 * band - s1;
        s2 = 2.0 * low - s2;

        const double diff2 = low - t2;
        const double band2 = two.a1 * t1 + two.a2 * diff2;
        const double low2 = t2 + two.a2 * t1 + two.a3 * diff2;
        t1 = 2.0 * band2 - t1;
        t2 = 2.0 * low2 - t2;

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

VoiceFilter::Coefficients VoiceFilter::coefficientsFor (double cutoffHz, double resonance) const noexcept
{
    const double highest = highestCutoffShare * sampleRate;
    if (! std::isfinite (cutoffHz) || cutoffHz < lowestCutoff)
        cutoffHz = lowestCutoff;
    if (cutoffHz > highest)
        cutoffHz = highest;

    const double g = std::tan (juce::MathConstants<double>::pi * cutoffHz / sampleRate);
    // Written so that NaN resonance falls to 0 too.
    const double r = resonance > 0.0 ? std::min (resonance, maxResonance) : 0.0;
    return { cutoffHz, makeStage (g, butterworthK - (r / maxResonance) * resonanceSpan), makeStage (g, butterworthK) };
}

void VoiceFilter::process (float* left, float* right, int count, const float* slopes) noexcept
{
    if (count <= 0)
        return;

    // The channels are independent; running them side by side gives the two dependency chains to
    // the processor at once.
#if TOVRA_SIMD_X86
    if (right != nullptr && tovra::simd::activeLevel() >= tovra::simd::Level::sse2)
    {
        processStereo (left, right, count, slopes);
        return;
    }
#endif
    Chain l, r;
    l.load (state[0]);
    if (right != nullptr)
    {
        r.load (state[1]);
        for (int i = 0; i < count; ++i)
        {
            const double m = slopes != nullptr ? (double) slopes[i] : (double) slope;
            left[i] = (float) l.step (left[i], stage1, stage2, m);
            right[i] = (float) r.step (right[i], stage1, stage2, m);
        }
        r.store (state[1]);
    }
    else
    {
        for (int i = 0; i < count; ++i)
            left[i] = (float) l.step (left[i], stage1, stage2, slopes != nullptr ? (double) slopes[i] : (double) slope);
    }
    l.store (state[0]);
}

#if TOVRA_SIMD_X86
// Both channels side by side in one register: the same operations in the same order as Chain::step,
// so the same values to the bit.
void VoiceFilter::processStereo (float* left, float* right, int count, const float* slopes) noexcept
{
    const __m128d two = _mm_set1_pd (2.0);
    const __m128d a1 = _mm_set1_pd (stage1.a1), a2 = _mm_set1_pd (stage1.a2), a3 = _mm_set1_pd (stage1.a3);
    const __m128d b1 = _mm_set1_pd (stage2.a1), b2 = _mm_set1_pd (stage2.a2), b3 = _mm_set1_pd (stage2.a3);
    __m128d s1 = _mm_set_pd (state[1][0], state[0][0]);
    __m128d s2 = _mm_set_pd (state[1][1], state[0][1]);
    __m128d t1 = _mm_set_pd (state[1][2], state[0][2]);
    __m128d t2 = _mm_set_pd (state[1][3], state[0][3]);

    for (int i = 0; i < count; ++i)
    {
        const __m128d x = _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)));
        const __m128d m = _mm_set1_pd (slopes != nullptr ? (double) slopes[i] : (double) slope);

        const __m128d diff = _mm_sub_pd (x, s2);
        const __m128d band = _mm_add_pd (_mm_mul_pd (a1, s1), _mm_mul_pd (a2, diff));
        const __m128d low = _mm_add_pd (_mm_add_pd (s2, _mm_mul_pd (a2, s1)), _mm_mul_pd (a3, diff));
        s1 = _mm_sub_pd (_mm_mul_pd (two, band), s1);
        s2 = _mm_sub_pd (_mm_mul_pd (two, low), s2);

        const __m128d diff2 = _mm_sub_pd (low, t2);
        const __m128d band2 = _mm_add_pd (_mm_mul_pd (b1, t1), _mm_mul_pd (b2, diff2));
        const __m128d low2 = _mm_add_pd (_mm_add_pd (t2, _mm_mul_pd (b2, t1)), _mm_mul_pd (b3, diff2));
        t1 = _mm_sub_pd (_mm_mul_pd (two, band2), t1);
        t2 = _mm_sub_pd (_mm_mul_pd (two, low2), t2);

        const __m128 out = _mm_cvtpd_ps (_mm_add_pd (low, _mm_mul_pd (m, _mm_sub_pd (low2, low))));
        _mm_store_ss (left + i, out);
        _mm_store_ss (right + i, _mm_shuffle_ps (out, out, 1));
    }

    double lanes[2];
    _mm_storeu_pd (lanes, s1);
    state[0][0] = lanes[0], state[1][0] = lanes[1];
    _mm_storeu_pd (lanes, s2);
    state[0][1] = lanes[0], state[1][1] = lanes[1];
    _mm_storeu_pd (lanes, t1);
    state[0][2] = lanes[0], state[1][2] = lanes[1];
    _mm_storeu_pd (lanes, t2);
    state[0][3] = lanes[0], state[1][3] = lanes[1];
}
#endif

void VoiceFilter::clearState() noexcept
{
    for (auto& channel : state)
        std::fill (std::begin (channel), std::end (channel), 0.0);
}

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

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

namespace
{
void processFourScalar (const VoiceFilter::Run runs[4], int count, int interval, const float* slopes) noexcept
{
    for (int r = 0; r < 4; ++r)
        for (int off = 0, j = 0; off < count; off += interval, ++j)
        {
            runs[r].filter->apply (runs[r].sets[j]);
            runs[r].filter->process (runs[r].left + off, runs[r].right + off, std::min (interval, count - off), slopes + off);
        }
}

#if TOVRA_SIMD_X86
// Two voices' two channels per register, [voice 0 left, voice 0 right, voice 1 left, voice 1 right]:
// the steps of Chain::step on every lane, in the same order, so the same values to the bit.
struct FourLanes
{
    __m256d s1, s2, t1, t2;
};

struct FourCoefficients
{
    __m256d a1, a2, a3, b1, b2, b3;
};

TOVRA_TARGET_AVX_INLINE __m256d pairOf (double first, double second) noexcept
{
    return _mm256_set_pd (second, second, first, first);
}

TOVRA_TARGET_AVX_INLINE FourCoefficients coefficientsOf (const VoiceFilter::Coefficients& first,
                                                         const VoiceFilter::Coefficients& second) noexcept
{
    return { pairOf (first.one.a1, second.one.a1), pairOf (first.one.a2, second.one.a2),
             pairOf (first.one.a3, second.one.a3), pairOf (first.two.a1, second.two.a1),
             pairOf (first.two.a2, second.two.a2), pairOf (first.two.a3, second.two.a3) };
}

TOVRA_TARGET_AVX_INLINE __m128 stepLanes (FourLanes& v, const FourCoefficients& c, __m256d x, __m256d m) noexcept
{
    const __m256d two = _mm256_set1_pd (2.0);
    const __m256d diff = _mm256_sub_pd (x, v.s2);
    const __m256d band = _mm256_add_pd (_mm256_mul_pd (c.a1, v.s1), _mm256_mul_pd (c.a2, diff));
    const __m256d low = _mm256_add_pd (_mm256_add_pd (v.s2, _mm256_mul_pd (c.a2, v.s1)), _mm256_mul_pd (c.a3, diff));
    v.s1 = _mm256_sub_pd (_mm256_mul_pd (two, band), v.s1);
    v.s2 = _mm256_sub_pd (_mm256_mul_pd (two, low), v.s2);

    const __m256d diff2 = _mm256_sub_pd (low, v.t2);
    const __m256d band2 = _mm256_add_pd (_mm256_mul_pd (c.b1, v.t1), _mm256_mul_pd (c.b2, diff2));
    const __m256d low2 = _mm256_add_pd (_mm256_add_pd (v.t2, _mm256_mul_pd (c.b2, v.t1)), _mm256_mul_pd (c.b3, diff2));
    v.t1 = _mm256_sub_pd (_mm256_mul_pd (two, band2), v.t1);
    v.t2 = _mm256_sub_pd (_mm256_mul_pd (two, low2), v.t2);

    return _mm256_cvtpd_ps (_mm256_add_pd (low, _mm256_mul_pd (m, _mm256_sub_pd (low2, low))));
}

// Integrator k of both channels of two filters, [first left, first right, second left, second right].
TOVRA_TARGET_AVX_INLINE __m256d statesOf (const VoiceFilter& first, const VoiceFilter& second, int k) noexcept
{
    return _mm256_set_pd (second.state[1][k], second.state[0][k], first.state[1][k], first.state[0][k]);
}

TOVRA_TARGET_AVX_INLINE void storeStates (__m256d lanes, VoiceFilter& first, VoiceFilter& second, int k) noexcept
{
    alignas (32) double d[4];
    _mm256_store_pd (d, lanes);
    first.state[0][k] = d[0];
    first.state[1][k] = d[1];
    second.state[0][k] = d[2];
    second.state[1][k] = d[3];
}

TOVRA_TARGET_AVX_INLINE FourLanes loadLanes (const VoiceFilter& first, const VoiceFilter& second) noexcept
{
    return { statesOf (first, second, 0), statesOf (first, second, 1), statesOf (first, second, 2), statesOf (first, second, 3) };
}

TOVRA_TARGET_AVX_INLINE void storeLanes (const FourLanes& v, VoiceFilter& first, VoiceFilter& second) noexcept
{
    storeStates (v.s1, first, second, 0);
    storeStates (v.s2, first, second, 1);
    storeStates (v.t1, first, second, 2);
    storeStates (v.t2, first, second, 3);
}

// Four samples of four streams in, as four registers of one sample each: [s0[i], s1[i], s2[i], s3[i]].
TOVRA_TARGET_AVX_INLINE void gatherFour (const float* s0, const float* s1, const float* s2, const float* s3, __m128 out[4]) noexcept
{
    __m128 r0 = _mm_loadu_ps (s0), r1 = _mm_loadu_ps (s1), r2 = _mm_loadu_ps (s2), r3 = _mm_loadu_ps (s3);
    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    out[0] = r0, out[1] = r1, out[2] = r2, out[3] = r3;
}

TOVRA_TARGET_AVX_INLINE void scatterFour (__m128 in[4], float* s0, float* s1, float* s2, float* s3) noexcept
{
    _MM_TRANSPOSE4_PS (in[0], in[1], in[2], in[3]);
    _mm_storeu_ps (s0, in[0]);
    _mm_storeu_ps (s1, in[1]);
    _mm_storeu_ps (s2, in[2]);
    _mm_storeu_ps (s3, in[3]);
}

TOVRA_TARGET_AVX void processFourAvx (const VoiceFilter::Run runs[4], int count, int interval, const float* slopes) noexcept
{
    auto& f0 = *runs[0].filter;
    auto& f1 = *runs[1].filter;
    auto& f2 = *runs[2].filter;
    auto& f3 = *runs[3].filter;
    FourLanes low = loadLanes (f0, f1), high = loadLanes (f2, f3);
    float* const l0 = runs[0].left;
    float* const r0 = runs[0].right;
    float* const l1 = runs[1].left;
    float* const r1 = runs[1].right;
    float* const l2 = runs[2].left;
    float* const r2 = runs[2].right;
    float* const l3 = runs[3].left;
    float* const r3 = runs[3].right;

    for (int off = 0, j = 0; off < count; off += interval, ++j)
    {
        const FourCoefficients cLow = coefficientsOf (runs[0].sets[j], runs[1].sets[j]);
        const FourCoefficients cHigh = coefficientsOf (runs[2].sets[j], runs[3].sets[j]);
        const int end = std::min (count, off + interval);
        int i = off;
        for (; i + 4 <= end; i += 4)
        {
            __m128 inLow[4], inHigh[4], outLow[4], outHigh[4];
            gatherFour (l0 + i, r0 + i, l1 + i, r1 + i, inLow);
            gatherFour (l2 + i, r2 + i, l3 + i, r3 + i, inHigh);
            for (int k = 0; k < 4; ++k)
            {
                const __m256d m = _mm256_set1_pd ((double) slopes[i + k]);
                outLow[k] = stepLanes (low, cLow, _mm256_cvtps_pd (inLow[k]), m);
                outHigh[k] = stepLanes (high, cHigh, _mm256_cvtps_pd (inHigh[k]), m);
            }
            scatterFour (outLow, l0 + i, r0 + i, l1 + i, r1 + i);
            scatterFour (outHigh, l2 + i, r2 + i, l3 + i, r3 + i);
        }
        for (; i < end; ++i)
        {
            const __m256d m = _mm256_set1_pd ((double) slopes[i]);
            alignas (16) float a[4], b[4];
            _mm_store_ps (a, stepLanes (low, cLow, _mm256_set_pd (r1[i], l1[i], r0[i], l0[i]), m));
            _mm_store_ps (b, stepLanes (high, cHigh, _mm256_set_pd (r3[i], l3[i], r2[i], l2[i]), m));
            l0[i] = a[0], r0[i] = a[1], l1[i] = a[2], r1[i] = a[3];
            l2[i] = b[0], r2[i] = b[1], l3[i] = b[2], r3[i] = b[3];
        }
    }

    storeLanes (low, f0, f1);
    storeLanes (high, f2, f3);
    // Each filter keeps the last set it ran with, as apply leaves it.
    const int last = (count - 1) / interval;
    for (int r = 0; r < 4; ++r)
        runs[r].filter->apply (runs[r].sets[last]);
}

// All four voices' eight channels in one register, [v0 left, v0 right, v1 left, ..., v3 right]:
// half the instructions of the pair above. No fused multiply-add, so the same values to the bit.
struct EightLanes
{
    __m512d s1, s2, t1, t2;
};

struct EightCoefficients
{
    __m512d a1, a2, a3, b1, b2, b3;
};

TOVRA_TARGET_AVX512_INLINE __m512d quadOf (const VoiceFilter::Run runs[4], int j, double VoiceFilter::Stage::*a,
                                           VoiceFilter::Stage VoiceFilter::Coefficients::*stage) noexcept
{
    const double v0 = (runs[0].sets[j].*stage).*a, v1 = (runs[1].sets[j].*stage).*a;
    const double v2 = (runs[2].sets[j].*stage).*a, v3 = (runs[3].sets[j].*stage).*a;
    return _mm512_set_pd (v3, v3, v2, v2, v1, v1, v0, v0);
}

TOVRA_TARGET_AVX512_INLINE EightCoefficients coefficientsOf (const VoiceFilter::Run runs[4], int j) noexcept
{
    using S = VoiceFilter::Stage;
    using C = VoiceFilter::Coefficients;
    return { quadOf (runs, j, &S::a1, &C::one), quadOf (runs, j, &S::a2, &C::one), quadOf (runs, j, &S::a3, &C::one),
             quadOf (runs, j, &S::a1, &C::two), quadOf (runs, j, &S::a2, &C::two), quadOf (runs, j, &S::a3, &C::two) };
}

TOVRA_TARGET_AVX512_INLINE __m256 stepLanes (EightLanes& v, const EightCoefficients& c, __m512d x, __m512d m) noexcept
{
    const __m512d two = _mm512_set1_pd (2.0);
    const __m512d diff = _mm512_sub_pd (x, v.s2);
    const __m512d band = _mm512_add_pd (_mm512_mul_pd (c.a1, v.s1), _mm512_mul_pd (c.a2, diff));
    const __m512d low = _mm512_add_pd (_mm512_add_pd (v.s2, _mm512_mul_pd (c.a2, v.s1)), _mm512_mul_pd (c.a3, diff));
    v.s1 = _mm512_sub_pd (_mm512_mul_pd (two, band), v.s1);
    v.s2 = _mm512_sub_pd (_mm512_mul_pd (two, low), v.s2);

    const __m512d diff2 = _mm512_sub_pd (low, v.t2);
    const __m512d band2 = _mm512_add_pd (_mm512_mul_pd (c.b1, v.t1), _mm512_mul_pd (c.b2, diff2));
    const __m512d low2 = _mm512_add_pd (_mm512_add_pd (v.t2, _mm512_mul_pd (c.b2, v.t1)), _mm512_mul_pd (c.b3, diff2));
    v.t1 = _mm512_sub_pd (_mm512_mul_pd (two, band2), v.t1);
    v.t2 = _mm512_sub_pd (_mm512_mul_pd (two, low2), v.t2);

    return _mm512_cvtpd_ps (_mm512_add_pd (low, _mm512_mul_pd (m, _mm512_sub_pd (low2, low))));
}

TOVRA_TARGET_AVX512_INLINE __m512d statesOf (const VoiceFilter* const f[4], int k) noexcept
{
    return _mm512_set_pd (f[3]->state[1][k], f[3]->state[0][k], f[2]->state[1][k], f[2]->state[0][k],
                          f[1]->state[1][k], f[1]->state[0][k], f[0]->state[1][k], f[0]->state[0][k]);
}

TOVRA_TARGET_AVX512_INLINE void storeStates (__m512d lanes, VoiceFilter* const f[4], int k) noexcept
{
    alignas (64) double d[8];
    _mm512_store_pd (d, lanes);
    for (int v = 0; v < 4; ++v)
    {
        f[v]->state[0][k] = d[2 * v];
        f[v]->state[1][k] = d[2 * v + 1];
    }
}

// Four samples from two streams, the first's in the low half: [a[0..3], b[0..3]].
TOVRA_TARGET_AVX512_INLINE __m256 halvesOf (const float* a, const float* b) noexcept
{
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (a)), _mm_loadu_ps (b), 1);
}

// A 4 x 4 transpose within each half of four registers; it is its own inverse.
TOVRA_TARGET_AVX512_INLINE void transposeHalves (__m256& r0, __m256& r1, __m256& r2, __m256& r3) noexcept
{
    const __m256 t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpacklo_ps (r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps (r0, r1), t3 = _mm256_unpackhi_ps (r2, r3);
    r0 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (1, 0, 1, 0));
    r1 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (3, 2, 3, 2));
    r2 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (1, 0, 1, 0));
    r3 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (3, 2, 3, 2));
}

TOVRA_TARGET_AVX512_INLINE void storeHalves (__m256 v, float* a, float* b) noexcept
{
    _mm_storeu_ps (a, _mm256_castps256_ps128 (v));
    _mm_storeu_ps (b, _mm256_extractf128_ps (v, 1));
}

TOVRA_TARGET_AVX512 void processFourAvx512 (const VoiceFilter::Run runs[4], int count, int interval, const float* slopes) noexcept
{
    VoiceFilter* const f[4] = { runs[0].filter, runs[1].filter, runs[2].filter, runs[3].filter };
    EightLanes v { statesOf (f, 0), statesOf (f, 1), statesOf (f, 2), statesOf (f, 3) };
    float* const l0 = runs[0].left;
    float* const r0 = runs[0].right;
    float* const l1 = runs[1].left;
    float* const r1 = runs[1].right;
    float* const l2 = runs[2].left;
    float* const r2 = runs[2].right;
    float* const l3 = runs[3].left;
    float* const r3 = runs[3].right;

    for (int off = 0, j = 0; off < count; off += interval, ++j)
    {
        const EightCoefficients c = coefficientsOf (runs, j);
        const int end = std::min (count, off + interval);
        int i = off;
        for (; i + 4 <= end; i += 4)
        {
            // Voices 0 and 1 in the low half, 2 and 3 in the high; after the transpose, register k
            // holds sample i + k of all eight channels in lane order.
            __m256 x0 = halvesOf (l0 + i, l2 + i), x1 = halvesOf (r0 + i, r2 + i);
            __m256 x2 = halvesOf (l1 + i, l3 + i), x3 = halvesOf (r1 + i, r3 + i);
            transposeHalves (x0, x1, x2, x3);
            x0 = stepLanes (v, c, _mm512_cvtps_pd (x0), _mm512_set1_pd ((double) slopes[i]));
            x1 = stepLanes (v, c, _mm512_cvtps_pd (x1), _mm512_set1_pd ((double) slopes[i + 1]));
            x2 = stepLanes (v, c, _mm512_cvtps_pd (x2), _mm512_set1_pd ((double) slopes[i + 2]));
            x3 = stepLanes (v, c, _mm512_cvtps_pd (x3), _mm512_set1_pd ((double) slopes[i + 3]));
            transposeHalves (x0, x1, x2, x3);
            storeHalves (x0, l0 + i, l2 + i);
            storeHalves (x1, r0 + i, r2 + i);
            storeHalves (x2, l1 + i, l3 + i);
            storeHalves (x3, r1 + i, r3 + i);
        }
        for (; i < end; ++i)
        {
            alignas (32) float a[8];
            const __m512d x = _mm512_set_pd (r3[i], l3[i], r2[i], l2[i], r1[i], l1[i], r0[i], l0[i]);
            _mm256_store_ps (a, stepLanes (v, c, x, _mm512_set1_pd ((double) slopes[i])));
            l0[i] = a[0], r0[i] = a[1], l1[i] = a[2], r1[i] = a[3];
            l2[i] = a[4], r2[i] = a[5], l3[i] = a[6], r3[i] = a[7];
        }
    }

    storeStates (v.s1, f, 0);
    storeStates (v.s2, f, 1);
    storeStates (v.t1, f, 2);
    storeStates (v.t2, f, 3);
    const int last = (count - 1) / interval;
    for (int r = 0; r < 4; ++r)
        f[r]->apply (runs[r].sets[last]);
}
#endif
} // namespace

void VoiceFilter::processFour (const Run runs[4], int count, int interval, const float* slopes) noexcept
{
    if (count <= 0 || interval <= 0)
        return;
#if TOVRA_SIMD_X86
    const auto level = tovra::simd::activeLevel();
    if (level >= tovra::simd::Level::avx512)
    {
        processFourAvx512 (runs, count, interval, slopes);
        return;
    }
    if (level >= tovra::simd::Level::avx)
    {
        processFourAvx (runs, count, interval, slopes);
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
    for (auto& channel : state)
        for (double v : channel)
            if (! std::isfinite (v))
            {
                clearState();
                return;
            }
}

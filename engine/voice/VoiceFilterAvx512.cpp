// The voice filter's AVX-512 kernel: all four voices' eight channels in one register,
// [v0 left, v0 right, v1 left, ..., v3 right]: half the instructions of the AVX form.

#include "engine/voice/VoiceFilterKernels.h"
#include "engine/voice/VoiceFilterStep.h"

#if TOVRA_SIMD_X86
 #ifndef __AVX512F__
  #error "built without the AVX-512 flags it needs"
 #endif

namespace tovra::voiceFilter
{
namespace
{
using simd::F64x8;

// The two member pointers pick the stage and the coefficient. Lanes run lowest first: v0, v0, v1,
// v1, v2, v2, v3, v3, each voice over its two channels.
TOVRA_STEP F64x8 quadOf (const VoiceFilter::Run runs[4], int j, double VoiceFilter::Stage::*a,
                         VoiceFilter::Stage VoiceFilter::Coefficients::*stage) noexcept
{
    const double v0 = (runs[0].sets[j].*stage).*a, v1 = (runs[1].sets[j].*stage).*a;
    const double v2 = (runs[2].sets[j].*stage).*a, v3 = (runs[3].sets[j].*stage).*a;
    return _mm512_set_pd (v3, v3, v2, v2, v1, v1, v0, v0);
}

TOVRA_STEP Coefficients<F64x8> coefficientsOf (const VoiceFilter::Run runs[4], int j) noexcept
{
    using S = VoiceFilter::Stage;
    using C = VoiceFilter::Coefficients;
    // Six registers for one interval: stage 1's a1 to a3, then stage 2's.
    return { quadOf (runs, j, &S::a1, &C::one), quadOf (runs, j, &S::a2, &C::one), quadOf (runs, j, &S::a3, &C::one),
             quadOf (runs, j, &S::a1, &C::two), quadOf (runs, j, &S::a2, &C::two), quadOf (runs, j, &S::a3, &C::two) };
}

TOVRA_STEP __m256 stepLanes (Lanes<F64x8>& v, const Coefficients<F64x8>& c, __m512d x, __m512d m) noexcept
{
    // Eight doubles narrowed to eight floats, lane order kept.
    return _mm512_cvtpd_ps (step<F64x8> (v, c, x, m).v);
}

TOVRA_STEP F64x8 statesOf (const VoiceFilter* const f[4], int k) noexcept
{
    // Lane 2v holds voice v's left channel and lane 2v + 1 its right, as in quadOf.
    return _mm512_set_pd (f[3]->state[1][k], f[3]->state[0][k], f[2]->state[1][k], f[2]->state[0][k],
                          f[1]->state[1][k], f[1]->state[0][k], f[0]->state[1][k], f[0]->state[0][k]);
}

TOVRA_STEP void storeStates (F64x8 lanes, VoiceFilter* const f[4], int k) noexcept
{
    // _mm512_store_pd needs a 64-byte-aligned destination.
    alignas (64) double d[8];
    _mm512_store_pd (d, lanes.v);
    for (int v = 0; v < 4; ++v)
    {
        f[v]->state[0][k] = d[2 * v];
        f[v]->state[1][k] = d[2 * v + 1];
    }
}

// Four samples from two streams, the first's in the low half: [a[0..3], b[0..3]].
TOVRA_STEP __m256 halvesOf (const float* a, const float* b) noexcept
{
    // a's four floats fill lanes 0 to 3 and b's fill lanes 4 to 7.
    return _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (a)), _mm_loadu_ps (b), 1);
}

// A 4 x 4 transpose within each half of four registers; it is its own inverse.
TOVRA_STEP void transposeHalves (__m256& r0, __m256& r1, __m256& r2, __m256& r3) noexcept
{
    // Unpack and shuffle work within each 128-bit half, so the two halves are transposed
    // independently of each other.
    const __m256 t0 = _mm256_unpacklo_ps (r0, r1), t1 = _mm256_unpacklo_ps (r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps (r0, r1), t3 = _mm256_unpackhi_ps (r2, r3);
    r0 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (1, 0, 1, 0));
    r1 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (3, 2, 3, 2));
    r2 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (1, 0, 1, 0));
    r3 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (3, 2, 3, 2));
}

TOVRA_STEP void storeHalves (__m256 v, float* a, float* b) noexcept
{
    _mm_storeu_ps (a, _mm256_castps256_ps128 (v));
    _mm_storeu_ps (b, _mm256_extractf128_ps (v, 1));
}
} // namespace

void processFourAvx512 (const VoiceFilter::Run runs[4], int count, int interval, const float* slopes) noexcept
{
    // An array of the four filters, so the state helpers can loop over them.
    VoiceFilter* const f[4] = { runs[0].filter, runs[1].filter, runs[2].filter, runs[3].filter };
    // All eight channels' states stay in these four registers until the end.
    Lanes<F64x8> v { statesOf (f, 0), statesOf (f, 1), statesOf (f, 2), statesOf (f, 3) };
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
        const Coefficients<F64x8> c = coefficientsOf (runs, j);
        // Clips the interval to count, as in the AVX form.
        const int end = count < off + interval ? count : off + interval;
        int i = off;
        // Blocks of four never cross an interval's end, so each block uses one coefficient set.
        for (; i + 4 <= end; i += 4)
        {
            // Voices 0 and 1 in the low half, 2 and 3 in the high; after the transpose, register k
            // holds sample i + k of all eight channels in lane order.
            __m256 x0 = halvesOf (l0 + i, l2 + i), x1 = halvesOf (r0 + i, r2 + i);
            __m256 x2 = halvesOf (l1 + i, l3 + i), x3 = halvesOf (r1 + i, r3 + i);
            // After this, x0's lanes are l0[i], r0[i], l1[i], r1[i], l2[i], r2[i], l3[i], r3[i].
            // This is the order of statesOf and quadOf.
            transposeHalves (x0, x1, x2, x3);
            // The four calls run in sample order, because each one updates `v` for the next.
            // Widened to doubles, stepped, then narrowed back into x0.
            x0 = stepLanes (v, c, _mm512_cvtps_pd (x0), _mm512_set1_pd ((double) slopes[i]));
            x1 = stepLanes (v, c, _mm512_cvtps_pd (x1), _mm512_set1_pd ((double) slopes[i + 1]));
            x2 = stepLanes (v, c, _mm512_cvtps_pd (x2), _mm512_set1_pd ((double) slopes[i + 2]));
            x3 = stepLanes (v, c, _mm512_cvtps_pd (x3), _mm512_set1_pd ((double) slopes[i + 3]));
            // The same transpose restores one stream's four samples per half before the stores.
            transposeHalves (x0, x1, x2, x3);
            storeHalves (x0, l0 + i, l2 + i);
            storeHalves (x1, r0 + i, r2 + i);
            storeHalves (x2, l1 + i, l3 + i);
            storeHalves (x3, r1 + i, r3 + i);
        }
        for (; i < end; ++i)
        {
            alignas (32) float a[8];
            // The tail builds the lanes directly, highest first, in the same order.
            const __m512d x = _mm512_set_pd (r3[i], l3[i], r2[i], l2[i], r1[i], l1[i], r0[i], l0[i]);
            _mm256_store_ps (a, stepLanes (v, c, x, _mm512_set1_pd ((double) slopes[i])));
            l0[i] = a[0], r0[i] = a[1], l1[i] = a[2], r1[i] = a[3];
            l2[i] = a[4], r2[i] = a[5], l3[i] = a[6], r3[i] = a[7];
        }
    }

    // States go back to the filters once, after every interval.
    storeStates (v.s1, f, 0);
    storeStates (v.s2, f, 1);
    storeStates (v.t1, f, 2);
    storeStates (v.t2, f, 3);
    // Leaves each filter's stage fields on its last set, as the scalar route does.
    keepLastSets (runs, count, interval);
}
} // namespace tovra::voiceFilter
#endif

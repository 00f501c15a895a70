// The voice filter's AVX kernel: four voices in two registers, each holding two voices' two channels.

#include "engine/voice/VoiceFilterKernels.h"
#include "engine/voice/VoiceFilterStep.h"

#if TOVRA_SIMD_X86
 #ifndef __AVX__
  #error "built without the AVX flags it needs"
 #endif

namespace tovra::voiceFilter
{
namespace
{
using simd::F64x4;

// [first left, first right, second left, second right].
TOVRA_STEP F64x4 pairOf (double first, double second) noexcept
{
    // _mm256_set_pd takes its lanes highest first. This puts `first` in lanes 0 and 1 and `second`
    // in lanes 2 and 3, one voice's coefficient repeated over its left and right lanes.
    return _mm256_set_pd (second, second, first, first);
}

// One register per coefficient for a pair of voices. It is rebuilt each interval because each
// voice may bring a new set there.
TOVRA_STEP Coefficients<F64x4> coefficientsOf (const VoiceFilter::Coefficients& first,
                                               const VoiceFilter::Coefficients& second) noexcept
{
    return { pairOf (first.one.a1, second.one.a1), pairOf (first.one.a2, second.one.a2),
             pairOf (first.one.a3, second.one.a3), pairOf (first.two.a1, second.two.a1),
             pairOf (first.two.a2, second.two.a2), pairOf (first.two.a3, second.two.a3) };
}

TOVRA_STEP __m128 stepLanes (Lanes<F64x4>& v, const Coefficients<F64x4>& c, __m256d x, __m256d m) noexcept
{
    // One sample through both stages on four lanes in doubles, narrowed to four floats in the same
    // lane order.
    return _mm256_cvtpd_ps (step<F64x4> (v, c, x, m).v);
}

// Integrator k of both channels of two filters, [first left, first right, second left, second right].
TOVRA_STEP F64x4 statesOf (const VoiceFilter& first, const VoiceFilter& second, int k) noexcept
{
    // Highest lane first again, so lane 0 is the first voice's left, matching pairOf.
    return _mm256_set_pd (second.state[1][k], second.state[0][k], first.state[1][k], first.state[0][k]);
}

TOVRA_STEP void storeStates (F64x4 lanes, VoiceFilter& first, VoiceFilter& second, int k) noexcept
{
    // _mm256_store_pd needs a 32-byte-aligned destination.
    alignas (32) double d[4];
    _mm256_store_pd (d, lanes.v);
    first.state[0][k] = d[0];
    first.state[1][k] = d[1];
    second.state[0][k] = d[2];
    second.state[1][k] = d[3];
}

TOVRA_STEP Lanes<F64x4> loadLanes (const VoiceFilter& first, const VoiceFilter& second) noexcept
{
    // k 0 to 3 are s1, s2, t1, t2, the per-channel layout of `state`.
    return { statesOf (first, second, 0), statesOf (first, second, 1), statesOf (first, second, 2), statesOf (first, second, 3) };
}

TOVRA_STEP void storeLanes (const Lanes<F64x4>& v, VoiceFilter& first, VoiceFilter& second) noexcept
{
    storeStates (v.s1, first, second, 0);
    storeStates (v.s2, first, second, 1);
    storeStates (v.t1, first, second, 2);
    storeStates (v.t2, first, second, 3);
}

// Four samples of four streams in, as four registers of one sample each: [s0[i], s1[i], s2[i], s3[i]].
TOVRA_STEP void gatherFour (const float* s0, const float* s1, const float* s2, const float* s3, __m128 out[4]) noexcept
{
    // Unaligned loads, since i can be any offset. After the transpose, out[k] holds sample k of
    // the four streams: called with l0, r0, l1, r1, this is the same lane order as pairOf and
    // statesOf.
    __m128 r0 = _mm_loadu_ps (s0), r1 = _mm_loadu_ps (s1), r2 = _mm_loadu_ps (s2), r3 = _mm_loadu_ps (s3);
    _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
    out[0] = r0, out[1] = r1, out[2] = r2, out[3] = r3;
}

TOVRA_STEP void scatterFour (__m128 in[4], float* s0, float* s1, float* s2, float* s3) noexcept
{
    // The same transpose turns per-sample registers back into per-stream ones before the stores.
    _MM_TRANSPOSE4_PS (in[0], in[1], in[2], in[3]);
    _mm_storeu_ps (s0, in[0]);
    _mm_storeu_ps (s1, in[1]);
    _mm_storeu_ps (s2, in[2]);
    _mm_storeu_ps (s3, in[3]);
}
} // namespace

void processFourAvx (const VoiceFilter::Run runs[4], int count, int interval, const float* slopes) noexcept
{
    auto& f0 = *runs[0].filter;
    auto& f1 = *runs[1].filter;
    auto& f2 = *runs[2].filter;
    auto& f3 = *runs[3].filter;
    // `low` holds voices 0 and 1, and `high` holds voices 2 and 3. The states stay in registers
    // across every interval and are written back once at the end.
    Lanes<F64x4> low = loadLanes (f0, f1), high = loadLanes (f2, f3);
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
        const Coefficients<F64x4> cLow = coefficientsOf (runs[0].sets[j], runs[1].sets[j]);
        const Coefficients<F64x4> cHigh = coefficientsOf (runs[2].sets[j], runs[3].sets[j]);
        // Clips the interval to count. With count 100 and interval 64, the second interval runs
        // from 64 to 100.
        const int end = count < off + interval ? count : off + interval;
        int i = off;
        // Blocks of four stop at the interval's end, so a coefficient change never falls inside a
        // block. An interval of 6 gives one block of four, and then two samples go through the
        // tail loop.
        for (; i + 4 <= end; i += 4)
        {
            __m128 inLow[4], inHigh[4], outLow[4], outHigh[4];
            gatherFour (l0 + i, r0 + i, l1 + i, r1 + i, inLow);
            gatherFour (l2 + i, r2 + i, l3 + i, r3 + i, inHigh);
            for (int k = 0; k < 4; ++k)
            {
                // Each sample's slope is broadcast to every lane of both voice pairs.
                const __m256d m = _mm256_set1_pd ((double) slopes[i + k]);
                // The four samples go in order, because each step updates the states the next one
                // reads.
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
            // The tail builds the lanes directly in the same order, highest first.
            _mm_store_ps (a, stepLanes (low, cLow, _mm256_set_pd (r1[i], l1[i], r0[i], l0[i]), m));
            _mm_store_ps (b, stepLanes (high, cHigh, _mm256_set_pd (r3[i], l3[i], r2[i], l2[i]), m));
            l0[i] = a[0], r0[i] = a[1], l1[i] = a[2], r1[i] = a[3];
            l2[i] = b[0], r2[i] = b[1], l3[i] = b[2], r3[i] = b[3];
        }
    }

    // Only the states are written back; the filters' coefficient fields are never touched in the
    // loop.
    storeLanes (low, f0, f1);
    storeLanes (high, f2, f3);
    // The kernel read coefficients straight from the sets, so this leaves each filter's stage
    // fields on its last set, as the scalar route does.
    keepLastSets (runs, count, interval);
}
} // namespace tovra::voiceFilter
#endif

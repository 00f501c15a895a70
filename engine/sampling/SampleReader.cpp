#include "engine/sampling/SampleReader.h"

#include "engine/Simd.h"

#include <algorithm>
#include <cmath>

namespace tovra
{
namespace
{
constexpr double fullLevelSemitones = 48.0; // no fade up to this distance from the root
constexpr double silentSemitones = 60.0;    // silent from here on
constexpr int maxLevel = zoneLevels - 1;
constexpr double maxLevelIncrement = 2.0;
constexpr double maxIncrement = 8.0;

// sum over m of (k[m] + w x d[m]) x data[m] for taps a multiple of 4: eight running sums, the
// last four taps added to the first four, then the halves added and summed (s0 + s2) + (s1 + s3).
// The SSE2 form below keeps the eight sums in two registers and gives the same values to the bit.
inline void dotProductScalar (const float* k, const float* d, float w, const float* left, const float* right,
                              int taps, float& outLeft, float& outRight) noexcept
{
    float l[8] = {}, r[8] = {};
    int m = 0;
    for (; m + 8 <= taps; m += 8)
        for (int j = 0; j < 8; ++j)
        {
            const float c = k[m + j] + w * d[m + j];
            l[j] += c * left[m + j];
            if (right != nullptr)
                r[j] += c * right[m + j];
        }
    for (int j = 0; m + j < taps; ++j)
    {
        const float c = k[m + j] + w * d[m + j];
        l[j] += c * left[m + j];
        if (right != nullptr)
            r[j] += c * right[m + j];
    }

    auto horizontal = [] (const float* v)
    {
        return ((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]));
    };
    outLeft = horizontal (l);
    outRight = right != nullptr ? horizontal (r) : outLeft;
}

#if TOVRA_SIMD_X86
inline void dotProductSse2 (const float* k, const float* d, float w, const float* left, const float* right,
                            int taps, float& outLeft, float& outRight) noexcept
{
    const __m128 weight = _mm_set1_ps (w);
    __m128 l0 = _mm_setzero_ps(), l1 = _mm_setzero_ps();
    __m128 r0 = _mm_setzero_ps(), r1 = _mm_setzero_ps();
    int m = 0;

    if (right != nullptr)
    {
        for (; m + 8 <= taps; m += 8)
        {
            const __m128 c0 = _mm_add_ps (_mm_loadu_ps (k + m), _mm_mul_ps (weight, _mm_loadu_ps (d + m)));
            const __m128 c1 = _mm_add_ps (_mm_loadu_ps (k + m + 4), _mm_mul_ps (weight, _mm_loadu_ps (d + m + 4)));
            l0 = _mm_add_ps (l0, _mm_mul_ps (c0, _mm_loadu_ps (left + m)));
            l1 = _mm_add_ps (l1, _mm_mul_ps (c1, _mm_loadu_ps (left + m + 4)));
            r0 = _mm_add_ps (r0, _mm_mul_ps (c0, _mm_loadu_ps (right + m)));
            r1 = _mm_add_ps (r1, _mm_mul_ps (c1, _mm_loadu_ps (right + m + 4)));
        }
        if (m < taps)
        {
            const __m128 c0 = _mm_add_ps (_mm_loadu_ps (k + m), _mm_mul_ps (weight, _mm_loadu_ps (d + m)));
            l0 = _mm_add_ps (l0, _mm_mul_ps (c0, _mm_loadu_ps (left + m)));
            r0 = _mm_add_ps (r0, _mm_mul_ps (c0, _mm_loadu_ps (right + m)));
        }
    }
    else
    {
        for (; m + 8 <= taps; m += 8)
        {
            const __m128 c0 = _mm_add_ps (_mm_loadu_ps (k + m), _mm_mul_ps (weight, _mm_loadu_ps (d + m)));
            const __m128 c1 = _mm_add_ps (_mm_loadu_ps (k + m + 4), _mm_mul_ps (weight, _mm_loadu_ps (d + m + 4)));
            l0 = _mm_add_ps (l0, _mm_mul_ps (c0, _mm_loadu_ps (left + m)));
            l1 = _mm_add_ps (l1, _mm_mul_ps (c1, _mm_loadu_ps (left + m + 4)));
        }
        if (m < taps)
        {
            const __m128 c0 = _mm_add_ps (_mm_loadu_ps (k + m), _mm_mul_ps (weight, _mm_loadu_ps (d + m)));
            l0 = _mm_add_ps (l0, _mm_mul_ps (c0, _mm_loadu_ps (left + m)));
        }
    }

    auto horizontal = [] (__m128 v)
    {
        const __m128 high = _mm_movehl_ps (v, v);
        const __m128 pair = _mm_add_ps (v, high);
        return _mm_cvtss_f32 (_mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1)));
    };

    outLeft = horizontal (_mm_add_ps (l0, l1));
    outRight = right != nullptr ? horizontal (_mm_add_ps (r0, r1)) : outLeft;
}
#endif

inline void dotProduct (const float* k, const float* d, float w, const float* left, const float* right,
                        int taps, float& outLeft, float& outRight) noexcept
{
#if TOVRA_SIMD_X86
    if (simd::activeLevel() >= simd::Level::sse2)
    {
        dotProductSse2 (k, d, w, left, right, taps, outLeft, outRight);
        return;
    }
#endif
    dotProductScalar (k, d, w, left, right, taps, outLeft, outRight);
}

#if TOVRA_SIMD_X86
// Eight taps per step in one 256-bit register. The same sums as dotProduct, to the bit: lanes 0-3
// of an accumulator are its first four-tap accumulator and lanes 4-7 its second, the final step
// of four adds to the first, and the halves are added before the same horizontal sum. No fused
// multiply-add, which would round differently.
TOVRA_TARGET_AVX_INLINE __m256 coefficients8 (const float* k, const float* d, __m256 w) noexcept
{
    return _mm256_add_ps (_mm256_loadu_ps (k), _mm256_mul_ps (w, _mm256_loadu_ps (d)));
}

TOVRA_TARGET_AVX_INLINE __m128 coefficients4 (const float* k, const float* d, __m256 w) noexcept
{
    return _mm_add_ps (_mm_loadu_ps (k), _mm_mul_ps (_mm256_castps256_ps128 (w), _mm_loadu_ps (d)));
}

TOVRA_TARGET_AVX_INLINE __m256 multiplyAdd (__m256 acc, __m256 c, const float* x) noexcept
{
    return _mm256_add_ps (acc, _mm256_mul_ps (c, _mm256_loadu_ps (x)));
}

TOVRA_TARGET_AVX_INLINE __m256 multiplyAdd4 (__m256 acc, __m128 c, const float* x) noexcept
{
    const __m128 low = _mm_add_ps (_mm256_castps256_ps128 (acc), _mm_mul_ps (c, _mm_loadu_ps (x)));
    return _mm256_insertf128_ps (acc, low, 0);
}

// What a table render reads from the reader, copied once, out of reach of the output's stores.
struct TableSource
{
    const float* kernels;
    const float* deltas;
    double phases;
    const float* dataLeft;
    const float* dataRight;
    float gain;
};

// The kernel row for a fraction: the table's phase below it and the weight of the next one.
struct KernelRow
{
    const float* k;
    const float* d;
    __m256 w;
};

TOVRA_TARGET_AVX_INLINE KernelRow kernelRow (const TableSource& source, double fraction, int taps) noexcept
{
    const double q = source.phases * fraction;
    const int i = static_cast<int> (q);
    return { source.kernels + i * taps, source.deltas + i * taps, _mm256_set1_ps (static_cast<float> (q - i)) };
}

// The interpolated coefficients of a row, kept for the frames that share its fraction.
TOVRA_TARGET_AVX_INLINE void keepCoefficients (const KernelRow& row, int taps, float* coefficients) noexcept
{
    const int eights = taps & ~7;
    for (int m = 0; m < eights; m += 8)
        _mm256_store_ps (coefficients + m, coefficients8 (row.k + m, row.d + m, row.w));
    if ((taps & 4) != 0)
        _mm_store_ps (coefficients + eights, coefficients4 (row.k + eights, row.d + eights, row.w));
}

// One frame's taps from kept coefficients, into an accumulator per channel.
template <bool stereo>
TOVRA_TARGET_AVX_INLINE void sumKeptTaps (const float* coefficients, const float* l, const float* r, int taps,
                                          __m256& accLeft, __m256& accRight) noexcept
{
    const int eights = taps & ~7;
    for (int m = 0; m < eights; m += 8)
    {
        const __m256 c = _mm256_load_ps (coefficients + m);
        accLeft = multiplyAdd (accLeft, c, l + m);
        if (stereo)
            accRight = multiplyAdd (accRight, c, r + m);
    }
    if ((taps & 4) != 0)
    {
        const __m128 c = _mm_load_ps (coefficients + eights);
        accLeft = multiplyAdd4 (accLeft, c, l + eights);
        if (stereo)
            accRight = multiplyAdd4 (accRight, c, r + eights);
    }
}

// One frame's taps, the coefficients interpolated on the way.
template <bool stereo>
TOVRA_TARGET_AVX_INLINE void sumTaps (const KernelRow& row, const float* l, const float* r, int taps,
                                      __m256& accLeft, __m256& accRight) noexcept
{
    const int eights = taps & ~7;
    for (int m = 0; m < eights; m += 8)
    {
        const __m256 c = coefficients8 (row.k + m, row.d + m, row.w);
        accLeft = multiplyAdd (accLeft, c, l + m);
        if (stereo)
            accRight = multiplyAdd (accRight, c, r + m);
    }
    if ((taps & 4) != 0)
    {
        const __m128 c = coefficients4 (row.k + eights, row.d + eights, row.w);
        accLeft = multiplyAdd4 (accLeft, c, l + eights);
        if (stereo)
            accRight = multiplyAdd4 (accRight, c, r + eights);
    }
}

// Both channels' horizontal sums, (v0 + v2) + (v1 + v3) of each half-sum, times the gain, stored.
TOVRA_TARGET_AVX_INLINE void finish (__m256 l, __m256 r, __m128 gain, float* left, float* right) noexcept
{
    const __m128 a = _mm_add_ps (_mm256_castps256_ps128 (l), _mm256_extractf128_ps (l, 1));
    const __m128 b = _mm_add_ps (_mm256_castps256_ps128 (r), _mm256_extractf128_ps (r, 1));
    const __m128 pairs = _mm_add_ps (_mm_movelh_ps (a, b), _mm_movehl_ps (b, a)); // a0+a2 a1+a3 b0+b2 b1+b3
    const __m128 sums = _mm_mul_ps (_mm_add_ps (pairs, _mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (2, 3, 0, 1))), gain);
    _mm_store_ss (left, sums);
    if (right != nullptr)
        _mm_store_ss (right, _mm_movehl_ps (sums, sums));
}

TOVRA_TARGET_AVX_INLINE float finishMono (__m256 l, float gain) noexcept
{
    const __m128 a = _mm_add_ps (_mm256_castps256_ps128 (l), _mm256_extractf128_ps (l, 1));
    const __m128 pair = _mm_add_ps (a, _mm_movehl_ps (a, a));
    return _mm_cvtss_f32 (_mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1))) * gain;
}

// Frame n of the output, from a stereo zone's two sums or a mono zone's one (given to both).
template <bool stereo>
TOVRA_TARGET_AVX_INLINE void writeFrame (__m256 accLeft, __m256 accRight, float gain, float* left, float* right, int n) noexcept
{
    if (stereo)
    {
        finish (accLeft, accRight, _mm_set1_ps (gain), left + n, right != nullptr ? right + n : nullptr);
    }
    else
    {
        const float v = finishMono (accLeft, gain);
        left[n] = v;
        if (right != nullptr)
            right[n] = v;
    }
}

// With a whole-number increment, a fraction that the step gives back unchanged stays so: each frame
// then only moves the position by the increment, until the loop wraps.
TOVRA_TARGET_AVX_INLINE bool standsStill (double increment, double fraction) noexcept
{
    const double s = increment + fraction;
    return s < increment + 1.0 && s - increment == fraction;
}

// Where a table render stands, moved on one output frame at a time as SampleReader::step moves it.
struct TableWalk
{
    double increment;
    int wholeFrames;
    bool wholeIncrement;
    int wrapFrom; // position + fraction >= wrapLimit needs position > wrapLimit - 1
    int position;
    double fraction;
    bool still;
};

TOVRA_TARGET_AVX_INLINE TableWalk startWalk (const SampleReader& reader) noexcept
{
    const bool wholeIncrement = reader.increment == static_cast<double> (static_cast<int> (reader.increment));
    return { reader.increment,
             static_cast<int> (reader.increment),
             wholeIncrement,
             static_cast<int> (std::floor (reader.wrapLimit - 1.0)) + 1,
             reader.position,
             reader.fraction,
             wholeIncrement && standsStill (reader.increment, reader.fraction) };
}

// The step of SampleReader::step with a shorter chain from one fraction to the next:
// s = increment + fraction lies in [whole, whole + 2), so floor (s) is whole or whole + 1 and both
// differences below are exact.
TOVRA_TARGET_AVX_INLINE void stepFraction (TableWalk& walk) noexcept
{
    const __m128d sum = _mm_add_sd (_mm_set1_pd (walk.increment), _mm_set1_pd (walk.fraction));
    const __m128d rest = _mm_sub_sd (sum, _mm_set1_pd (static_cast<double> (walk.wholeFrames)));
    const __m128d restLessOne = _mm_sub_sd (rest, _mm_set1_pd (1.0));
    const int below = _mm_movemask_pd (restLessOne) & 1; // rest < 1 (sign of rest - 1)
    walk.fraction = _mm_cvtsd_f64 (_mm_blendv_pd (restLessOne, rest, restLessOne));
    walk.position += walk.wholeFrames + 1 - below;

    if (walk.fraction >= 1.0) // only from a fraction already at 1, which a wrap's carry can leave
    {
        walk.position -= walk.wholeFrames + 1 - below;
        walk.fraction = _mm_cvtsd_f64 (sum) - std::floor (_mm_cvtsd_f64 (sum));
        walk.position += static_cast<int> (std::floor (_mm_cvtsd_f64 (sum)));
    }
    walk.still = walk.wholeIncrement && standsStill (walk.increment, walk.fraction);
}

// Past the wrap limit, back by whole loop lengths; only due once the position reaches wrapFrom.
TOVRA_TARGET_AVX_INLINE void wrapIfDue (TableWalk& walk, const SampleReader& reader) noexcept
{
    if (walk.position < walk.wrapFrom)
        return;

    while (walk.position + walk.fraction >= reader.wrapLimit)
    {
        walk.fraction -= reader.loopFraction;
        walk.position -= reader.loopWhole;
        if (walk.fraction < 0.0)
        {
            walk.fraction += 1.0;
            walk.position -= 1;
        }
    }
    walk.still = walk.wholeIncrement && standsStill (walk.increment, walk.fraction);
}

// One output frame on: by the increment, and back by the loop length past the wrap limit.
TOVRA_TARGET_AVX_INLINE void nextFrame (TableWalk& walk, const SampleReader& reader) noexcept
{
    if (walk.still)
        walk.position += walk.wholeFrames;
    else
        stepFraction (walk);
    wrapIfDue (walk, reader);
}

// Eight frames' sums at once, each accumulator reduced in the order of dotProduct: lane j plus
// lane j + 4, then (0 + 2) + (1 + 3). The sums come out in lane order F0 F2 F4 F6 F1 F3 F5 F7.
TOVRA_TARGET_AVX_INLINE __m256 reduceEight (__m256 f0, __m256 f1, __m256 f2, __m256 f3, __m256 f4, __m256 f5,
                                            __m256 f6, __m256 f7) noexcept
{
    const __m256 v01 = _mm256_add_ps (_mm256_permute2f128_ps (f0, f1, 0x20), _mm256_permute2f128_ps (f0, f1, 0x31));
    const __m256 v23 = _mm256_add_ps (_mm256_permute2f128_ps (f2, f3, 0x20), _mm256_permute2f128_ps (f2, f3, 0x31));
    const __m256 v45 = _mm256_add_ps (_mm256_permute2f128_ps (f4, f5, 0x20), _mm256_permute2f128_ps (f4, f5, 0x31));
    const __m256 v67 = _mm256_add_ps (_mm256_permute2f128_ps (f6, f7, 0x20), _mm256_permute2f128_ps (f6, f7, 0x31));
    // Per half: [e, o] of two frames, e = lanes 0 + 2, o = lanes 1 + 3.
    const __m256 r0123 = _mm256_add_ps (_mm256_shuffle_ps (v01, v23, _MM_SHUFFLE (1, 0, 1, 0)),
                                        _mm256_shuffle_ps (v01, v23, _MM_SHUFFLE (3, 2, 3, 2)));
    const __m256 r4567 = _mm256_add_ps (_mm256_shuffle_ps (v45, v67, _MM_SHUFFLE (1, 0, 1, 0)),
                                        _mm256_shuffle_ps (v45, v67, _MM_SHUFFLE (3, 2, 3, 2)));
    return _mm256_add_ps (_mm256_shuffle_ps (r0123, r4567, _MM_SHUFFLE (2, 0, 2, 0)),
                          _mm256_shuffle_ps (r0123, r4567, _MM_SHUFFLE (3, 1, 3, 1)));
}

// Where each frame of a piece reads: its first data frame, its kernel row and that row's weight.
struct FramePlan
{
    static constexpr int length = 64;
    static constexpr int batch = 8;
    int positions[length];
    int rows[length];
    float weights[length];
    alignas (32) double fractions[length];
};

// The frames a table render sums, `stride` entries apart: 1 in a reader's own plan, the lane
// count in a plan shared by several readers.
struct PlanView
{
    const int* positions;
    const int* rows;
    const float* weights;
    int stride;
};

TOVRA_TARGET_AVX_INLINE PlanView viewOf (const FramePlan& plan) noexcept
{
    return { plan.positions, plan.rows, plan.weights, 1 };
}

// Each walked frame's kernel row and weight from its fraction, four frames per step: the steps of
// the table lookup in readFrame, off the walk's chain.
TOVRA_TARGET_AVX_INLINE void planRows (FramePlan& plan, int from, int to, double phases, int taps) noexcept
{
    int n = from;
    const __m256d p = _mm256_set1_pd (phases);
    const __m128i t = _mm_set1_epi32 (taps);
    for (; n + 4 <= to; n += 4)
    {
        const __m256d q = _mm256_mul_pd (p, _mm256_loadu_pd (plan.fractions + n));
        const __m128i i = _mm256_cvttpd_epi32 (q);
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (plan.rows + n), _mm_mullo_epi32 (i, t));
        _mm_storeu_ps (plan.weights + n, _mm256_cvtpd_ps (_mm256_sub_pd (q, _mm256_cvtepi32_pd (i))));
    }
    for (; n < to; ++n)
    {
        const double q = phases * plan.fractions[n];
        const int i = static_cast<int> (q);
        plan.rows[n] = i * taps;
        plan.weights[n] = static_cast<float> (q - i);
    }
}

// The coefficients between a row and the next one: the next row minus this one is the delta
// table's entry to the bit (the same float subtraction made it), and the two rows lie side by
// side, so a frame reads one stretch of one table instead of two.
template <int taps>
TOVRA_TARGET_AVX_INLINE __m256 rowCoefficients8 (const float* k, __m256 w) noexcept
{
    const __m256 here = _mm256_loadu_ps (k);
    return _mm256_add_ps (here, _mm256_mul_ps (w, _mm256_sub_ps (_mm256_loadu_ps (k + taps), here)));
}

template <int taps>
TOVRA_TARGET_AVX_INLINE __m128 rowCoefficients4 (const float* k, __m256 w) noexcept
{
    const __m128 here = _mm_loadu_ps (k);
    return _mm_add_ps (here, _mm_mul_ps (_mm256_castps256_ps128 (w), _mm_sub_ps (_mm_loadu_ps (k + taps), here)));
}

// One frame's eight running sums per channel.
template <bool stereo, int taps>
TOVRA_TARGET_AVX_INLINE void frameSums (const float* k, __m256 w, const float* l, const float* r, __m256& accLeft,
                                        __m256& accRight) noexcept
{
    accLeft = _mm256_setzero_ps();
    accRight = _mm256_setzero_ps();
    for (int m = 0; m + 8 <= taps; m += 8)
    {
        const __m256 c = rowCoefficients8<taps> (k + m, w);
        accLeft = multiplyAdd (accLeft, c, l + m);
        if (stereo)
            accRight = multiplyAdd (accRight, c, r + m);
    }
    if ((taps & 4) != 0)
    {
        constexpr int e = taps & ~7;
        const __m128 c = rowCoefficients4<taps> (k + e, w);
        accLeft = multiplyAdd4 (accLeft, c, l + e);
        if (stereo)
            accRight = multiplyAdd4 (accRight, c, r + e);
    }
}

// Frames n to n + 7 of a plan: their sums are independent of each other, and eight (or four
// stereo ones) share one reduction.
template <bool stereo, int taps>
TOVRA_TARGET_AVX_INLINE void planned (const TableSource& source, const PlanView& plan, int f, __m256& accLeft,
                                      __m256& accRight) noexcept
{
    const int e = f * plan.stride;
    frameSums<stereo, taps> (source.kernels + plan.rows[e], _mm256_set1_ps (plan.weights[e]), source.dataLeft + plan.positions[e],
                             stereo ? source.dataRight + plan.positions[e] : nullptr, accLeft, accRight);
}

template <bool stereo, int taps>
TOVRA_TARGET_AVX void sumEight (const TableSource& source, const PlanView& plan, int n, float* left, float* right) noexcept
{
    const __m256 gain = _mm256_set1_ps (source.gain);
    if (stereo)
    {
        for (int half = n; half < n + 8; half += 4)
        {
            __m256 acc[8];
            for (int f = 0; f < 4; ++f)
                planned<stereo, taps> (source, plan, half + f, acc[2 * f], acc[2 * f + 1]);
            // Lanes L0 L1 L2 L3 R0 R1 R2 R3.
            const __m256 sums = _mm256_mul_ps (reduceEight (acc[0], acc[1], acc[2], acc[3], acc[4], acc[5], acc[6], acc[7]), gain);
            _mm_storeu_ps (left + half, _mm256_castps256_ps128 (sums));
            if (right != nullptr)
                _mm_storeu_ps (right + half, _mm256_extractf128_ps (sums, 1));
        }
    }
    else
    {
        __m256 acc[8], unused;
        for (int f = 0; f < 8; ++f)
            planned<stereo, taps> (source, plan, n + f, acc[f], unused);
        const __m256 sums = _mm256_mul_ps (reduceEight (acc[0], acc[4], acc[1], acc[5], acc[2], acc[6], acc[3], acc[7]), gain);
        _mm256_storeu_ps (left + n, sums);
        if (right != nullptr)
            _mm256_storeu_ps (right + n, sums);
    }
}

// Frames from to to - 1 of a plan, one at a time: the ends that don't fill eight.
template <bool stereo, int taps>
TOVRA_TARGET_AVX void sumSingles (const TableSource& source, const PlanView& plan, int from, int to, float* left,
                                  float* right) noexcept
{
    for (int n = from; n < to; ++n)
    {
        __m256 accLeft, accRight;
        planned<stereo, taps> (source, plan, n, accLeft, accRight);
        writeFrame<stereo> (accLeft, accRight, source.gain, left, right, n);
    }
}

// Halves added: the eight running sums that the narrower form's reductions take.
TOVRA_TARGET_AVX512_INLINE __m256 foldHalves (__m512 v) noexcept
{
    return _mm256_add_ps (_mm512_castps512_ps256 (v), _mm256_castpd_ps (_mm512_extractf64x4_pd (_mm512_castps_pd (v), 1)));
}

// One frame's sums, sixteen taps per step in one 512-bit register, the coefficients and the sums
// fused: fewer roundings than dotProduct's, in another order, so within a bound of the scalar
// twin rather than to the bit. The rows are read as frameSums reads them, this one and the next,
// so that a frame touches one stretch of the table. A kernel length that is not a multiple of 16
// ends with a masked step, which reads nothing past it.
template <bool stereo, int taps>
TOVRA_TARGET_AVX512_INLINE void frameSumsWide (const float* k, __m512 w, const float* l,
                                               const float* r, __m256& sumLeft, __m256& sumRight) noexcept
{
    __m512 accLeft = _mm512_setzero_ps(), accRight = _mm512_setzero_ps();
    constexpr int sixteens = taps & ~15;
    for (int m = 0; m < sixteens; m += 16)
    {
        const __m512 here = _mm512_loadu_ps (k + m);
        const __m512 c = _mm512_fmadd_ps (w, _mm512_sub_ps (_mm512_loadu_ps (k + m + taps), here), here);
        accLeft = _mm512_fmadd_ps (c, _mm512_loadu_ps (l + m), accLeft);
        if (stereo)
            accRight = _mm512_fmadd_ps (c, _mm512_loadu_ps (r + m), accRight);
    }
    if constexpr (taps != sixteens)
    {
        constexpr auto mask = static_cast<__mmask16> ((1u << (taps - sixteens)) - 1u);
        const __m512 here = _mm512_maskz_loadu_ps (mask, k + sixteens);
        const __m512 c = _mm512_fmadd_ps (w, _mm512_sub_ps (_mm512_maskz_loadu_ps (mask, k + sixteens + taps), here), here);
        accLeft = _mm512_fmadd_ps (c, _mm512_maskz_loadu_ps (mask, l + sixteens), accLeft);
        if (stereo)
            accRight = _mm512_fmadd_ps (c, _mm512_maskz_loadu_ps (mask, r + sixteens), accRight);
    }
    sumLeft = foldHalves (accLeft);
    sumRight = stereo ? foldHalves (accRight) : _mm256_setzero_ps();
}

template <bool stereo, int taps>
TOVRA_TARGET_AVX512_INLINE void plannedWide (const TableSource& source, const PlanView& plan, int f, __m256& accLeft,
                                             __m256& accRight) noexcept
{
    const int e = f * plan.stride;
    frameSumsWide<stereo, taps> (source.kernels + plan.rows[e], _mm512_set1_ps (plan.weights[e]),
                                 source.dataLeft + plan.positions[e], stereo ? source.dataRight + plan.positions[e] : nullptr,
                                 accLeft, accRight);
}

// sumEight and sumSingles with the wide frame sums.
template <bool stereo, int taps>
TOVRA_TARGET_AVX512 void sumEightWide (const TableSource& source, const PlanView& plan, int n, float* left, float* right) noexcept
{
    const __m256 gain = _mm256_set1_ps (source.gain);
    if (stereo)
    {
        for (int half = n; half < n + 8; half += 4)
        {
            __m256 acc[8];
            for (int f = 0; f < 4; ++f)
                plannedWide<stereo, taps> (source, plan, half + f, acc[2 * f], acc[2 * f + 1]);
            const __m256 sums = _mm256_mul_ps (reduceEight (acc[0], acc[1], acc[2], acc[3], acc[4], acc[5], acc[6], acc[7]), gain);
            _mm_storeu_ps (left + half, _mm256_castps256_ps128 (sums));
            if (right != nullptr)
                _mm_storeu_ps (right + half, _mm256_extractf128_ps (sums, 1));
        }
    }
    else
    {
        __m256 acc[8], unused;
        for (int f = 0; f < 8; ++f)
            plannedWide<stereo, taps> (source, plan, n + f, acc[f], unused);
        const __m256 sums = _mm256_mul_ps (reduceEight (acc[0], acc[4], acc[1], acc[5], acc[2], acc[6], acc[3], acc[7]), gain);
        _mm256_storeu_ps (left + n, sums);
        if (right != nullptr)
            _mm256_storeu_ps (right + n, sums);
    }
}

template <bool stereo, int taps>
TOVRA_TARGET_AVX512 void sumSinglesWide (const TableSource& source, const PlanView& plan, int from, int to, float* left,
                                         float* right) noexcept
{
    for (int n = from; n < to; ++n)
    {
        __m256 accLeft, accRight;
        plannedWide<stereo, taps> (source, plan, n, accLeft, accRight);
        writeFrame<stereo> (accLeft, accRight, source.gain, left, right, n);
    }
}

struct MovingSums
{
    void (*eight) (const TableSource&, const PlanView&, int, float*, float*) noexcept;
    void (*singles) (const TableSource&, const PlanView&, int, int, float*, float*) noexcept;
};

template <bool stereo>
MovingSums movingSumsWithTaps (int taps) noexcept
{
    switch (taps)
    {
        case 32: return { sumEight<stereo, 32>, sumSingles<stereo, 32> };
        case 36: return { sumEight<stereo, 36>, sumSingles<stereo, 36> };
        case 40: return { sumEight<stereo, 40>, sumSingles<stereo, 40> };
        case 44: return { sumEight<stereo, 44>, sumSingles<stereo, 44> };
        case 48: return { sumEight<stereo, 48>, sumSingles<stereo, 48> };
        case 52: return { sumEight<stereo, 52>, sumSingles<stereo, 52> };
        case 56: return { sumEight<stereo, 56>, sumSingles<stereo, 56> };
        case 60: return { sumEight<stereo, 60>, sumSingles<stereo, 60> };
        case 64: return { sumEight<stereo, 64>, sumSingles<stereo, 64> };
        default: return { nullptr, nullptr };
    }
}

template <bool stereo>
MovingSums wideMovingSumsWithTaps (int taps) noexcept
{
    switch (taps)
    {
        case 32: return { sumEightWide<stereo, 32>, sumSinglesWide<stereo, 32> };
        case 36: return { sumEightWide<stereo, 36>, sumSinglesWide<stereo, 36> };
        case 40: return { sumEightWide<stereo, 40>, sumSinglesWide<stereo, 40> };
        case 44: return { sumEightWide<stereo, 44>, sumSinglesWide<stereo, 44> };
        case 48: return { sumEightWide<stereo, 48>, sumSinglesWide<stereo, 48> };
        case 52: return { sumEightWide<stereo, 52>, sumSinglesWide<stereo, 52> };
        case 56: return { sumEightWide<stereo, 56>, sumSinglesWide<stereo, 56> };
        case 60: return { sumEightWide<stereo, 60>, sumSinglesWide<stereo, 60> };
        case 64: return { sumEightWide<stereo, 64>, sumSinglesWide<stereo, 64> };
        default: return { nullptr, nullptr };
    }
}

// The walk of a table reader whose fraction moves on every frame, as SampleReader::step moves it.
// The step keeps nothing else on the fraction's chain: the sum, both differences side by side
// (with both exact, sum - (whole + 1) is rest - 1 to the bit), the pick. The rare cases, a fraction
// at 1 that a wrap's carry left and a wrap, leave the fast step.
class MovingWalk
{
public:
    TOVRA_TARGET_AVX_INLINE explicit MovingWalk (const SampleReader& r) noexcept
        : reader (r),
          walk (startWalk (r)),
          increment (_mm_set_sd (walk.increment)),
          whole (_mm_set_sd (static_cast<double> (walk.wholeFrames))),
          wholePlusOne (_mm_set_sd (static_cast<double> (walk.wholeFrames) + 1.0)),
          fraction (_mm_set_sd (walk.fraction)),
          position (walk.position)
    {
    }

    // Plans frame n, then moves on one frame.
    TOVRA_TARGET_AVX_INLINE void step (FramePlan& plan, int n) noexcept
    {
        plan.positions[n] = position;
        _mm_store_sd (plan.fractions + n, fraction);

        const __m128d sum = _mm_add_sd (increment, fraction);
        const __m128d rest = _mm_sub_sd (sum, whole);
        const __m128d restLessOne = _mm_sub_sd (sum, wholePlusOne);
        const int frames = walk.wholeFrames + 1 - (_mm_movemask_pd (restLessOne) & 1);
        fraction = _mm_blendv_pd (restLessOne, rest, restLessOne);
        position += frames;
        if (__builtin_expect (_mm_comige_sd (fraction, _mm_set_sd (1.0)) || position >= walk.wrapFrom, 0))
            rareStep (_mm_cvtsd_f64 (sum), frames);
    }

    TOVRA_TARGET_AVX_INLINE void finish (SampleReader& r) const noexcept
    {
        r.position = position;
        r.fraction = _mm_cvtsd_f64 (fraction);
    }

private:
    TOVRA_TARGET_AVX_INLINE void rareStep (double sum, int frames) noexcept
    {
        walk.position = position;
        walk.fraction = _mm_cvtsd_f64 (fraction);
        if (walk.fraction >= 1.0)
        {
            walk.position += static_cast<int> (std::floor (sum)) - frames;
            walk.fraction = sum - std::floor (sum);
        }
        wrapIfDue (walk, reader);
        position = walk.position;
        fraction = _mm_set_sd (walk.fraction);
    }

    const SampleReader& reader;
    TableWalk walk;
    const __m128d increment, whole, wholePlusOne;
    __m128d fraction;
    int position;
};

TableSource sourceOf (const SampleReader& r) noexcept
{
    return { r.kernelTable, r.deltaTable, r.phases, r.dataLeft, r.dataRight, r.gain };
}

// One moving reader: the next eight frames are walked while the last eight are summed, so the
// walk's chain of dependent steps runs alongside the sums' independent work.
TOVRA_TARGET_AVX void renderMovingAvx (SampleReader& reader, const MovingSums& sums, float* left, float* right, int count) noexcept
{
    const TableSource source = sourceOf (reader);
    MovingWalk walk (reader);
    FramePlan plan;

    for (int done = 0; done < count;)
    {
        const int piece = std::min (FramePlan::length, count - done);
        float* outLeft = left + done;
        float* outRight = right != nullptr ? right + done : nullptr;
        int n = 0;
        for (int f = 0; f < std::min (FramePlan::batch, piece); ++f)
            walk.step (plan, f);
        planRows (plan, 0, std::min (FramePlan::batch, piece), reader.phases, reader.taps);
        for (; n + FramePlan::batch <= piece; n += FramePlan::batch)
        {
            const int next = std::min (n + 2 * FramePlan::batch, piece);
            for (int f = n + FramePlan::batch; f < next; ++f)
                walk.step (plan, f);
            planRows (plan, n + FramePlan::batch, next, reader.phases, reader.taps);
            sums.eight (source, viewOf (plan), n, outLeft, outRight);
        }
        sums.singles (source, viewOf (plan), n, piece, outLeft, outRight);
        done += piece;
    }
    walk.finish (reader);
}

// Two moving readers in step: their walks, each a chain of dependent steps, interleave, and both
// run alongside the sums.
TOVRA_TARGET_AVX void renderMovingPairAvx (SampleReader& a, const MovingSums& sumsA, float* aLeft, float* aRight,
                                           SampleReader& b, const MovingSums& sumsB, float* bLeft, float* bRight,
                                           int count) noexcept
{
    const TableSource sourceA = sourceOf (a), sourceB = sourceOf (b);
    MovingWalk walkA (a), walkB (b);
    FramePlan planA, planB;

    for (int done = 0; done < count;)
    {
        const int piece = std::min (FramePlan::length, count - done);
        int n = 0;
        const int first = std::min (FramePlan::batch, piece);
        for (int f = 0; f < first; ++f)
        {
            walkA.step (planA, f);
            walkB.step (planB, f);
        }
        planRows (planA, 0, first, a.phases, a.taps);
        planRows (planB, 0, first, b.phases, b.taps);
        for (; n + FramePlan::batch <= piece; n += FramePlan::batch)
        {
            const int next = std::min (n + 2 * FramePlan::batch, piece);
            for (int f = n + FramePlan::batch; f < next; ++f)
            {
                walkA.step (planA, f);
                walkB.step (planB, f);
            }
            planRows (planA, n + FramePlan::batch, next, a.phases, a.taps);
            planRows (planB, n + FramePlan::batch, next, b.phases, b.taps);
            sumsA.eight (sourceA, viewOf (planA), n, aLeft + done, aRight != nullptr ? aRight + done : nullptr);
            sumsB.eight (sourceB, viewOf (planB), n, bLeft + done, bRight != nullptr ? bRight + done : nullptr);
        }
        sumsA.singles (sourceA, viewOf (planA), n, piece, aLeft + done, aRight != nullptr ? aRight + done : nullptr);
        sumsB.singles (sourceB, viewOf (planB), n, piece, bLeft + done, bRight != nullptr ? bRight + done : nullptr);
        done += piece;
    }
    walkA.finish (a);
    walkB.finish (b);
}

// Up to eight readers' walks side by side in the lanes of registers, each lane stepped as
// MovingWalk::step steps its reader, to the bit: the same sums and differences, the position kept
// as a double (exact), and the rare steps (a fraction at 1, a wrap) taken lane by lane as rareStep
// takes them. Lanes without a reader walk a stand-in that never wraps. What follows is shared by the
// AVX form (two registers of four lanes) and the AVX-512 one (one register of eight).
struct LaneValues
{
    enum { increment, whole, wholePlusOne, fraction, position, wrapFrom, phases, count };
    alignas (64) double values[count][WalkPlan::lanes];
    alignas (32) int taps[WalkPlan::lanes];

    TOVRA_TARGET_AVX explicit LaneValues (SampleReader* const* lanes) noexcept
    {
        for (int l = 0; l < WalkPlan::lanes; ++l)
        {
            if (lanes[l] != nullptr)
            {
                const TableWalk w = startWalk (*lanes[l]);
                const double laneValues[count] = { w.increment, (double) w.wholeFrames, (double) w.wholeFrames + 1.0, w.fraction,
                                                   (double) w.position, (double) w.wrapFrom, lanes[l]->phases };
                for (int k = 0; k < count; ++k)
                    values[k][l] = laneValues[k];
                taps[l] = lanes[l]->taps;
            }
            else
            {
                const double standIn[count] = { 0.5, 0.0, 1.0, 0.0, 0.0, 1.0e18, 1.0 };
                for (int k = 0; k < count; ++k)
                    values[k][l] = standIn[k];
                taps[l] = 0;
            }
        }
    }
};

// The rare steps of the lanes in `due`, from each lane's position and fraction after the fast
// step, and that step's sum and whole frames.
TOVRA_TARGET_AVX void rareLaneSteps (SampleReader* const* lanes, int due, double* positions, double* fractions, const double* sums,
                    const double* wholes) noexcept
{
    for (int l = 0; l < WalkPlan::lanes; ++l)
    {
        if ((due & (1 << l)) == 0 || lanes[l] == nullptr)
            continue;
        const auto& reader = *lanes[l];
        TableWalk walk = startWalk (reader);
        walk.position = static_cast<int> (positions[l]);
        walk.fraction = fractions[l];
        if (walk.fraction >= 1.0)
        {
            // The frames this step moved: whole, or whole + 1 when the sum reached it.
            const int frames = static_cast<int> (wholes[l]) + (sums[l] - (wholes[l] + 1.0) < 0.0 ? 0 : 1);
            walk.position += static_cast<int> (std::floor (sums[l])) - frames;
            walk.fraction = sums[l] - std::floor (sums[l]);
        }
        wrapIfDue (walk, reader);
        positions[l] = walk.position;
        fractions[l] = walk.fraction;
    }
}

// Every lane's reader where its walk ended.
TOVRA_TARGET_AVX void finishLanes (SampleReader* const* lanes, const double* positions, const double* fractions) noexcept
{
    for (int l = 0; l < WalkPlan::lanes; ++l)
        if (lanes[l] != nullptr)
        {
            lanes[l]->position = static_cast<int> (positions[l]);
            lanes[l]->fraction = fractions[l];
        }
}

TOVRA_TARGET_AVX void planWalksAvx (SampleReader* const* lanes, int frames, WalkPlan& plan) noexcept
{
    LaneValues start (lanes);
    __m256d increment[2], whole[2], wholePlusOne[2], fraction[2], position[2], wrapFrom[2], phases[2], sum[2];
    __m128i taps[2];
    for (int h = 0; h < 2; ++h)
    {
        increment[h] = _mm256_load_pd (start.values[LaneValues::increment] + 4 * h);
        whole[h] = _mm256_load_pd (start.values[LaneValues::whole] + 4 * h);
        wholePlusOne[h] = _mm256_load_pd (start.values[LaneValues::wholePlusOne] + 4 * h);
        fraction[h] = _mm256_load_pd (start.values[LaneValues::fraction] + 4 * h);
        position[h] = _mm256_load_pd (start.values[LaneValues::position] + 4 * h);
        wrapFrom[h] = _mm256_load_pd (start.values[LaneValues::wrapFrom] + 4 * h);
        phases[h] = _mm256_load_pd (start.values[LaneValues::phases] + 4 * h);
        taps[h] = _mm_load_si128 (reinterpret_cast<const __m128i*> (start.taps + 4 * h));
    }

    alignas (32) double p[WalkPlan::lanes], fr[WalkPlan::lanes], s[WalkPlan::lanes], wh[WalkPlan::lanes];
    const __m256d one = _mm256_set1_pd (1.0);
    for (int f = 0; f < frames; ++f)
    {
        int rare = 0;
        for (int h = 0; h < 2; ++h)
        {
            // Frame f's plan, as planRows makes it from the walked fraction.
            const int e = f * WalkPlan::lanes + 4 * h;
            const __m256d q = _mm256_mul_pd (phases[h], fraction[h]);
            const __m128i i = _mm256_cvttpd_epi32 (q);
            _mm_store_si128 (reinterpret_cast<__m128i*> (plan.rows + e), _mm_mullo_epi32 (i, taps[h]));
            _mm_store_ps (plan.weights + e, _mm256_cvtpd_ps (_mm256_sub_pd (q, _mm256_cvtepi32_pd (i))));
            _mm_store_si128 (reinterpret_cast<__m128i*> (plan.positions + e), _mm256_cvttpd_epi32 (position[h]));

            sum[h] = _mm256_add_pd (increment[h], fraction[h]);
            const __m256d rest = _mm256_sub_pd (sum[h], whole[h]);
            const __m256d restLessOne = _mm256_sub_pd (sum[h], wholePlusOne[h]);
            // The pick by a compare and masks (GCC turns a blend on the sign into branches per lane).
            // The sum below whole + 1 is the difference below 0, compared beside the subtraction
            // rather than after it: a shorter chain from one fraction to the next.
            const __m256d below = _mm256_cmp_pd (sum[h], wholePlusOne[h], _CMP_LT_OQ);
            fraction[h] = _mm256_or_pd (_mm256_and_pd (below, rest), _mm256_andnot_pd (below, restLessOne));
            position[h] = _mm256_add_pd (position[h], _mm256_or_pd (_mm256_and_pd (below, whole[h]),
                                                                    _mm256_andnot_pd (below, wholePlusOne[h])));
            const __m256d due = _mm256_or_pd (_mm256_cmp_pd (fraction[h], one, _CMP_GE_OQ),
                                              _mm256_cmp_pd (position[h], wrapFrom[h], _CMP_GE_OQ));
            rare |= _mm256_movemask_pd (due) << (4 * h);
        }
        if (__builtin_expect (rare != 0, 0))
        {
            for (int h = 0; h < 2; ++h)
            {
                _mm256_store_pd (p + 4 * h, position[h]);
                _mm256_store_pd (fr + 4 * h, fraction[h]);
                _mm256_store_pd (s + 4 * h, sum[h]);
                _mm256_store_pd (wh + 4 * h, whole[h]);
            }
            rareLaneSteps (lanes, rare, p, fr, s, wh);
            for (int h = 0; h < 2; ++h)
            {
                position[h] = _mm256_load_pd (p + 4 * h);
                fraction[h] = _mm256_load_pd (fr + 4 * h);
            }
        }
    }
    for (int h = 0; h < 2; ++h)
    {
        _mm256_store_pd (p + 4 * h, position[h]);
        _mm256_store_pd (fr + 4 * h, fraction[h]);
    }
    finishLanes (lanes, p, fr);
}

// The same walk with all eight lanes in one register, the picks by mask.
TOVRA_TARGET_AVX512 void planWalksWide (SampleReader* const* lanes, int frames, WalkPlan& plan) noexcept
{
    LaneValues start (lanes);
    const __m512d increment = _mm512_load_pd (start.values[LaneValues::increment]);
    const __m512d whole = _mm512_load_pd (start.values[LaneValues::whole]);
    const __m512d wholePlusOne = _mm512_load_pd (start.values[LaneValues::wholePlusOne]);
    __m512d fraction = _mm512_load_pd (start.values[LaneValues::fraction]);
    __m512d position = _mm512_load_pd (start.values[LaneValues::position]);
    const __m512d wrapFrom = _mm512_load_pd (start.values[LaneValues::wrapFrom]);
    const __m512d phases = _mm512_load_pd (start.values[LaneValues::phases]);
    const __m256i taps = _mm256_load_si256 (reinterpret_cast<const __m256i*> (start.taps));
    const __m512d one = _mm512_set1_pd (1.0);

    alignas (64) double p[WalkPlan::lanes], fr[WalkPlan::lanes], s[WalkPlan::lanes], wh[WalkPlan::lanes];
    for (int f = 0; f < frames; ++f)
    {
        const int e = f * WalkPlan::lanes;
        const __m512d q = _mm512_mul_pd (phases, fraction);
        const __m256i i = _mm512_cvttpd_epi32 (q);
        _mm256_store_si256 (reinterpret_cast<__m256i*> (plan.rows + e), _mm256_mullo_epi32 (i, taps));
        _mm256_store_ps (plan.weights + e, _mm512_cvtpd_ps (_mm512_sub_pd (q, _mm512_cvtepi32_pd (i))));
        _mm256_store_si256 (reinterpret_cast<__m256i*> (plan.positions + e), _mm512_cvttpd_epi32 (position));

        const __m512d sum = _mm512_add_pd (increment, fraction);
        const __m512d restLessOne = _mm512_sub_pd (sum, wholePlusOne);
        const __mmask8 below = _mm512_cmp_pd_mask (sum, wholePlusOne, _CMP_LT_OQ);
        fraction = _mm512_mask_blend_pd (below, restLessOne, _mm512_sub_pd (sum, whole));
        position = _mm512_add_pd (position, _mm512_mask_blend_pd (below, wholePlusOne, whole));
        const int rare = _mm512_cmp_pd_mask (fraction, one, _CMP_GE_OQ) | _mm512_cmp_pd_mask (position, wrapFrom, _CMP_GE_OQ);
        if (__builtin_expect (rare != 0, 0))
        {
            _mm512_store_pd (p, position);
            _mm512_store_pd (fr, fraction);
            _mm512_store_pd (s, sum);
            _mm512_store_pd (wh, whole);
            rareLaneSteps (lanes, rare, p, fr, s, wh);
            position = _mm512_load_pd (p);
            fraction = _mm512_load_pd (fr);
        }
    }
    _mm512_store_pd (p, position);
    _mm512_store_pd (fr, fraction);
    finishLanes (lanes, p, fr);
}

// A planned reader's frames: only the sums are left.
TOVRA_TARGET_AVX void renderPlannedAvx (const SampleReader& reader, const MovingSums& sums, float* left, float* right,
                                        int count) noexcept
{
    const TableSource source = sourceOf (reader);
    const PlanView view { reader.plan->positions + reader.planLane, reader.plan->rows + reader.planLane,
                          reader.plan->weights + reader.planLane, WalkPlan::lanes };
    int n = 0;
    for (; n + 8 <= count; n += 8)
        sums.eight (source, view, n, left, right);
    sums.singles (source, view, n, count, left, right);
}

// The moving sums for a reader that takes them: a table (not per frame), a fraction that moves,
// the AVX level; the wide, fused ones at AVX-512.
MovingSums movingSumsFor (const SampleReader& r) noexcept
{
    if (r.perFrame || r.increment == static_cast<double> (static_cast<int> (r.increment))
        || simd::activeLevel() < simd::Level::avx)
        return { nullptr, nullptr };
    if (simd::activeLevel() >= simd::Level::avx512)
        return r.dataRight != nullptr ? wideMovingSumsWithTaps<true> (r.taps) : wideMovingSumsWithTaps<false> (r.taps);
    return r.dataRight != nullptr ? movingSumsWithTaps<true> (r.taps) : movingSumsWithTaps<false> (r.taps);
}

// Table kernels, stereo or mono data. fixedTaps: the kernel length, so that the loops unroll (0:
// taken from the reader).
template <bool stereo, int fixedTaps>
TOVRA_TARGET_AVX void renderTableAvx (SampleReader& reader, float* left, float* right, int count) noexcept
{
    const int taps = fixedTaps != 0 ? fixedTaps : reader.taps;
    const TableSource source { reader.kernelTable, reader.deltaTable, reader.phases,
                               reader.dataLeft,    reader.dataRight,  reader.gain };
    TableWalk walk = startWalk (reader);

    if (walk.wholeIncrement)
    {
        // The fraction only changes at loop wraps, so the interpolated coefficients are kept.
        alignas (32) float coefficients[maxKernelTaps + 8];
        double coefficientFraction = -1.0; // none worked out yet

        for (int n = 0; n < count; ++n)
        {
            if (walk.fraction != coefficientFraction)
            {
                keepCoefficients (kernelRow (source, walk.fraction, taps), taps, coefficients);
                coefficientFraction = walk.fraction;
            }
            __m256 accLeft = _mm256_setzero_ps(), accRight = _mm256_setzero_ps();
            sumKeptTaps<stereo> (coefficients, source.dataLeft + walk.position,
                                 stereo ? source.dataRight + walk.position : nullptr, taps, accLeft, accRight);
            writeFrame<stereo> (accLeft, accRight, source.gain, left, right, n);
            nextFrame (walk, reader);
        }
    }
    else
    {
        for (int n = 0; n < count; ++n)
        {
            __m256 accLeft = _mm256_setzero_ps(), accRight = _mm256_setzero_ps();
            sumTaps<stereo> (kernelRow (source, walk.fraction, taps), source.dataLeft + walk.position,
                             stereo ? source.dataRight + walk.position : nullptr, taps, accLeft, accRight);
            writeFrame<stereo> (accLeft, accRight, source.gain, left, right, n);
            nextFrame (walk, reader);
        }
    }

    reader.position = walk.position;
    reader.fraction = walk.fraction;
}

template <bool stereo>
void renderTableAvxWithTaps (SampleReader& reader, float* left, float* right, int count) noexcept
{
    switch (reader.taps)
    {
        case 32: renderTableAvx<stereo, 32> (reader, left, right, count); break;
        case 36: renderTableAvx<stereo, 36> (reader, left, right, count); break;
        case 40: renderTableAvx<stereo, 40> (reader, left, right, count); break;
        case 44: renderTableAvx<stereo, 44> (reader, left, right, count); break;
        case 48: renderTableAvx<stereo, 48> (reader, left, right, count); break;
        case 52: renderTableAvx<stereo, 52> (reader, left, right, count); break;
        case 56: renderTableAvx<stereo, 56> (reader, left, right, count); break;
        case 60: renderTableAvx<stereo, 60> (reader, left, right, count); break;
        case 64: renderTableAvx<stereo, 64> (reader, left, right, count); break;
        default: renderTableAvx<stereo, 0> (reader, left, right, count); break;
    }
}

void renderTableAvx (SampleReader& reader, float* left, float* right, int count) noexcept
{
    if (reader.dataRight != nullptr)
        renderTableAvxWithTaps<true> (reader, left, right, count);
    else
        renderTableAvxWithTaps<false> (reader, left, right, count);
}
#endif
} // namespace

bool SampleReader::start (const Zone* newZone, double note, double outputRate, juce::int64 startFrame) noexcept
{
    deactivate();

    if (newZone == nullptr || ! newZone->hasAudio())
        return false;

    double inc = newZone->playbackIncrement (note, outputRate);
    if (! (inc > 0.0) || ! std::isfinite (inc))
        return false;

    const double distance = std::abs (note - newZone->values.rootNote + newZone->values.fineTuneCents / 100.0);
    double fade = 1.0;

    if (distance >= silentSemitones)
        return false;

    if (distance > fullLevelSemitones)
    {
        fade = (1.0 + std::cos (juce::MathConstants<double>::pi * (distance - fullLevelSemitones) / (silentSemitones - fullLevelSemitones))) / 2.0;
        if (fade <= 0.0)
            return false;
    }

    int newLevel = 0;
    while (inc > maxLevelIncrement && newLevel < maxLevel)
    {
        inc *= 0.5;
        ++newLevel;
    }
    inc = juce::jmin (inc, maxIncrement);

    taps = kernelTaps (inc);
    levelFade = static_cast<float> (fade);
    gain = fade == 1.0 ? newZone->gain : static_cast<float> (newZone->gain * fade);

    if (inc > 1.0)
    {
        bandwidthRatio = juce::jmin (inc, 2.0);
        // The stretched kernel sums to about the ratio.
        gain = static_cast<float> (newZone->gain * fade / bandwidthRatio);

        const auto& cache = newZone->kernelCache;
        const KernelCache::Entry* entry = cache.sampleRate == outputRate ? cache.find (bandwidthRatio, taps) : nullptr;

        if (entry != nullptr)
        {
            kernelTable = entry->kernels.data();
            deltaTable = entry->deltas.data();
            phases = KernelCache::phases;
            perFrame = false;
        }
        else
        {
            kernelTable = nullptr;
            deltaTable = nullptr;
            phases = 0.0;
            perFrame = true;
        }
    }
    else
    {
        const auto& table = sincTable();
        kernelTable = table.kernels;
        deltaTable = table.deltas;
        phases = sincPhases;
        perFrame = false;
        bandwidthRatio = 1.0;
        taps = sincTaps;
    }

    const auto& lv = newZone->levels[newLevel];
    const int offset = lv.pad - (taps / 2 - 1);
    dataLeft = lv.samples.getReadPointer (0) + offset;
    dataRight = newZone->channels == 2 ? lv.samples.getReadPointer (1) + offset : nullptr;

    const auto clamped = juce::jlimit<juce::int64> (0, newZone->loop.start, startFrame);
    const double scaled = static_cast<double> (clamped) / static_cast<double> (juce::int64 (1) << newLevel);
    const double whole = std::floor (scaled);

    level = newLevel;
    position = static_cast<int> (whole);
    fraction = scaled - whole;
    increment = inc;
    wrapLimit = lv.wrapLimit;
    loopWhole = lv.loopWhole;
    loopFraction = lv.loopFraction;
    zone = newZone;
    return true;
}

void SampleReader::readFrame (float& left, float& right) const noexcept
{
    alignas (16) float scratch[maxKernelTaps];
    const float* kernel;
    const float* delta;
    float weight;

    if (perFrame)
    {
        makeKernel (bandwidthRatio, taps, fraction, scratch);
        kernel = scratch;
        delta = scratch;
        weight = 0.0f;
    }
    else
    {
        const double q = phases * fraction;
        const int i = static_cast<int> (q);
        weight = static_cast<float> (q - i);
        kernel = kernelTable + i * taps;
        delta = deltaTable + i * taps;
    }

    dotProduct (kernel, delta, weight, dataLeft + position, dataRight != nullptr ? dataRight + position : nullptr,
                taps, left, right);
    left *= gain;
    right *= gain;
}

void SampleReader::render (float* left, float* right, int count) noexcept
{
#if TOVRA_SIMD_X86
    if (plan != nullptr && takePlan (count))
    {
        renderPlannedAvx (*this, movingSumsFor (*this), left, right, count);
        plan = nullptr;
        return;
    }
    if (const auto sums = movingSumsFor (*this); sums.eight != nullptr)
    {
        renderMovingAvx (*this, sums, left, right, count);
        return;
    }
    if (! perFrame && simd::activeLevel() >= simd::Level::avx)
    {
        renderTableAvx (*this, left, right, count);
        return;
    }
#endif

    for (int n = 0; n < count; ++n)
    {
        float l, r;
        readFrame (l, r);
        left[n] = l;
        if (right != nullptr)
            right[n] = r;
        step (position, fraction);
    }
}

void SampleReader::renderPair (SampleReader& a, float* aLeft, float* aRight, SampleReader& b, float* bLeft,
                               float* bRight, int count) noexcept
{
#if TOVRA_SIMD_X86
    if (a.plan != nullptr || b.plan != nullptr)
    {
        // A planned walk is already taken: nothing is left to interleave.
        a.render (aLeft, aRight, count);
        b.render (bLeft, bRight, count);
        return;
    }
    const auto sumsA = movingSumsFor (a);
    const auto sumsB = movingSumsFor (b);
    if (sumsA.eight != nullptr && sumsB.eight != nullptr)
    {
        renderMovingPairAvx (a, sumsA, aLeft, aRight, b, sumsB, bLeft, bRight, count);
        return;
    }
#endif
    a.render (aLeft, aRight, count);
    b.render (bLeft, bRight, count);
}

void SampleReader::advance (int count) noexcept
{
    if (plan != nullptr && takePlan (count))
    {
        plan = nullptr;
        return;
    }
    int p = position;
    double f = fraction;
    for (int n = 0; n < count; ++n)
        step (p, f);
    position = p;
    fraction = f;
}

bool SampleReader::takePlan (int count) noexcept
{
    if (count == plannedCount)
        return true;
    // Planned for another length: back to where the plan began, and on without it.
    jassertfalse;
    position = plannedFromPosition;
    fraction = plannedFromFraction;
    plan = nullptr;
    return false;
}

void SampleReader::planWalks (SampleReader* const* readers, int count, int frames, WalkPlan& plan) noexcept
{
#if TOVRA_SIMD_X86
    if (frames <= 0 || frames > WalkPlan::frames)
        return;

    SampleReader* lanes[WalkPlan::lanes] {};
    int used = 0;
    for (int i = 0; i < count && used < WalkPlan::lanes; ++i)
    {
        auto* r = readers[i];
        if (r == nullptr || ! r->isActive() || r->plan != nullptr || movingSumsFor (*r).eight == nullptr)
            continue;
        r->plan = &plan;
        r->planLane = used;
        r->plannedCount = frames;
        r->plannedFromPosition = r->position;
        r->plannedFromFraction = r->fraction;
        lanes[used++] = r;
    }
    if (used == 0)
        return;
    if (simd::activeLevel() >= simd::Level::avx512)
        planWalksWide (lanes, frames, plan);
    else
        planWalksAvx (lanes, frames, plan);
#else
    juce::ignoreUnused (readers, count, frames, plan);
#endif
}

KernelCache buildKernelCache (const Zone& zone, double outputRate)
{
    KernelCache cache;
    cache.sampleRate = outputRate;

    if (! zone.hasAudio() || ! (outputRate > 0.0))
        return cache;

    for (int step = 0; step < 12; ++step)
    {
        double a = zone.playbackIncrement (zone.values.rootNote + step, outputRate);
        if (! (a > 0.0) || ! std::isfinite (a))
            continue;

        for (int i = 0; i < 64 && a > 2.0; ++i)
            a *= 0.5;
        for (int i = 0; i < 64 && a <= 1.0; ++i)
            a *= 2.0;
        if (a <= 1.0 || a > 2.0)
            continue;

        const int taps = kernelTaps (a);
        if (cache.find (a, taps) != nullptr)
            continue;

        KernelCache::Entry entry;
        entry.ratio = a;
        entry.taps = taps;
        entry.kernels.resize (static_cast<size_t> ((KernelCache::phases + 1) * taps));
        entry.deltas.resize (static_cast<size_t> (KernelCache::phases * taps));

        for (int p = 0; p <= KernelCache::phases; ++p)
            makeKernel (a, taps, p / double (KernelCache::phases), entry.kernels.data() + p * taps);

        for (size_t i = 0; i < entry.deltas.size(); ++i)
            entry.deltas[i] = entry.kernels[i + (size_t) taps] - entry.kernels[i];

        cache.entries.push_back (std::move (entry));
    }

    return cache;
}

void rebuildKernelCache (Zone& zone, double outputRate)
{
    zone.kernelCache = buildKernelCache (zone, outputRate);
}
} // namespace tovra

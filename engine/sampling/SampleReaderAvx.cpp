// The sample reader's AVX kernels: the table renders, the moving readers' own walks and their sums
// (eight taps per step in one 256-bit register), and the lane walk in two registers of four.

#include "engine/sampling/SampleReaderKernels.h"
#include "engine/sampling/SampleReaderSums.h"
#include "engine/sampling/SampleReaderWalk.h"

#if TOVRA_SIMD_X86
 #ifndef __AVX__
  #error "built without the AVX flags it needs"
 #endif

namespace tovra::reader
{
namespace
{
using simd::lesser;

// The same sums as the scalar dot product, to the bit: lanes 0-3 of an accumulator are its first
// four-tap accumulator and lanes 4-7 its second, the final step of four adds to the first, and
// the halves are added before the same horizontal sum. No fused multiply-add, which would round
// differently.
TOVRA_STEP __m256 coefficients8 (const float* k, const float* d, __m256 w) noexcept
{
    return _mm256_add_ps (_mm256_loadu_ps (k), _mm256_mul_ps (w, _mm256_loadu_ps (d)));
}

TOVRA_STEP __m128 coefficients4 (const float* k, const float* d, __m256 w) noexcept
{
    return _mm_add_ps (_mm_loadu_ps (k), _mm_mul_ps (_mm256_castps256_ps128 (w), _mm_loadu_ps (d)));
}

// The kernel row for a fraction: the table's phase below it and the weight of the next one.
struct KernelRow
{
    const float* k;
    const float* d;
    __m256 w;
};

TOVRA_STEP KernelRow kernelRow (const TableSource& source, double fraction, int taps) noexcept
{
    const double q = source.phases * fraction;
    const int i = static_cast<int> (q);
    return { source.kernels + i * taps, source.deltas + i * taps, _mm256_set1_ps (static_cast<float> (q - i)) };
}

// The interpolated coefficients of a row, kept for the frames that share its fraction.
TOVRA_STEP void keepCoefficients (const KernelRow& row, int taps, float* coefficients) noexcept
{
    const int eights = taps & ~7;
    for (int m = 0; m < eights; m += 8)
        _mm256_store_ps (coefficients + m, coefficients8 (row.k + m, row.d + m, row.w));
    if ((taps & 4) != 0)
        _mm_store_ps (coefficients + eights, coefficients4 (row.k + eights, row.d + eights, row.w));
}

// One frame's taps from kept coefficients, into an accumulator per channel.
template <bool stereo>
TOVRA_STEP void sumKeptTaps (const float* coefficients, const float* l, const float* r, int taps,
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
TOVRA_STEP void sumTaps (const KernelRow& row, const float* l, const float* r, int taps,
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

// The step of SampleReader::step with a shorter chain from one fraction to the next:
// s = increment + fraction lies in [whole, whole + 2), so floor (s) is whole or whole + 1 and both
// differences below are exact.
TOVRA_STEP void stepFraction (TableWalk& walk) noexcept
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

// One output frame on: by the increment, and back by the loop length past the wrap limit.
TOVRA_STEP void nextFrame (TableWalk& walk, const LoopWalk& loop) noexcept
{
    if (walk.still)
        walk.position += walk.wholeFrames;
    else
        stepFraction (walk);
    wrapIfDue (walk, loop);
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

TOVRA_STEP PlanView viewOf (const FramePlan& plan) noexcept
{
    return { plan.positions, plan.rows, plan.weights, 1 };
}

// Each walked frame's kernel row and weight from its fraction, four frames per step: the steps of
// the table lookup in SampleReader::readFrame, off the walk's chain.
TOVRA_STEP void planRows (FramePlan& plan, int from, int to, double phases, int taps) noexcept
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
TOVRA_STEP __m256 rowCoefficients8 (const float* k, __m256 w) noexcept
{
    const __m256 here = _mm256_loadu_ps (k);
    return _mm256_add_ps (here, _mm256_mul_ps (w, _mm256_sub_ps (_mm256_loadu_ps (k + taps), here)));
}

template <int taps>
TOVRA_STEP __m128 rowCoefficients4 (const float* k, __m256 w) noexcept
{
    const __m128 here = _mm_loadu_ps (k);
    return _mm_add_ps (here, _mm_mul_ps (_mm256_castps256_ps128 (w), _mm_sub_ps (_mm_loadu_ps (k + taps), here)));
}

// One frame's eight running sums per channel.
template <bool stereo, int taps>
TOVRA_STEP void frameSums (const float* k, __m256 w, const float* l, const float* r, __m256& accLeft,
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

// One frame of a plan, for the shared eight-frame and single-frame sums.
template <bool stereo, int taps>
struct NarrowFrame
{
    TOVRA_STEP static void sums (const TableSource& source, const PlanView& plan, int f, __m256& accLeft, __m256& accRight) noexcept
    {
        const int e = f * plan.stride;
        frameSums<stereo, taps> (source.kernels + plan.rows[e], _mm256_set1_ps (plan.weights[e]), source.dataLeft + plan.positions[e],
                                 stereo ? source.dataRight + plan.positions[e] : nullptr, accLeft, accRight);
    }
};
// The walk of a table reader whose fraction moves on every frame, as SampleReader::step moves it.
// The step keeps nothing else on the fraction's chain: the sum, both differences side by side
// (with both exact, sum - (whole + 1) is rest - 1 to the bit), the pick. The rare cases, a fraction
// at 1 that a wrap's carry left and a wrap, leave the fast step.
class MovingWalk
{
public:
    TOVRA_STEP explicit MovingWalk (const TableReader& r) noexcept
        : loop (r.walk),
          walk (startWalk (r.walk)),
          increment (_mm_set_sd (walk.increment)),
          whole (_mm_set_sd (static_cast<double> (walk.wholeFrames))),
          wholePlusOne (_mm_set_sd (static_cast<double> (walk.wholeFrames) + 1.0)),
          fraction (_mm_set_sd (walk.fraction)),
          position (walk.position)
    {
    }

    // Plans frame n, then moves on one frame.
    TOVRA_STEP void step (FramePlan& plan, int n) noexcept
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

    TOVRA_STEP void finish (TableReader& r) const noexcept
    {
        r.walk.position = position;
        r.walk.fraction = _mm_cvtsd_f64 (fraction);
    }

private:
    TOVRA_STEP void rareStep (double sum, int frames) noexcept
    {
        walk.position = position;
        walk.fraction = _mm_cvtsd_f64 (fraction);
        if (walk.fraction >= 1.0)
        {
            walk.position += static_cast<int> (std::floor (sum)) - frames;
            walk.fraction = sum - std::floor (sum);
        }
        wrapIfDue (walk, loop);
        position = walk.position;
        fraction = _mm_set_sd (walk.fraction);
    }

    const LoopWalk& loop;
    TableWalk walk;
    const __m128d increment, whole, wholePlusOne;
    __m128d fraction;
    int position;
};

// Table kernels, stereo or mono data. fixedTaps: the kernel length, so that the loops unroll (0:
// taken from the reader).
template <bool stereo, int fixedTaps>
void renderTableAvx (TableReader& reader, float* left, float* right, int count) noexcept
{
    const int taps = fixedTaps != 0 ? fixedTaps : reader.taps;
    const TableSource source = reader.source;
    TableWalk walk = startWalk (reader.walk);

    if (walk.wholeIncrement)
    {
        // The fraction only changes at loop wraps, so the interpolated coefficients are kept.
        alignas (32) float coefficients[maxTaps + 8];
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
            nextFrame (walk, reader.walk);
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
            nextFrame (walk, reader.walk);
        }
    }

    reader.walk.position = walk.position;
    reader.walk.fraction = walk.fraction;
}

template <bool stereo>
void renderTableAvxWithTaps (TableReader& reader, float* left, float* right, int count) noexcept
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

} // namespace

// One moving reader: the next eight frames are walked while the last eight are summed, so the
// walk's chain of dependent steps runs alongside the sums' independent work.
void renderMovingAvx (TableReader& reader, const MovingSums& sums, float* left, float* right, int count) noexcept
{
    const TableSource source = reader.source;
    MovingWalk walk (reader);
    FramePlan plan;

    for (int done = 0; done < count;)
    {
        const int piece = lesser (FramePlan::length, count - done);
        float* outLeft = left + done;
        float* outRight = right != nullptr ? right + done : nullptr;
        int n = 0;
        for (int f = 0; f < lesser (FramePlan::batch, piece); ++f)
            walk.step (plan, f);
        planRows (plan, 0, lesser (FramePlan::batch, piece), reader.source.phases, reader.taps);
        for (; n + FramePlan::batch <= piece; n += FramePlan::batch)
        {
            const int next = lesser (n + 2 * FramePlan::batch, piece);
            for (int f = n + FramePlan::batch; f < next; ++f)
                walk.step (plan, f);
            planRows (plan, n + FramePlan::batch, next, reader.source.phases, reader.taps);
            sums.eight (source, viewOf (plan), n, outLeft, outRight);
        }
        sums.singles (source, viewOf (plan), n, piece, outLeft, outRight);
        done += piece;
    }
    walk.finish (reader);
}

// Two moving readers in step: their walks, each a chain of dependent steps, interleave, and both
// run alongside the sums.
void renderMovingPairAvx (TableReader& a, const MovingSums& sumsA, float* aLeft, float* aRight, TableReader& b,
                          const MovingSums& sumsB, float* bLeft, float* bRight, int count) noexcept
{
    const TableSource sourceA = a.source, sourceB = b.source;
    MovingWalk walkA (a), walkB (b);
    FramePlan planA, planB;

    for (int done = 0; done < count;)
    {
        const int piece = lesser (FramePlan::length, count - done);
        int n = 0;
        const int first = lesser (FramePlan::batch, piece);
        for (int f = 0; f < first; ++f)
        {
            walkA.step (planA, f);
            walkB.step (planB, f);
        }
        planRows (planA, 0, first, a.source.phases, a.taps);
        planRows (planB, 0, first, b.source.phases, b.taps);
        for (; n + FramePlan::batch <= piece; n += FramePlan::batch)
        {
            const int next = lesser (n + 2 * FramePlan::batch, piece);
            for (int f = n + FramePlan::batch; f < next; ++f)
            {
                walkA.step (planA, f);
                walkB.step (planB, f);
            }
            planRows (planA, n + FramePlan::batch, next, a.source.phases, a.taps);
            planRows (planB, n + FramePlan::batch, next, b.source.phases, b.taps);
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

void planWalksAvx (SampleReader* const* lanes, int frames, WalkPlan& plan) noexcept
{
    LaneValues start;
    startLanes (lanes, start);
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
            rareLaneSteps (start, rare, p, fr, s, wh);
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

// A planned reader's frames: only the sums are left.
void renderPlannedAvx (const TableSource& source, const PlanView& plan, const MovingSums& sums, float* left, float* right,
                       int count) noexcept
{
    int n = 0;
    for (; n + 8 <= count; n += 8)
        sums.eight (source, plan, n, left, right);
    sums.singles (source, plan, n, count, left, right);
}

constexpr MovingSumsTable movingSumsAvx = movingSumsTable<NarrowFrame>;

void renderTableAvx (TableReader& reader, float* left, float* right, int count) noexcept
{
    if (reader.source.dataRight != nullptr)
        renderTableAvxWithTaps<true> (reader, left, right, count);
    else
        renderTableAvxWithTaps<false> (reader, left, right, count);
}
} // namespace tovra::reader
#endif

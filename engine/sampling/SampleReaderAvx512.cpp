// The sample reader's AVX-512 kernels: the moving sums sixteen taps per step, fused, and the lane
// walk with all eight lanes in one register.

#include "engine/sampling/SampleReaderKernels.h"
#include "engine/sampling/SampleReaderSums.h"
#include "engine/sampling/SampleReaderWalk.h"

#if TOVRA_SIMD_X86
 #ifndef __AVX512F__
  #error "built without the AVX-512 flags it needs"
 #endif

namespace tovra::reader
{
namespace
{
// Halves added: the eight running sums that the narrower form's reductions take.
TOVRA_STEP __m256 foldHalves (__m512 v) noexcept
{
    return _mm256_add_ps (_mm512_castps512_ps256 (v), _mm256_castpd_ps (_mm512_extractf64x4_pd (_mm512_castps_pd (v), 1)));
}

// One frame's sums, sixteen taps per step in one 512-bit register, the coefficients and the sums
// fused: fewer roundings than the scalar dot product's, in another order, so within a bound of
// the scalar twin rather than to the bit. The rows are read as the AVX frame sums read them, this
// one and the next, so that a frame touches one stretch of the table. A kernel length that is not a multiple of 16
// ends with a masked step, which reads nothing past it.
template <bool stereo, int taps>
TOVRA_STEP void frameSumsWide (const float* k, __m512 w, const float* l, const float* r, __m256& sumLeft,
                               __m256& sumRight) noexcept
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

// One frame of a plan, for the shared eight-frame and single-frame sums.
template <bool stereo, int taps>
struct WideFrame
{
    TOVRA_STEP static void sums (const TableSource& source, const PlanView& plan, int f, __m256& accLeft, __m256& accRight) noexcept
    {
        const int e = f * plan.stride;
        frameSumsWide<stereo, taps> (source.kernels + plan.rows[e], _mm512_set1_ps (plan.weights[e]),
                                     source.dataLeft + plan.positions[e], stereo ? source.dataRight + plan.positions[e] : nullptr,
                                     accLeft, accRight);
    }
};
} // namespace

constexpr MovingSumsTable movingSumsAvx512 = movingSumsTable<WideFrame>;

// The same walk with all eight lanes in one register, the picks by mask.
void planWalksAvx512 (SampleReader* const* lanes, int frames, WalkPlan& plan) noexcept
{
    LaneValues start;
    startLanes (lanes, start);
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
            rareLaneSteps (start, rare, p, fr, s, wh);
            position = _mm512_load_pd (p);
            fraction = _mm512_load_pd (fr);
        }
    }
    _mm512_store_pd (p, position);
    _mm512_store_pd (fr, fraction);
    finishLanes (lanes, p, fr);
}
} // namespace tovra::reader
#endif

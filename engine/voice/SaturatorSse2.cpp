// The drive's SSE2 kernels (the x86-64 baseline): a sample's two channels in one register.

#include "engine/voice/SaturatorKernels.h"
#include "engine/voice/SaturatorSteps.h"

#if TOVRA_SIMD_X86
namespace tovra::drive
{
int logCoshesSse2 (const double* v, double* out, int pairs) noexcept
{
    int j = 0;
    // Groups of four pairs go four registers wide, so that their chains of dependent steps
    // overlap. The pairs left over go one at a time, so the returned count always equals pairs.
    for (; j + 4 <= pairs; j += 4)
        logCoshes<simd::F64x2, 4> (v + 2 * j, out + 2 * j);
    for (; j < pairs; ++j)
        logCoshes<simd::F64x2, 1> (v + 2 * j, out + 2 * j);
    return j;
}

void driveInputsSse2 (const float* left, const float* right, const float* driveFactors, int length, double* driven) noexcept
{
    // _mm_set_pd takes the high lane first, so left lands in the low lane and right in the high
    // one, as the interleaved layout needs. driven must be 16-byte aligned.
    for (int j = 0; j < length; ++j)
        _mm_store_pd (driven + 2 * j, _mm_mul_pd (_mm_set1_pd (driveFactor (driveFactors[j])),
                                                  _mm_set_pd ((double) right[j], (double) left[j])));
}

// The previous pair stays in registers between samples.
void shapeSse2 (Saturator& s, float* left, float* right, const float* drive, const float* mix, int length,
                const double* driven, const double* logCoshOfDriven, double* previous, double* logCoshOfPrevious) noexcept
{
    // previous and logCoshOfPrevious must be 16-byte aligned for these loads.
    __m128d p = _mm_load_pd (previous);
    __m128d fp = _mm_load_pd (logCoshOfPrevious);

    for (int j = 0; j < length; ++j)
    {
        const __m128d u = _mm_load_pd (driven + 2 * j);
        const __m128d fu = _mm_load_pd (logCoshOfDriven + 2 * j);
        const __m128d diff = _mm_sub_pd (u, p);
        alignas (16) double shaped[2];
        // Both lanes' quotients are worked out first. A lane whose difference is tiny or zero is
        // overwritten below.
        _mm_store_pd (shaped, _mm_div_pd (_mm_sub_pd (fu, fp), diff));

        // Nearly equal inputs take the midpoint's tanh instead of a quotient of tiny differences.
        const __m128d near = _mm_cmplt_pd (_mm_andnot_pd (_mm_set1_pd (-0.0), diff), _mm_set1_pd (midpointThreshold));
        // Bit 0 is the left lane, bit 1 the right.
        if (const int lanes = _mm_movemask_pd (near); lanes != 0)
        {
            alignas (16) double mid[2];
            _mm_store_pd (mid, _mm_add_pd (p, u));
            if ((lanes & 1) != 0)
                shaped[0] = std::tanh (mid[0] * 0.5);
            if ((lanes & 2) != 0)
                shaped[1] = std::tanh (mid[1] * 0.5);
        }
        p = u;
        fp = fu;

        // The shaped values are passed in unscaled, because blend divides them by the drive
        // itself.
        blend (s, shaped[0], shaped[1], driveFactor (drive[j]), mix[j], left[j], right[j]);
    }

    // The last pair is written back, so that the next chunk continues from it.
    _mm_store_pd (previous, p);
    _mm_store_pd (logCoshOfPrevious, fp);
}
} // namespace tovra::drive
#endif

// The drive's AVX-512 kernels: log cosh eight values per register, and the shaping eight samples
// at a time around its one chain from sample to sample.

#include "engine/voice/SaturatorKernels.h"
#include "engine/voice/SaturatorSteps.h"

#if TOVRA_SIMD_X86
 #ifndef __AVX512F__
  #error "built without the AVX-512 flags it needs"
 #endif

namespace tovra::drive
{
int logCoshesAvx512 (const double* v, double* out, int pairs) noexcept
{
    int j = 0;
    for (; j + 16 <= pairs; j += 16)
        logCoshes<simd::F64x8, 4> (v + 2 * j, out + 2 * j);
    for (; j + 4 <= pairs; j += 4)
        logCoshes<simd::F64x8, 1> (v + 2 * j, out + 2 * j);
    return j;
}

// The powers' smoothing is the one chain from sample to sample; the quotients, their division by
// the drive, the gains' square roots and the blends don't depend on it, so they run eight wide,
// before and after it. The steps per value are blend's own.
void shapeAvx512 (Saturator& s, float* left, float* right, const float* drive, const float* mix, int length,
                  const double* driven, const double* logCoshOfDriven, double* previous,
                  double* logCoshOfPrevious) noexcept
{
    const __m512i lowPairs = _mm512_set_epi64 (3, 3, 2, 2, 1, 1, 0, 0);
    const __m512i highPairs = _mm512_set_epi64 (7, 7, 6, 6, 5, 5, 4, 4);
    const __m512i evens = _mm512_set_epi64 (14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odds = _mm512_set_epi64 (15, 13, 11, 9, 7, 5, 3, 1);
    const __m512d one = _mm512_set1_pd (1.0);
    const double c = s.coefficient;
    double inputPower = s.inputPower, outputPower = s.outputPower;

    // The previous pair sits in the top two lanes, ready to be shifted in ahead of the next four.
    __m512d p = _mm512_set_pd (previous[1], previous[0], 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    __m512d fp = _mm512_set_pd (logCoshOfPrevious[1], logCoshOfPrevious[0], 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);

    int j = 0;
    for (; j + 8 <= length; j += 8)
    {
        const __m512d d = _mm512_max_pd (one, _mm512_cvtps_pd (_mm256_loadu_ps (drive + j))); // as std::max (d, 1.0)
        alignas (64) double shaped[16];
        for (int h = 0; h < 2; ++h)
        {
            const __m512d u = _mm512_loadu_pd (driven + 2 * j + 8 * h);
            const __m512d fu = _mm512_loadu_pd (logCoshOfDriven + 2 * j + 8 * h);
            const __m512d pu = _mm512_castsi512_pd (_mm512_alignr_epi64 (_mm512_castpd_si512 (u), _mm512_castpd_si512 (p), 6));
            const __m512d fpu = _mm512_castsi512_pd (_mm512_alignr_epi64 (_mm512_castpd_si512 (fu), _mm512_castpd_si512 (fp), 6));
            const __m512d diff = _mm512_sub_pd (u, pu);
            const __m512d dh = _mm512_permutexvar_pd (h == 0 ? lowPairs : highPairs, d);
            _mm512_store_pd (shaped + 8 * h, _mm512_div_pd (_mm512_div_pd (_mm512_sub_pd (fu, fpu), diff), dh));

            const __mmask8 near = _mm512_cmp_pd_mask (_mm512_abs_pd (diff), _mm512_set1_pd (midpointThreshold), _CMP_LT_OQ);
            if (near != 0)
            {
                alignas (64) double mid[8], drives[8];
                _mm512_store_pd (mid, _mm512_add_pd (pu, u));
                _mm512_store_pd (drives, dh);
                for (int k = 0; k < 8; ++k)
                    if (((near >> k) & 1) != 0)
                        shaped[8 * h + k] = std::tanh (mid[k] * 0.5) / drives[k];
            }
            p = u;
            fp = fu;
        }

        const __m512d x = _mm512_cvtps_pd (_mm256_loadu_ps (left + j));
        const __m512d y = _mm512_cvtps_pd (_mm256_loadu_ps (right + j));
        const __m512d shapedLeft = _mm512_permutex2var_pd (_mm512_load_pd (shaped), evens, _mm512_load_pd (shaped + 8));
        const __m512d shapedRight = _mm512_permutex2var_pd (_mm512_load_pd (shaped), odds, _mm512_load_pd (shaped + 8));
        alignas (64) double inputTerms[8], outputTerms[8];
        _mm512_store_pd (inputTerms, _mm512_mul_pd (_mm512_add_pd (_mm512_mul_pd (x, x), _mm512_mul_pd (y, y)), _mm512_set1_pd (0.5)));
        _mm512_store_pd (outputTerms, _mm512_mul_pd (_mm512_add_pd (_mm512_mul_pd (shapedLeft, shapedLeft), _mm512_mul_pd (shapedRight, shapedRight)),
                                                     _mm512_set1_pd (0.5)));
        alignas (64) double inputPowers[8], outputPowers[8];
        for (int k = 0; k < 8; ++k)
        {
            inputPower += c * (inputTerms[k] - inputPower);
            outputPower += c * (outputTerms[k] - outputPower);
            inputPowers[k] = inputPower;
            outputPowers[k] = outputPower;
        }

        const __m512d ratio = _mm512_div_pd (_mm512_add_pd (_mm512_load_pd (inputPowers), _mm512_set1_pd (powerFloor)),
                                             _mm512_add_pd (_mm512_load_pd (outputPowers), _mm512_set1_pd (powerFloor)));
        const __m512d root = _mm512_sqrt_pd (ratio);
        // std::clamp (root, 1.0, d): below 1 gives 1, else above d gives d, else (NaN too) itself.
        __m512d gain = _mm512_mask_blend_pd (_mm512_cmp_pd_mask (d, root, _CMP_LT_OQ), root, d);
        gain = _mm512_mask_blend_pd (_mm512_cmp_pd_mask (root, one, _CMP_LT_OQ), gain, one);
        const __m512d m = _mm512_cvtps_pd (_mm256_loadu_ps (mix + j));
        _mm256_storeu_ps (left + j, _mm512_cvtpd_ps (_mm512_add_pd (x, _mm512_mul_pd (m, _mm512_sub_pd (_mm512_mul_pd (gain, shapedLeft), x)))));
        _mm256_storeu_ps (right + j, _mm512_cvtpd_ps (_mm512_add_pd (y, _mm512_mul_pd (m, _mm512_sub_pd (_mm512_mul_pd (gain, shapedRight), y)))));
    }

    s.inputPower = inputPower;
    s.outputPower = outputPower;
    alignas (64) double last[8];
    _mm512_store_pd (last, p);
    previous[0] = last[6];
    previous[1] = last[7];
    _mm512_store_pd (last, fp);
    logCoshOfPrevious[0] = last[6];
    logCoshOfPrevious[1] = last[7];

    if (j < length)
        shapeScalar (s, left + j, right + j, drive + j, mix + j, length - j, driven + 2 * j, logCoshOfDriven + 2 * j, previous,
                     logCoshOfPrevious);
}
} // namespace tovra::drive
#endif

#include "engine/voice/Saturator.h"

#include "engine/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
using tovra::simd::Level;

constexpr double ln2 = 0.6931471805599453;
constexpr double midpointThreshold = 1e-6;
constexpr double powerFloor = 1e-20;
constexpr double powerTimeSeconds = 0.2;

// The driven inputs and their log cosh are worked out this many samples ahead of the power
// smoothing: they don't depend on each other, so they run in parallel, unlike the smoothing.
constexpr int stretch = 64;

// log cosh (v) = |v| + log1p (exp (-2 |v|)) - ln 2, the antiderivative of tanh in a form that
// cannot overflow, with exp and log1p worked out here. Both are accurate to a few units in the
// last place: exp by reduction to |r| <= ln 2 / 2 and a Taylor series to r^13; log1p (t) for
// 0 < t <= 1 as 2 atanh (t / (2 + t)), a series to z^33 with z <= 1/3. The saturator divides
// differences of these values by differences of their arguments (down to 1e-6), so they must hold
// nearly full double precision, not just audio precision. The scalar form and the register forms
// take the same steps in the same order, so they give the same values to the bit.
constexpr double log2e = 1.4426950408889634;
constexpr double ln2High = 0.6931471803691238; // 21 low bits clear: k x ln2High is exact
constexpr double ln2Low = 1.9082149292705877e-10;
constexpr double inverseFactorials[] = { 1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0,
                                         1.0 / 3628800.0,    1.0 / 362880.0,    1.0 / 40320.0,
                                         1.0 / 5040.0,       1.0 / 720.0,       1.0 / 120.0,
                                         1.0 / 24.0,         1.0 / 6.0,         0.5,
                                         1.0,                1.0 };
constexpr double roundingShift = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to a whole number

inline double logCosh (double v) noexcept
{
    const double a = std::abs (v);
    // exp (-2a); below e^-700 the log1p term is far below the last place of a - ln 2. Compared as
    // the register maximum does, which also gives -700 for NaN.
    const double x = -2.0 * a > -700.0 ? -2.0 * a : -700.0;
    // Nearest, ties to even, as the registers convert; k is between -1010 and 0.
    const double k = (x * log2e + roundingShift) - roundingShift;
    const double r = (x - k * ln2High) - k * ln2Low;
    double e = inverseFactorials[0];
    for (int i = 1; i < 14; ++i)
        e = e * r + inverseFactorials[i];

    // 2^k from the exponent bits.
    const auto scaleBits = static_cast<std::uint64_t> (static_cast<int> (k) + 1023) << 52;
    double scale;
    std::memcpy (&scale, &scaleBits, sizeof scale);
    const double t = e * scale;
    const double z = t / (2.0 + t);
    const double z2 = z * z;
    double series = 1.0 / 33.0;
    for (int n = 15; n >= 0; --n)
        series = series * z2 + 1.0 / (2 * n + 1);

    return (a + (z + z) * series) - ln2;
}

#if TOVRA_SIMD_X86
// log cosh of both lanes of `lanes` registers, side by side, so that their long chains of
// dependent steps overlap.
template <std::size_t lanes>
inline void logCoshPairs (const __m128d* v, __m128d* out) noexcept
{
    __m128d a[lanes], r[lanes], e[lanes], t[lanes], z[lanes], z2[lanes], series[lanes];
    __m128i k32[lanes];

    for (std::size_t l = 0; l < lanes; ++l)
    {
        a[l] = _mm_andnot_pd (_mm_set1_pd (-0.0), v[l]);
        const __m128d x = _mm_max_pd (_mm_mul_pd (_mm_set1_pd (-2.0), a[l]), _mm_set1_pd (-700.0));
        k32[l] = _mm_cvtpd_epi32 (_mm_mul_pd (x, _mm_set1_pd (log2e))); // nearest
        const __m128d k = _mm_cvtepi32_pd (k32[l]);
        r[l] = _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (k, _mm_set1_pd (ln2High))), _mm_mul_pd (k, _mm_set1_pd (ln2Low)));
        e[l] = _mm_set1_pd (inverseFactorials[0]);
    }
    for (std::size_t i = 1; i < 14; ++i)
        for (std::size_t l = 0; l < lanes; ++l)
            e[l] = _mm_add_pd (_mm_mul_pd (e[l], r[l]), _mm_set1_pd (inverseFactorials[i]));

    for (std::size_t l = 0; l < lanes; ++l)
    {
        const __m128i biased = _mm_add_epi32 (k32[l], _mm_set1_epi32 (1023));
        const __m128i scaleBits = _mm_slli_epi64 (_mm_unpacklo_epi32 (biased, _mm_setzero_si128()), 52);
        t[l] = _mm_mul_pd (e[l], _mm_castsi128_pd (scaleBits));
        z[l] = _mm_div_pd (t[l], _mm_add_pd (_mm_set1_pd (2.0), t[l]));
        z2[l] = _mm_mul_pd (z[l], z[l]);
        series[l] = _mm_set1_pd (1.0 / 33.0);
    }
    for (int n = 15; n >= 0; --n)
        for (std::size_t l = 0; l < lanes; ++l)
            series[l] = _mm_add_pd (_mm_mul_pd (series[l], z2[l]), _mm_set1_pd (1.0 / (2 * n + 1)));

    for (std::size_t l = 0; l < lanes; ++l)
    {
        const __m128d log1pT = _mm_mul_pd (_mm_add_pd (z[l], z[l]), series[l]);
        out[l] = _mm_sub_pd (_mm_add_pd (a[l], log1pT), _mm_set1_pd (ln2));
    }
}

inline __m128d logCoshPair (__m128d v) noexcept
{
    __m128d out;
    logCoshPairs<1> (&v, &out);
    return out;
}

// The same steps again, four values per register (no fused multiply-add).
template <std::size_t lanes>
TOVRA_TARGET_AVX void logCoshQuads (const double* v, double* out) noexcept
{
    __m256d a[lanes], r[lanes], e[lanes], z[lanes], z2[lanes], series[lanes];
    __m128i k32[lanes];

    for (std::size_t l = 0; l < lanes; ++l)
    {
        a[l] = _mm256_andnot_pd (_mm256_set1_pd (-0.0), _mm256_load_pd (v + 4 * l));
        const __m256d x = _mm256_max_pd (_mm256_mul_pd (_mm256_set1_pd (-2.0), a[l]), _mm256_set1_pd (-700.0));
        k32[l] = _mm256_cvtpd_epi32 (_mm256_mul_pd (x, _mm256_set1_pd (log2e)));
        const __m256d k = _mm256_cvtepi32_pd (k32[l]);
        r[l] = _mm256_sub_pd (_mm256_sub_pd (x, _mm256_mul_pd (k, _mm256_set1_pd (ln2High))),
                              _mm256_mul_pd (k, _mm256_set1_pd (ln2Low)));
        e[l] = _mm256_set1_pd (inverseFactorials[0]);
    }
    for (std::size_t i = 1; i < 14; ++i)
        for (std::size_t l = 0; l < lanes; ++l)
            e[l] = _mm256_add_pd (_mm256_mul_pd (e[l], r[l]), _mm256_set1_pd (inverseFactorials[i]));

    for (std::size_t l = 0; l < lanes; ++l)
    {
        const __m128i biased = _mm_add_epi32 (k32[l], _mm_set1_epi32 (1023));
        const __m128i low = _mm_slli_epi64 (_mm_unpacklo_epi32 (biased, _mm_setzero_si128()), 52);
        const __m128i high = _mm_slli_epi64 (_mm_unpackhi_epi32 (biased, _mm_setzero_si128()), 52);
        const __m256d scale = _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_castsi128_pd (low)), _mm_castsi128_pd (high), 1);
        const __m256d t = _mm256_mul_pd (e[l], scale);
        z[l] = _mm256_div_pd (t, _mm256_add_pd (_mm256_set1_pd (2.0), t));
        z2[l] = _mm256_mul_pd (z[l], z[l]);
        series[l] = _mm256_set1_pd (1.0 / 33.0);
    }
    for (int n = 15; n >= 0; --n)
        for (std::size_t l = 0; l < lanes; ++l)
            series[l] = _mm256_add_pd (_mm256_mul_pd (series[l], z2[l]), _mm256_set1_pd (1.0 / (2 * n + 1)));

    for (std::size_t l = 0; l < lanes; ++l)
    {
        const __m256d log1pT = _mm256_mul_pd (_mm256_add_pd (z[l], z[l]), series[l]);
        _mm256_store_pd (out + 4 * l, _mm256_sub_pd (_mm256_add_pd (a[l], log1pT), _mm256_set1_pd (ln2)));
    }
}

// And eight values per register. The exponent bits come from the 32-bit k sign-extended, which
// is the same as the zero extension above once 1023 is added (k is at least -1010).
template <std::size_t lanes>
TOVRA_TARGET_AVX512 void logCoshOcts (const double* v, double* out) noexcept
{
    __m512d a[lanes], r[lanes], e[lanes], z[lanes], z2[lanes], series[lanes];
    __m256i k32[lanes];

    for (std::size_t l = 0; l < lanes; ++l)
    {
        a[l] = _mm512_abs_pd (_mm512_loadu_pd (v + 8 * l));
        const __m512d x = _mm512_max_pd (_mm512_mul_pd (_mm512_set1_pd (-2.0), a[l]), _mm512_set1_pd (-700.0));
        k32[l] = _mm512_cvtpd_epi32 (_mm512_mul_pd (x, _mm512_set1_pd (log2e)));
        const __m512d k = _mm512_cvtepi32_pd (k32[l]);
        r[l] = _mm512_sub_pd (_mm512_sub_pd (x, _mm512_mul_pd (k, _mm512_set1_pd (ln2High))),
                              _mm512_mul_pd (k, _mm512_set1_pd (ln2Low)));
        e[l] = _mm512_set1_pd (inverseFactorials[0]);
    }
    for (std::size_t i = 1; i < 14; ++i)
        for (std::size_t l = 0; l < lanes; ++l)
            e[l] = _mm512_add_pd (_mm512_mul_pd (e[l], r[l]), _mm512_set1_pd (inverseFactorials[i]));

    for (std::size_t l = 0; l < lanes; ++l)
    {
        const __m512i biased = _mm512_add_epi64 (_mm512_cvtepi32_epi64 (k32[l]), _mm512_set1_epi64 (1023));
        const __m512d t = _mm512_mul_pd (e[l], _mm512_castsi512_pd (_mm512_slli_epi64 (biased, 52)));
        z[l] = _mm512_div_pd (t, _mm512_add_pd (_mm512_set1_pd (2.0), t));
        z2[l] = _mm512_mul_pd (z[l], z[l]);
        series[l] = _mm512_set1_pd (1.0 / 33.0);
    }
    for (int n = 15; n >= 0; --n)
        for (std::size_t l = 0; l < lanes; ++l)
            series[l] = _mm512_add_pd (_mm512_mul_pd (series[l], z2[l]), _mm512_set1_pd (1.0 / (2 * n + 1)));

    for (std::size_t l = 0; l < lanes; ++l)
    {
        const __m512d log1pT = _mm512_mul_pd (_mm512_add_pd (z[l], z[l]), series[l]);
        _mm512_storeu_pd (out + 8 * l, _mm512_sub_pd (_mm512_add_pd (a[l], log1pT), _mm512_set1_pd (ln2)));
    }
}
#endif

// log cosh of `pairs` (left, right) pairs, up to thirty-two values per call where the registers allow.
// `v` and `out` are 32-byte aligned (64-byte for the widest form's full speed).
void logCoshes (Level level, const double* v, double* out, int pairs) noexcept
{
    int j = 0;
#if TOVRA_SIMD_X86
    if (level >= Level::avx512)
    {
        for (; j + 16 <= pairs; j += 16)
            logCoshOcts<4> (v + 2 * j, out + 2 * j);
        for (; j + 4 <= pairs; j += 4)
            logCoshOcts<1> (v + 2 * j, out + 2 * j);
    }

    if (level >= Level::avx)
        for (; j + 4 <= pairs; j += 4)
            logCoshQuads<2> (v + 2 * j, out + 2 * j);

    if (level >= Level::sse2)
    {
        for (; j + 4 <= pairs; j += 4)
            logCoshPairs<4> (reinterpret_cast<const __m128d*> (v + 2 * j), reinterpret_cast<__m128d*> (out + 2 * j));
        for (; j < pairs; ++j)
            _mm_store_pd (out + 2 * j, logCoshPair (_mm_load_pd (v + 2 * j)));
    }
#else
    (void) level;
#endif
    for (int i = 2 * j; i < 2 * pairs; ++i)
        out[i] = logCosh (v[i]);
}

// The driven inputs, left and right interleaved.
void driveInputs (Level level, const float* left, const float* right, const float* driveFactors, int length, double* driven) noexcept
{
    int j = 0;
#if TOVRA_SIMD_X86
    if (level >= Level::sse2)
        for (; j < length; ++j)
        {
            const double dj = std::max ((double) driveFactors[j], 1.0);
            _mm_store_pd (driven + 2 * j, _mm_mul_pd (_mm_set1_pd (dj), _mm_set_pd ((double) right[j], (double) left[j])));
        }
#else
    (void) level;
#endif
    for (; j < length; ++j)
    {
        const double dj = std::max ((double) driveFactors[j], 1.0);
        driven[2 * j] = dj * (double) left[j];
        driven[2 * j + 1] = dj * (double) right[j];
    }
}

// One anti-aliased tanh value between the previous driven input p (whose log cosh is fp) and u.
inline double shape (double u, double fu, double p, double fp) noexcept
{
    const double diff = u - p;
    if (std::abs (diff) < midpointThreshold)
        return std::tanh ((p + u) * 0.5);
    return (fu - fp) / diff;
}

// The shaped pair scaled back by the drive, then the make-up gain from the smoothed powers, and
// the blend with the dry input.
inline void blend (Saturator& s, double shapedLeft, double shapedRight, double d, double m, float& left, float& right) noexcept
{
    const double x = left;
    const double y = right;
    s.inputPower += s.coefficient * ((x * x + y * y) * 0.5 - s.inputPower);
    shapedLeft /= d;
    shapedRight /= d;
    s.outputPower += s.coefficient * ((shapedLeft * shapedLeft + shapedRight * shapedRight) * 0.5 - s.outputPower);

    const double gain = std::clamp (std::sqrt ((s.inputPower + powerFloor) / (s.outputPower + powerFloor)), 1.0, d);
    left = (float) (x + m * (gain * shapedLeft - x));
    right = (float) (y + m * (gain * shapedRight - y));
}

void shapeScalar (Saturator& s, float* left, float* right, const float* drive, const float* mix, int length,
                  const double* driven, const double* logCoshOfDriven, double* previous, double* logCoshOfPrevious) noexcept
{
    for (int j = 0; j < length; ++j)
    {
        const double uLeft = driven[2 * j], uRight = driven[2 * j + 1];
        const double fuLeft = logCoshOfDriven[2 * j], fuRight = logCoshOfDriven[2 * j + 1];
        const double shapedLeft = shape (uLeft, fuLeft, previous[0], logCoshOfPrevious[0]);
        const double shapedRight = shape (uRight, fuRight, previous[1], logCoshOfPrevious[1]);
        previous[0] = uLeft;
        previous[1] = uRight;
        logCoshOfPrevious[0] = fuLeft;
        logCoshOfPrevious[1] = fuRight;

        blend (s, shapedLeft, shapedRight, std::max ((double) drive[j], 1.0), mix[j], left[j], right[j]);
    }
}

#if TOVRA_SIMD_X86
// Both channels' quotients in one register; the previous pair stays in registers between samples.
void shapeSse2 (Saturator& s, float* left, float* right, const float* drive, const float* mix, int length,
                const double* driven, const double* logCoshOfDriven, double* previous, double* logCoshOfPrevious) noexcept
{
    __m128d p = _mm_load_pd (previous);
    __m128d fp = _mm_load_pd (logCoshOfPrevious);

    for (int j = 0; j < length; ++j)
    {
        const __m128d u = _mm_load_pd (driven + 2 * j);
        const __m128d fu = _mm_load_pd (logCoshOfDriven + 2 * j);
        const __m128d diff = _mm_sub_pd (u, p);
        alignas (16) double shaped[2];
        _mm_store_pd (shaped, _mm_div_pd (_mm_sub_pd (fu, fp), diff));

        // Nearly equal inputs take the midpoint's tanh instead of a quotient of tiny differences.
        const __m128d near = _mm_cmplt_pd (_mm_andnot_pd (_mm_set1_pd (-0.0), diff), _mm_set1_pd (midpointThreshold));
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

        blend (s, shaped[0], shaped[1], std::max ((double) drive[j], 1.0), mix[j], left[j], right[j]);
    }

    _mm_store_pd (previous, p);
    _mm_store_pd (logCoshOfPrevious, fp);
}

// Eight samples at a time. The powers' smoothing is the one chain from sample to sample; the
// quotients, their division by the drive, the gains' square roots and the blends don't depend on
// it, so they run eight wide, before and after it. The steps per value are blend's own.
TOVRA_TARGET_AVX512 void shapeAvx512 (Saturator& s, float* left, float* right, const float* drive, const float* mix, int length,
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
#endif
} // namespace

void Saturator::reset (double sampleRate) noexcept
{
    previousLeft = previousRight = 0.0;
    inputPower = outputPower = 0.0;
    coefficient = sampleRate > 0.0 ? 1.0 - std::exp (-1.0 / (powerTimeSeconds * sampleRate)) : 1.0;
}

void Saturator::process (float* left, float* right, int count, const float* drive, const float* mix) noexcept
{
    process (left, right, count, drive, mix, tovra::simd::anyAbove (mix, count, 0.0f));
}

void Saturator::process (float* left, float* right, int count, const float* drive, const float* mix, bool mixed) noexcept
{
    if (count <= 0)
        return;

    if (! mixed)
    {
        // Keep the antiderivative memory current so that switching the drive on causes no jump.
        previousLeft = (double) left[count - 1] * (double) drive[count - 1];
        previousRight = (double) right[count - 1] * (double) drive[count - 1];
        return;
    }

    const auto level = tovra::simd::activeLevel();
    alignas (64) double driven[2 * stretch];
    alignas (64) double logCoshOfDriven[2 * stretch];
    // Each sample's driven input and log cosh serve again as the previous ones of the next sample.
    alignas (32) double previous[2] = { previousLeft, previousRight };
    alignas (32) double logCoshOfPrevious[2];
    logCoshes (level, previous, logCoshOfPrevious, 1);

    for (int i = 0; i < count; i += stretch)
    {
        const int length = std::min (stretch, count - i);
        driveInputs (level, left + i, right + i, drive + i, length, driven);
        logCoshes (level, driven, logCoshOfDriven, length);
#if TOVRA_SIMD_X86
        if (level >= Level::avx512)
            shapeAvx512 (*this, left + i, right + i, drive + i, mix + i, length, driven, logCoshOfDriven, previous, logCoshOfPrevious);
        else if (level >= Level::sse2)
            shapeSse2 (*this, left + i, right + i, drive + i, mix + i, length, driven, logCoshOfDriven, previous, logCoshOfPrevious);
        else
#endif
            shapeScalar (*this, left + i, right + i, drive + i, mix + i, length, driven, logCoshOfDriven, previous, logCoshOfPrevious);
    }

    previousLeft = previous[0];
    previousRight = previous[1];
}

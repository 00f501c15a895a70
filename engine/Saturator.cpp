#include "engine/Saturator.h"

#include "engine/Simd.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #define TOVRA_SATURATOR_PAIRS 1
#endif

// Four values per register where the processor has 256-bit registers; chosen at run time.
#if TOVRA_SATURATOR_PAIRS && defined(__GNUC__) && defined(__x86_64__)
 #include <immintrin.h>
 #define TOVRA_SATURATOR_AVX 1
#endif

namespace
{
constexpr double ln2 = 0.6931471805599453;
constexpr double midpointThreshold = 1e-6;
constexpr double powerFloor = 1e-20;
constexpr double powerTimeSeconds = 0.2;

#if TOVRA_SATURATOR_PAIRS
// The constants of the exp and log1p series below, shared by both register widths.
constexpr double log2e = 1.4426950408889634;
constexpr double ln2High = 0.6931471803691238; // 21 low bits clear: k x ln2High is exact
constexpr double ln2Low = 1.9082149292705877e-10;
constexpr double inverseFactorials[] = { 1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0,
                                         1.0 / 3628800.0,    1.0 / 362880.0,    1.0 / 40320.0,
                                         1.0 / 5040.0,       1.0 / 720.0,       1.0 / 120.0,
                                         1.0 / 24.0,         1.0 / 6.0,         0.5,
                                         1.0,                1.0 };

// log cosh of both lanes, the same formula with exp and log1p worked out here two at a time. Both
// are accurate to a few units in the last place: exp by reduction to |r| <= ln 2 / 2 and a Taylor
// series to r^13; log1p (t) for 0 < t <= 1 as 2 atanh (t / (2 + t)), a series to z^33 with
// z <= 1/3. The saturator divides differences of these values by differences of their arguments
// (down to 1e-6), so they must hold nearly full double precision, not just audio precision.
// `lanes` pairs go side by side, so that their long chains of dependent steps overlap.
template <int lanes>
inline void logCoshPairs (const __m128d* v, __m128d* out) noexcept
{
    __m128d a[lanes], r[lanes], e[lanes], t[lanes], z[lanes], z2[lanes], series[lanes];
    __m128i k32[lanes];

    for (int l = 0; l < lanes; ++l)
    {
        a[l] = _mm_andnot_pd (_mm_set1_pd (-0.0), v[l]);
        // exp (-2a); below e^-700 the log1p term is far below the last place of a - ln 2.
        const __m128d x = _mm_max_pd (_mm_mul_pd (_mm_set1_pd (-2.0), a[l]), _mm_set1_pd (-700.0));
        k32[l] = _mm_cvtpd_epi32 (_mm_mul_pd (x, _mm_set1_pd (log2e))); // nearest
        const __m128d k = _mm_cvtepi32_pd (k32[l]);
        r[l] = _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (k, _mm_set1_pd (ln2High))), _mm_mul_pd (k, _mm_set1_pd (ln2Low)));
        e[l] = _mm_set1_pd (inverseFactorials[0]);
    }
    for (int i = 1; i < 14; ++i)
        for (int l = 0; l < lanes; ++l)
            e[l] = _mm_add_pd (_mm_mul_pd (e[l], r[l]), _mm_set1_pd (inverseFactorials[i]));

    for (int l = 0; l < lanes; ++l)
    {
        // 2^k from the exponent bits; k is between -1010 and 0.
        const __m128i biased = _mm_add_epi32 (k32[l], _mm_set1_epi32 (1023));
        const __m128i scaleBits = _mm_slli_epi64 (_mm_unpacklo_epi32 (biased, _mm_setzero_si128()), 52);
        t[l] = _mm_mul_pd (e[l], _mm_castsi128_pd (scaleBits));
        z[l] = _mm_div_pd (t[l], _mm_add_pd (_mm_set1_pd (2.0), t[l]));
        z2[l] = _mm_mul_pd (z[l], z[l]);
        series[l] = _mm_set1_pd (1.0 / 33.0);
    }
    for (int n = 15; n >= 0; --n)
        for (int l = 0; l < lanes; ++l)
            series[l] = _mm_add_pd (_mm_mul_pd (series[l], z2[l]), _mm_set1_pd (1.0 / (2 * n + 1)));

    for (int l = 0; l < lanes; ++l)
    {
        const __m128d log1pT = _mm_mul_pd (_mm_add_pd (z[l], z[l]), series[l]);
        out[l] = _mm_sub_pd (_mm_add_pd (a[l], log1pT), _mm_set1_pd (ln2));
    }
}

#if TOVRA_SATURATOR_AVX
const bool hasAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

// The same steps as logCoshPairs, four values per register: the same values to the bit (no fused
// multiply-add).
template <int lanes>
__attribute__ ((target ("avx"))) void logCoshQuads (const double* v, double* out) noexcept
{
    __m256d a[lanes], r[lanes], e[lanes], z[lanes], z2[lanes], series[lanes];
    __m128i k32[lanes];

    for (int l = 0; l < lanes; ++l)
    {
        a[l] = _mm256_andnot_pd (_mm256_set1_pd (-0.0), _mm256_load_pd (v + 4 * l));
        const __m256d x = _mm256_max_pd (_mm256_mul_pd (_mm256_set1_pd (-2.0), a[l]), _mm256_set1_pd (-700.0));
        k32[l] = _mm256_cvtpd_epi32 (_mm256_mul_pd (x, _mm256_set1_pd (log2e)));
        const __m256d k = _mm256_cvtepi32_pd (k32[l]);
        r[l] = _mm256_sub_pd (_mm256_sub_pd (x, _mm256_mul_pd (k, _mm256_set1_pd (ln2High))),
                              _mm256_mul_pd (k, _mm256_set1_pd (ln2Low)));
        e[l] = _mm256_set1_pd (inverseFactorials[0]);
    }
    for (int i = 1; i < 14; ++i)
        for (int l = 0; l < lanes; ++l)
            e[l] = _mm256_add_pd (_mm256_mul_pd (e[l], r[l]), _mm256_set1_pd (inverseFactorials[i]));

    for (int l = 0; l < lanes; ++l)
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
        for (int l = 0; l < lanes; ++l)
            series[l] = _mm256_add_pd (_mm256_mul_pd (series[l], z2[l]), _mm256_set1_pd (1.0 / (2 * n + 1)));

    for (int l = 0; l < lanes; ++l)
    {
        const __m256d log1pT = _mm256_mul_pd (_mm256_add_pd (z[l], z[l]), series[l]);
        _mm256_store_pd (out + 4 * l, _mm256_sub_pd (_mm256_add_pd (a[l], log1pT), _mm256_set1_pd (ln2)));
    }
}
#endif

inline __m128d logCoshPair (__m128d v) noexcept
{
    __m128d out;
    logCoshPairs<1> (&v, &out);
    return out;
}
#endif

#if ! TOVRA_SATURATOR_PAIRS
// log cosh(v), the antiderivative of tanh, in a form that cannot overflow.
inline double logCosh (double v) noexcept
{
    const double a = std::abs (v);
    return a + std::log1p (std::exp (-2.0 * a)) - ln2;
}

// One anti-aliased tanh value between the previous driven input p (whose log cosh is fp) and u.
inline double shape (double u, double fu, double p, double fp) noexcept
{
    const double diff = u - p;
    if (std::abs (diff) < midpointThreshold)
        return std::tanh ((p + u) * 0.5);
    return (fu - fp) / diff;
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
    if (count <= 0)
        return;

    if (! tovra::simd::anyAbove (mix, count, 0.0f))
    {
        // Keep the antiderivative memory current so that switching the drive on causes no jump.
        previousLeft = (double) left[count - 1] * (double) drive[count - 1];
        previousRight = (double) right[count - 1] * (double) drive[count - 1];
        return;
    }

    // Each sample's log cosh serves again as the previous one of the next sample.
#if TOVRA_SATURATOR_PAIRS
    // The driven inputs and their log cosh first, for up to 64 samples at a time: they don't
    // depend on each other, so they run in parallel, unlike the power smoothing after them.
    constexpr int stretch = 64;
    alignas (32) double driven[2 * stretch];
    alignas (32) double logCoshes[2 * stretch];
    __m128d previous = _mm_set_pd (previousRight, previousLeft);
    __m128d fPrevious = logCoshPair (previous);
    for (int i = 0; i < count; ++i)
    {
        if (i % stretch == 0)
        {
            const int length = std::min (stretch, count - i);
            for (int j = 0; j < length; ++j)
            {
                const double dj = std::max ((double) drive[i + j], 1.0);
                _mm_store_pd (driven + 2 * j, _mm_mul_pd (_mm_set1_pd (dj), _mm_set_pd ((double) right[i + j], (double) left[i + j])));
            }
            int j = 0;
#if TOVRA_SATURATOR_AVX
            if (hasAvx)
                for (; j + 4 <= length; j += 4)
                    logCoshQuads<2> (driven + 2 * j, logCoshes + 2 * j);
#endif
            for (; j + 4 <= length; j += 4)
                logCoshPairs<4> (reinterpret_cast<const __m128d*> (driven + 2 * j), reinterpret_cast<__m128d*> (logCoshes + 2 * j));
            for (; j < length; ++j)
                _mm_store_pd (logCoshes + 2 * j, logCoshPair (_mm_load_pd (driven + 2 * j)));
        }

        const double x = left[i];
        const double y = right[i];
        const double d = std::max ((double) drive[i], 1.0);

        const __m128d u = _mm_load_pd (driven + 2 * (i % stretch));
        const __m128d fu = _mm_load_pd (logCoshes + 2 * (i % stretch));
        const __m128d diff = _mm_sub_pd (u, previous);
        alignas (16) double shaped[2];
        _mm_store_pd (shaped, _mm_div_pd (_mm_sub_pd (fu, fPrevious), diff));

        // Nearly equal inputs take the midpoint's tanh instead of a quotient of tiny differences.
        const __m128d near = _mm_cmplt_pd (_mm_andnot_pd (_mm_set1_pd (-0.0), diff), _mm_set1_pd (midpointThreshold));
        if (const int lanes = _mm_movemask_pd (near); lanes != 0)
        {
            alignas (16) double mid[2];
            _mm_store_pd (mid, _mm_add_pd (previous, u));
            if ((lanes & 1) != 0)
                shaped[0] = std::tanh (mid[0] * 0.5);
            if ((lanes & 2) != 0)
                shaped[1] = std::tanh (mid[1] * 0.5);
        }
        previous = u;
        fPrevious = fu;

        double shapedLeft = shaped[0], shapedRight = shaped[1];
        inputPower += coefficient * ((x * x + y * y) * 0.5 - inputPower);
        shapedLeft /= d;
        shapedRight /= d;
        outputPower += coefficient * ((shapedLeft * shapedLeft + shapedRight * shapedRight) * 0.5 - outputPower);

        const double gain = std::clamp (std::sqrt ((inputPower + powerFloor) / (outputPower + powerFloor)), 1.0, d);
        const double m = mix[i];
        left[i] = (float) (x + m * (gain * shapedLeft - x));
        right[i] = (float) (y + m * (gain * shapedRight - y));
    }
    alignas (16) double last[2];
    _mm_store_pd (last, previous);
    previousLeft = last[0];
    previousRight = last[1];
#else
    double fLeft = logCosh (previousLeft);
    double fRight = logCosh (previousRight);
    for (int i = 0; i < count; ++i)
    {
        const double x = left[i];
        const double y = right[i];
        const double d = std::max ((double) drive[i], 1.0);

        const double uLeft = d * x, uRight = d * y;
        const double fuLeft = logCosh (uLeft), fuRight = logCosh (uRight);
        double shapedLeft = shape (uLeft, fuLeft, previousLeft, fLeft);
        double shapedRight = shape (uRight, fuRight, previousRight, fRight);
        previousLeft = uLeft;
        previousRight = uRight;
        fLeft = fuLeft;
        fRight = fuRight;

        inputPower += coefficient * ((x * x + y * y) * 0.5 - inputPower);
        shapedLeft /= d;
        shapedRight /= d;
        outputPower += coefficient * ((shapedLeft * shapedLeft + shapedRight * shapedRight) * 0.5 - outputPower);

        const double gain = std::clamp (std::sqrt ((inputPower + powerFloor) / (outputPower + powerFloor)), 1.0, d);
        const double m = mix[i];
        left[i] = (float) (x + m * (gain * shapedLeft - x));
        right[i] = (float) (y + m * (gain * shapedRight - y));
    }
#endif
}

#include "engine/Saturator.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

namespace
{
constexpr double ln2 = 0.6931471805599453;
constexpr double midpointThreshold = 1e-6;
constexpr double powerFloor = 1e-20;
constexpr double powerTimeSeconds = 0.2;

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

    bool anyMix = false;
    int k = 0;
#if defined(__SSE2__) || defined(_M_X64)
    __m128 above = _mm_setzero_ps();
    for (; k + 4 <= count; k += 4)
        above = _mm_or_ps (above, _mm_cmpgt_ps (_mm_loadu_ps (mix + k), _mm_setzero_ps()));
    anyMix = _mm_movemask_ps (above) != 0;
#endif
    for (; k < count; ++k)
        anyMix = anyMix || mix[k] > 0.0f;

    if (! anyMix)
    {
        // Keep the antiderivative memory current so that switching the drive on causes no jump.
        previousLeft = (double) left[count - 1] * (double) drive[count - 1];
        previousRight = (double) right[count - 1] * (double) drive[count - 1];
        return;
    }

    // Each sample's log cosh serves again as the previous one of the next sample.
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
}

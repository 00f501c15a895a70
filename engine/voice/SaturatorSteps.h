#pragma once

// The drive's steps that its scalar twin and its kernels share, each written once: log cosh over a
// lane type (engine/SimdLanes.h), and the per-sample blend. Internal linkage, as for the lane types,
// and nothing from the standard library's inline functions: a kernel file built with a wider
// instruction set's flags keeps its own copies.

#include "engine/SimdLanes.h"
#include "engine/voice/Saturator.h"

#include <cmath>
#include <cstddef>

namespace tovra::drive
{
namespace
{
constexpr double ln2 = 0.6931471805599453;
constexpr double midpointThreshold = 1e-6;
constexpr double powerFloor = 1e-20;

// log cosh (v) = |v| + log1p (exp (-2 |v|)) - ln 2, the antiderivative of tanh in a form that
// cannot overflow, with exp and log1p worked out here. Both are accurate to a few units in the
// last place: exp by reduction to |r| <= ln 2 / 2 and a Taylor series to r^13; log1p (t) for
// 0 < t <= 1 as 2 atanh (t / (2 + t)), a series to z^33 with z <= 1/3. The saturator divides
// differences of these values by differences of their arguments (down to 1e-6), so they must hold
// nearly full double precision, not just audio precision.
constexpr double log2e = 1.4426950408889634;
constexpr double ln2High = 0.6931471803691238; // 21 low bits clear: k x ln2High is exact
constexpr double ln2Low = 1.9082149292705877e-10;
constexpr double inverseFactorials[] = { 1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0,
                                         1.0 / 3628800.0, 1.0 / 362880.0, 1.0 / 40320.0,
                                         1.0 / 5040.0, 1.0 / 720.0, 1.0 / 120.0,
                                         1.0 / 24.0, 1.0 / 6.0, 0.5,
                                         1.0, 1.0 };

// log cosh of the n x V::width values at v into out, n registers side by side so that their long
// chains of dependent steps overlap. Not inlined into a caller's loop, where its thirty constants
// would be hoisted out of the loop and crowd the registers.
template <typename V, std::size_t n>
__attribute__ ((noinline)) void logCoshes (const double* v, double* out) noexcept
{
    using simd::abs;
    using simd::max;
    using simd::nearestWhole;
    using simd::powerOfTwo;
    using simd::toLanes;

    V a[n], r[n], e[n], z[n], z2[n], series[n];
    decltype (nearestWhole (V {})) k[n];

    for (std::size_t l = 0; l < n; ++l)
    {
        a[l] = abs (V::load (v + V::width * (std::ptrdiff_t) l));
        // exp (-2a); below e^-700 the log1p term is far below the last place of a - ln 2. The
        // registers' maximum gives -700 for NaN too.
        const V x = max (V (-2.0) * a[l], V (-700.0));
        k[l] = nearestWhole (x * V (log2e)); // between -1010 and 0
        const V whole = toLanes (k[l]);
        r[l] = (x - whole * V (ln2High)) - whole * V (ln2Low);
        e[l] = V (inverseFactorials[0]);
    }
    for (std::size_t i = 1; i < 14; ++i)
        for (std::size_t l = 0; l < n; ++l)
            e[l] = e[l] * r[l] + V (inverseFactorials[i]);

    for (std::size_t l = 0; l < n; ++l)
    {
        const V t = e[l] * powerOfTwo (k[l]);
        z[l] = t / (V (2.0) + t);
        z2[l] = z[l] * z[l];
        series[l] = V (1.0 / 33.0);
    }
    for (int i = 15; i >= 0; --i)
        for (std::size_t l = 0; l < n; ++l)
            series[l] = series[l] * z2[l] + V (1.0 / (2 * i + 1));

    for (std::size_t l = 0; l < n; ++l)
        ((a[l] + (z[l] + z[l]) * series[l]) - V (ln2)).store (out + V::width * (std::ptrdiff_t) l);
}

// A drive value as a factor: at least 1 (NaN stays NaN), as std::max (d, 1.0) has it.
TOVRA_STEP double driveFactor (float d) noexcept
{
    return (double) d < 1.0 ? 1.0 : (double) d;
}

// The shaped pair scaled back by the drive, then the make-up gain from the smoothed powers, and
// the blend with the dry input.
TOVRA_STEP void blend (Saturator& s, double shapedLeft, double shapedRight, double d, double m, float& left, float& right) noexcept
{
    const double x = left;
    const double y = right;
    s.inputPower += s.coefficient * ((x * x + y * y) * 0.5 - s.inputPower);
    shapedLeft /= d;
    shapedRight /= d;
    s.outputPower += s.coefficient * ((shapedLeft * shapedLeft + shapedRight * shapedRight) * 0.5 - s.outputPower);

    // Clamped to [1, d] as std::clamp does it: below 1 gives 1, else above d gives d, else (NaN
    // too) itself.
    const double root = std::sqrt ((s.inputPower + powerFloor) / (s.outputPower + powerFloor));
    const double gain = root < 1.0 ? 1.0 : d < root ? d
                                                    : root;
    left = (float) (x + m * (gain * shapedLeft - x));
    right = (float) (y + m * (gain * shapedRight - y));
}
} // namespace
} // namespace tovra::drive

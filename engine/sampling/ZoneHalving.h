#pragma once

// The halving filter's wide sum, written once over a lane type (engine/SimdLanes.h) of four or
// eight doubles. It adds in another order than the scalar twin, fused, so the two agree within one
// rounding of the float result rather than to the bit. Internal linkage, as for the lane types.

#include "engine/SimdLanes.h"

namespace tovra::halving
{
namespace
{
// One register of the symmetric filter's pairs from pair i on, p[i + j] + p[510 - i - j] in lane j,
// times their coefficients and added to acc.
template <typename V>
TOVRA_STEP V pairStep (const float* p, int i, const double* halfCentre, V acc) noexcept
{
    const V front = V::loadWidened (p + i);
    const V back = reversed (V::loadWidened (p + 511 - V::width - i));
    return multiplyAddFused (front + back, V::load (halfCentre + i), acc);
}

// One output over p[0..510]: the 256 pairs (the centre one, p[255] + p[255], against the halved
// centre coefficient) in four accumulators, so that four fused chains run side by side.
template <typename V>
TOVRA_STEP float halvedSample (const float* p, const double* halfCentre) noexcept
{
    constexpr int w = V::width;
    V acc0 (0.0), acc1 (0.0), acc2 (0.0), acc3 (0.0);

    for (int i = 0; i < 256; i += 4 * w)
    {
        acc0 = pairStep (p, i, halfCentre, acc0);
        acc1 = pairStep (p, i + w, halfCentre, acc1);
        acc2 = pairStep (p, i + 2 * w, halfCentre, acc2);
        acc3 = pairStep (p, i + 3 * w, halfCentre, acc3);
    }

    return static_cast<float> (sumOfLanes ((acc0 + acc1) + (acc2 + acc3)));
}

template <typename V>
TOVRA_STEP void halveRun (const float* first, int count, float* out, const double* halfCentre) noexcept
{
    for (int j = 0; j < count; ++j)
        out[j] = halvedSample<V> (first + 2 * j, halfCentre);
}
} // namespace
} // namespace tovra::halving

#pragma once

// The voice filter's step, written once over a lane type (engine/SimdLanes.h): the scalar twin
// runs it on one channel at a time, the kernels on two to eight channels side by side. The same
// operations in the same order on every width, and no fused multiply-add (these files are built
// with -ffp-contract=off), so every form gives the same values to the bit. Internal linkage, as
// for the lane types.

#include "engine/SimdLanes.h"

namespace tovra::voiceFilter
{
namespace
{
// Per channel: stage 1's two integrator states, then stage 2's.
template <typename V>
struct Lanes
{
    V s1, s2, t1, t2;
};

// Stage 1's coefficients a1 to a3, then stage 2's as b1 to b3.
template <typename V>
struct Coefficients
{
    V a1, a2, a3, b1, b2, b3;
};

// One sample through both trapezoidal stages; returns the blend of their outputs by the slope m.
template <typename V>
TOVRA_STEP V step (Lanes<V>& v, const Coefficients<V>& c, V x, V m) noexcept
{
    const V two (2.0);
    const V diff = x - v.s2;
    const V band = c.a1 * v.s1 + c.a2 * diff;
    const V low = v.s2 + c.a2 * v.s1 + c.a3 * diff;
    v.s1 = two * band - v.s1;
    v.s2 = two * low - v.s2;

    const V diff2 = low - v.t2;
    const V band2 = c.b1 * v.t1 + c.b2 * diff2;
    const V low2 = v.t2 + c.b2 * v.t1 + c.b3 * diff2;
    v.t1 = two * band2 - v.t1;
    v.t2 = two * low2 - v.t2;

    return low + m * (low2 - low);
}
} // namespace
} // namespace tovra::voiceFilter

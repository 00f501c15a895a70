#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tovra
{
// The rest of a run of sums worked out at once, where it stays inside one binade [lower, 2 lower):
// there every sum rounds onto one evenly spaced grid, so each step moves by the same amount (a
// step that ties goes to the even grid point, after which the ties all fall alike). out[0..3]
// hold the first values; false when the run can't be shown to stay inside.
inline bool finishRunInBinade (double* out, double step, int count) noexcept
{
    uint64_t bits;
    std::memcpy (&bits, &out[1], sizeof bits);
    const uint64_t exponent = bits & 0x7ff0000000000000u;
    if (! (out[1] > 0.0) || exponent == 0 || exponent == 0x7ff0000000000000u)
        return false;
    double lower;
    std::memcpy (&lower, &exponent, sizeof lower);
    const double upper = 2.0 * lower;

    // The steady move is the one from the third value, the first that a sum inside the binade gave;
    // small enough that its multiples below are exact.
    const double move = out[3] - out[2];
    if (! (out[2] > lower && out[2] < upper && std::abs (move) * (double) count < lower))
        return false;
    for (int k = 4; k < count; ++k)
        out[k] = out[2] + (double) (k - 2) * move;
    // The sums are monotonic: when the last one stays strictly inside, so did every one before.
    out[count] = out[count - 1] + step;
    return out[count] > lower && out[count] < upper;
}

// out[k + 1] = out[k] + step from out[0] = start, count steps: the same values, to the bit, as
// adding step count times, without waiting on each sum where the run stays inside one binade.
inline void runOfSums (double start, double step, int count, double* out) noexcept
{
    out[0] = start;
    int k = 0;
    for (; k < count && k < 3; ++k)
        out[k + 1] = out[k] + step;
    if (k == count || finishRunInBinade (out, step, count))
        return;
    for (; k < count; ++k)
        out[k + 1] = out[k] + step;
}
} // namespace tovra

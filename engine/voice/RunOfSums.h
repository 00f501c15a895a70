#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tovra
{
// Whether a run of sums stays inside one binade [lower, 2 lower) from its second value to its
// last: there every sum rounds onto one evenly spaced grid, so each step moves by the same amount
// (a step that ties goes to the even grid point, after which the ties all fall alike). x holds
// the first four values; `move` is the steady one, `last` the value after count steps (count > 3).
inline bool steadyInBinade (const double* x, double step, int count, double& move, double& last) noexcept
{
    uint64_t bits;
    std::memcpy (&bits, &x[1], sizeof bits);
    const uint64_t exponent = bits & 0x7ff0000000000000u;
    if (! (x[1] > 0.0) || exponent == 0 || exponent == 0x7ff0000000000000u)
        return false;
    double lower;
    std::memcpy (&lower, &exponent, sizeof lower);
    const double upper = 2.0 * lower;

    // The steady move is the one from the third value, the first that a sum inside the binade
    // gave; small enough that its multiples below are exact.
    move = x[3] - x[2];
    if (! (x[2] > lower && x[2] < upper && std::abs (move) * (double) count < lower))
        return false;
    // The sums are monotonic: when the last one stays strictly inside, so did every one before.
    last = (x[2] + (double) (count - 3) * move) + step;
    return last > lower && last < upper;
}

// x[k + 1] = x[k] + step from x[0] = start, count steps: the same values, to the bit, as adding
// step count times, without waiting on each sum where the run stays inside one binade. Every
// stride-th value (x[0], x[stride], ... before x[count]) goes into out; returns x[count].
inline double runOfSums (double start, double step, int count, int stride, double* out) noexcept
{
    double x[4] = { start, 0.0, 0.0, 0.0 };
    for (int k = 0; k < std::min (count, 3); ++k)
        x[k + 1] = x[k] + step;

    double move, last;
    if (count > 3 && steadyInBinade (x, step, count, move, last))
    {
        int j = 0;
        for (; j * stride < 2; ++j)
            out[j] = x[j * stride];
        for (; j * stride < count; ++j)
            out[j] = x[2] + (double) (j * stride - 2) * move;
        return last;
    }

    double v = start;
    for (int k = 0; k < count; ++k)
    {
        if (k % stride == 0)
            out[k / stride] = v;
        v = v + step;
    }
    return v;
}
} // namespace tovra

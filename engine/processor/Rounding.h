#pragma once

#include <cmath>

namespace tovra
{
// The integer nearest to value / step (halves away from zero), times step: parameter values are
// quantised this way before use.
inline double roundToMultiple (double value, double step) noexcept
{
    return std::round (value / step) * step;
}
} // namespace tovra

#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

// A stand-in for JUCE 8's approximatelyEqual with its default tolerance. JUCE 7's function of that
// name takes no tolerance and compares differently (against the larger signed value, strictly
// below the smallest normal), so the kit and the engine call this one.
namespace tovra::platform
{
// Within the smallest normal value, or within one epsilon of the larger magnitude. Non-finite
// values compare exactly, so a NaN equals nothing.
template <typename Float>
bool approximatelyEqual (Float a, Float b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;
    const auto diff = std::abs (a - b);
    return diff <= std::numeric_limits<Float>::min()
           || diff <= std::numeric_limits<Float>::epsilon() * std::max (std::abs (a), std::abs (b));
}
} // namespace tovra::platform

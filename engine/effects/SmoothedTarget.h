#pragma once

#include "platform/ApproximatelyEqual.h"

#include <type_traits>

namespace tovra
{
// How long a parameter's move glides on the audio path: the voices' controls and the effects'.
inline constexpr double smoothingSeconds = 0.02;

// JUCE 7's SmoothedValue restarts its ramp for a target that differs in a single bit; a target
// within floating-point tolerance of the present one leaves the ramp as it runs, as later JUCE does.
template <typename Smoother, typename Value>
void setSmoothedTarget (Smoother& smoother, Value target) noexcept
{
    using Float = std::decay_t<decltype (smoother.getTargetValue())>;
    if (! platform::approximatelyEqual ((Float) target, smoother.getTargetValue()))
        smoother.setTargetValue ((Float) target);
}
} // namespace tovra

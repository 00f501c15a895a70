#pragma once

#include <cmath>
#include <type_traits>

namespace tovra
{
// A setting that changes by crossfading from its current value to a new one while `position`
// runs from 0 to 1: the delay's length, the reverb's pre-delay and size. One further change may
// wait while a crossfade runs; a later one replaces it, and asking again for the value being faded
// to cancels it. Values are never negative, so -1 marks "nothing waiting". Audio thread only.
template <typename T>
struct CrossfadedValue
{
    static constexpr T none = T (-1);

    T current {};
    T next {};
    T pending = none;
    bool crossfading = false;
    double position = 0.0;
    double step = 0.0;

    // Sizes are compared with a tolerance, lengths in samples exactly.
    static bool same (T a, T b) noexcept
    {
        if constexpr (std::is_floating_point_v<T>)
            return ! (std::abs (a - b) > 1e-9);
        else
            return a == b;
    }

    // The value the setting is at or on its way to.
    T target() const noexcept { return crossfading ? next : current; }

    // Asks for `value`; true when a crossfade starts now.
    bool request (T value, double stepPerSample) noexcept
    {
        if (crossfading)
        {
            pending = same (value, next) ? none : value;
            return false;
        }
        if (same (value, current))
            return false;
        start (value, stepPerSample);
        return true;
    }

    // One sample on. True when a finished crossfade hands over to the change that waited.
    bool advance (double stepPerSample) noexcept
    {
        if (! crossfading)
            return false;
        position += step;
        if (position < 1.0)
            return false;

        current = next;
        crossfading = false;
        const bool restarts = pending >= T (0) && ! same (pending, next);
        if (restarts)
            start (pending, stepPerSample);
        pending = none;
        return restarts;
    }

    // Lands at once where the crossfades would end. True when one was running.
    bool settle() noexcept
    {
        if (! crossfading)
            return false;
        current = next = pending >= T (0) ? pending : next;
        pending = none;
        crossfading = false;
        return true;
    }

    // Is `value` from now on, without a crossfade.
    void jumpTo (T value) noexcept
    {
        current = next = value;
        crossfading = false;
        pending = none;
    }

    // Drops a running crossfade and what waited; the current value stays.
    void cancel() noexcept
    {
        next = current;
        crossfading = false;
        position = 0.0;
        pending = none;
    }

private:
    void start (T value, double stepPerSample) noexcept
    {
        next = value;
        crossfading = true;
        position = 0.0;
        step = stepPerSample;
    }
};
} // namespace tovra

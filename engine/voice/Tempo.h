#pragma once

#include <algorithm>
#include <cmath>

// The host's tempo and the synced divisions, as the LFO, the delay and the page's feeds all read them.
namespace tovra
{
// The tempo synced times follow when the host gives none (or one that is no tempo).
inline constexpr double fallbackBpm = 120.0;

inline double playableBpm (double bpm) noexcept
{
    return std::isfinite (bpm) && bpm > 0.0 ? bpm : fallbackBpm;
}

// A division choice's index: ties to even, as the choice parameter rounds, held to the list; the
// first for a value that is no number.
inline int divisionIndex (double value, int count) noexcept
{
    return std::isfinite (value) ? (int) std::clamp (std::nearbyint (value), 0.0, (double) (count - 1)) : 0;
}

// What the host says of its transport, read once a block.
struct HostTransport
{
    double bpm = fallbackBpm; // always playable
    bool playing = false;
    bool ppqValid = false;
    double ppq = 0.0;
};
} // namespace tovra

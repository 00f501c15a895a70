#pragma once

namespace tovra
{
// No filter here is tuned above this share of the sample rate, where the bilinear transform's
// warping is still mild.
inline constexpr double highestCutoffShare = 0.45;

inline double highestCutoffHz (double sampleRate) noexcept
{
    return highestCutoffShare * sampleRate;
}

// The lowest cutoff a voice's filter runs at. The cutoff parameter starts at 250 Hz; key tracking,
// the filter envelope and the LFO take the sounding cutoff below it, down to here.
inline constexpr double lowestVoiceCutoffHz = 20.0;
} // namespace tovra

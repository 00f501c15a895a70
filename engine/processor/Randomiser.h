#pragma once

#include "kit/Snapshot.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// The random sound of the page's randomize button, as a pure function of a seed, the current plain
// values and the slot states.
namespace tovra::randomiser
{
using Values = jix::PresetValues;

struct Xoshiro256StarStar
{
    explicit Xoshiro256StarStar (uint64_t seed) noexcept;
    double nextDouble() noexcept; // in [0, 1)

    uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
};

inline constexpr int numDraws = 30;

// x limited to [lo, hi] as a float that, widened, still lies inside, also where a bound has no float.
float clampInside (double x, double lo, double hi);
float lookupValue (const Values& values, const juce::String& id, float fallback);
std::vector<int> slotsExcept (const std::vector<int>& slots, int a, int b);

Values randomiseValues (uint64_t seed, const Values& current, const std::vector<int>& slotStates);
} // namespace tovra::randomiser

#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tovra
{
// Everything the page needs to draw the patch menus, copied in one call so the parts belong together.
struct PatchListSnapshot
{
    juce::StringArray names;                   // slot names, slot 0 first (at most 256)
    juce::StringArray overLimit;               // patches beyond the first 256
    std::vector<int32_t> states;               // 256 slot states: 0 available, 1 empty, 2 failed
    std::vector<juce::String> reasons;         // 256 failure texts, empty unless the slot failed
    std::array<int32_t, 2> control { 0, 1 };   // the patch parameters as slots
    std::array<int32_t, 2> playing { -1, -1 }; // the slots the layers play, -1 for none
    std::array<juce::String, 2> wanted;        // remembered missing-patch names that still count
};

// One sounding playhead.
struct PlayheadEntry
{
    int32_t layer = 0;
    int32_t slot = 0;
    uint32_t frame = 0;
    float level = 0.0f;
    float speed = 0.0f;
};
} // namespace tovra

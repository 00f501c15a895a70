#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace tovra
{
// The in-memory files of a built-in patch.
struct PatchFiles
{
    juce::String name;
    juce::String patchJson;
    juce::MemoryBlock audio; // the bytes of a WAV file
};

// "Test Tone A" then "Test Tone B".
std::vector<PatchFiles> builtInPatches();

// Each is synthesised once per process, on first use.
const PatchFiles& testToneA();
const PatchFiles& testToneB();

// The cycle count n in [lo, hi] whose n x samplesPerCycle lies closest to a whole number (the first
// that beats every earlier one; lo when none is closer than 1).
int bestCycleCount (double samplesPerCycle, int lo, int hi);
} // namespace tovra

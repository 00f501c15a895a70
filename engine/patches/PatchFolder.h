#pragma once

#include "engine/patches/TestTones.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <utility>
#include <vector>

namespace tovra
{
// The patch parameters name one of this many slots.
inline constexpr int numSlots = 256;

// One patch found by the scan (or a built-in one in test-tone mode).
struct PatchEntry
{
    juce::String name;                       // the patch's name everywhere
    juce::File patchJson;                    // empty for a built-in patch
    juce::File audioFile;                    // empty for a built-in patch
    std::shared_ptr<const PatchFiles> files; // in-memory files of a built-in patch, else null
    bool failed = false;                     // a load of this patch failed
    juce::String failure;                    // why, when the scan already knew it could not load
};

// Why a patch found by the scan can't be loaded: its folder's or its sample's name is bytes that are
// no text. The slot is shown failed with this, rather than left out, so the player can find it.
inline constexpr const char* folderNameNotUtf8Text = "the folder's name isn't valid UTF-8; rename the folder";
inline constexpr const char* sampleNameNotUtf8Text = "the sample file's name isn't valid UTF-8; rename the file";

// One atomic int per slot holds one of these.
enum SlotState : int
{
    slotAvailable = 0,
    slotEmpty = 1,
    slotFailed = 2
};

// Fills `entries` with every sub-folder of the roots that holds a patch.json file and a sample file,
// then sorts them. A folder or sample whose name is not valid UTF-8 gives an entry that has failed
// already, named with U+FFFD for the bytes that break it.
void scanPatchFolders (std::vector<PatchEntry>& entries, const juce::Array<juce::File>& roots);

// The folder's candidate sample files; the first one is the patch's sample.
juce::Array<juce::File> findAudioFiles (const juce::File& folder);

// One entry per built-in patch, sorted like the folder scan.
void makeBuiltInEntries (std::vector<PatchEntry>& entries, std::vector<PatchFiles> patches);

// Natural name order: digit runs by value, letters ignoring case; names equal that way order by
// code point.
void sortPatchEntries (std::vector<PatchEntry>& entries);

// The slot a request for `start` lands on: the first available slot at or after it (wrapping past the
// last slot), never `excluded`; -1 when there is none.
int nextAvailableSlot (int start, int excluded, const std::vector<int>& states);

// The slots layers A and B play for the requests (a, b): B never plays A's slot.
std::pair<int, int> pickTwoSlots (int a, int b, const std::vector<int>& states);
} // namespace tovra

#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace tovra
{
// "(none)": the name of a layer without a patch, in notices and the patch parameters' text.
extern const juce::String noPatchText;

// How a patch reference note read.
enum class PatchRefStatus
{
    none = 0,       // empty or only white space
    unreadable = 1, // text present but not a valid note
    ok = 2
};

// The two layers' patch names read from a note; empty unless the status is ok.
struct PatchRefs
{
    PatchRefStatus status = PatchRefStatus::none;
    juce::String patchA;
    juce::String patchB;
};

// One notice for the page: "missing", "moved" or "unreadable".
struct PatchNotice
{
    juce::String kind;
    int layer = 0;
    juce::StringArray names;

    bool operator== (const PatchNotice& other) const
    {
        return kind == other.kind && layer == other.layer && names == other.names;
    }
};

// The slots a preset's note asks for, with the notices for the page.
struct PatchResolution
{
    int slotA = 0;
    int slotB = 0;
    bool foundA = false;
    bool foundB = false;
    std::vector<PatchNotice> notices;
};

// The nesting a note may have; deeper notes are unreadable.
inline constexpr int maxNoteDepth = 32;
// The longest usable patch name, in characters.
inline constexpr int maxRefNameLength = 255;

juce::String writePatchRefs (const juce::String& nameA, const juce::String& nameB);
PatchRefs readPatchRefs (const juce::String& text);
juce::String refName (const juce::var& value);

// The slot whose name equals `name`: an exact match first, else one ignoring case; -1 for none.
int findPatchByName (const juce::String& name, const juce::StringArray& slotNames);

PatchResolution resolvePatchRefs (const juce::String& note, int keepA, int keepB,
                                  const juce::StringArray& slotNames, const std::vector<int>& slotStates);

void addUnreadableNotice (PatchResolution& resolution, const juce::StringArray& keptNames, int layer);
} // namespace tovra

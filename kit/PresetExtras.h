#pragma once

#include "kit/Snapshot.h"

namespace tovra::jix
{
// What a preset carries for the instrument beyond the parameter values: a note (a JSON object)
// saved with the preset, which the instrument may turn back into values, and notices about it.
// The kit reaches it by a dynamic cast from the processor.
struct PresetExtras
{
    virtual ~PresetExtras() = default;

    // The note to store with a preset being saved; empty means none.
    virtual juce::String getPresetExtras() = 0;

    // May rewrite values from the note before they are applied or compared; also called with an
    // empty note.
    virtual void applyPresetExtras (const juce::String& note, PresetValues& values) = 0;

    // Called after a preset was loaded, outside the preset store's lock.
    virtual void takePresetNotices (const juce::String& note) = 0;
};
} // namespace tovra::jix

#pragma once

#include "engine/patches/PatchRefs.h"
#include "engine/processor/PatchListSnapshot.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <optional>
#include <vector>

// The JSON values the instrument sends its page, and the argument checks its native functions share.
namespace tovra::window
{
struct Field
{
    const char* key;
    juce::var value;
};

juce::var makeObject (std::initializer_list<Field> fields);
juce::var toVarArray (const juce::StringArray& strings);

// One sounding voice's filter envelope, decoded from its voice word.
struct EnvelopeEntry
{
    int voice = 0;
    int note = 0;
    double e = 0.0;
    bool rising = false;
};

juce::var patchesPayload (const PatchListSnapshot& snapshot);
// A notice as one lower-case line of at most 60 characters, long names shortened evenly.
juce::String messageText (const tovra::PatchNotice& notice);
juce::var messagesPayload (int version, const std::vector<tovra::PatchNotice>& notices);
juce::var playheadsPayload (double t, const std::vector<PlayheadEntry>& heads);
juce::var envelopesPayload (double t, double attack, double decay, double amount, const std::vector<EnvelopeEntry>& voices);
juce::var outlinePayload (int layer, int slot, const juce::String& name, const std::vector<float>& peaks,
                          juce::int64 loopStart, juce::int64 loopEnd, juce::int64 crossfade, juce::int64 frames,
                          double fileRate);
juce::var errorPayload (const juce::String& message);

// The value as an int when it is a finite whole number within [lo, hi]; bools and strings never are.
std::optional<int> wholeNumberIn (const juce::var& value, int lo, int hi);

// Empty when no argument came, else the error text.
juce::String checkNoArguments (const juce::Array<juce::var>& args);

struct PickCheck
{
    juce::String error; // empty when the arguments pass
    int layer = -1;
    int slot = -1;
};

PickCheck checkPickArguments (const juce::Array<juce::var>& args, const PatchListSnapshot& snapshot);
} // namespace tovra::window

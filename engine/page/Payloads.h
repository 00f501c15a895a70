#pragma once

#include "engine/patches/PatchRefs.h"
#include "engine/processor/PatchListSnapshot.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

// The JSON values the instrument sends its page: the answers of its native functions and the
// bodies of its events.
namespace tovra::page
{
struct Field
{
    const char* key;
    juce::var value;
};

juce::var makeObject (std::initializer_list<Field> fields);
juce::var toVarArray (const juce::StringArray& strings);

// One sounding voice's filter envelope, as its voice word carries it (engine/processor/FeedWords.h).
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
juce::var lfoPayload (double t, float phase, float value, double hz);
juce::var envelopesPayload (double t, double attack, double decay, double amount, const std::vector<EnvelopeEntry>& voices);
juce::var outlinePayload (int layer, int slot, const juce::String& name, const std::vector<float>& peaks,
                          juce::int64 loopStart, juce::int64 loopEnd, juce::int64 crossfade, juce::int64 frames,
                          double fileRate);
juce::var errorPayload (const juce::String& message);
// The randomize button's answer: {"seed": the seed as unsigned decimal text}.
juce::var seedPayload (uint64_t seed);
} // namespace tovra::page

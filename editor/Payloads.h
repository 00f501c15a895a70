#pragma once

#include "engine/PatchListSnapshot.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <optional>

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

juce::var patchesPayload (const PatchListSnapshot& snapshot);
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

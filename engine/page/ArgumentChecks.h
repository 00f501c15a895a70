#pragma once

#include "engine/processor/PatchListSnapshot.h"

#include <juce_core/juce_core.h>

#include <optional>

// The checks every native function makes of the arguments the page sent, and the texts it answers
// a refusal with. Nothing a page sends reaches the processor before one of these passed it.
namespace tovra::page
{
namespace refusal
{
inline constexpr const char* takesNothing = "this action takes nothing";
inline constexpr const char* takesLayer = "this action takes a layer (0 or 1)";
inline constexpr const char* takesLayerAndSlot = "this action takes a layer (0 or 1) and a patch slot";
inline constexpr const char* takesLayerAndDirection = "this action takes a layer (0 or 1) and a direction (-1 or 1)";
inline constexpr const char* badLayer = "the layer must be 0 (a) or 1 (b)";
inline constexpr const char* badDirection = "the direction must be -1 or 1";
inline constexpr const char* badSlot = "the slot must be a whole number from 0 to "; // then the highest slot
inline constexpr const char* failedSlot = "that patch couldn't be loaded";
inline constexpr const char* otherLayersSlot = "that patch is on the other layer";
inline constexpr const char* unreadableText = "this action's text can't be read: it holds a broken character";
// The same in the kit's words: its errors are sentences, shown as they are in its dialogs.
inline constexpr const char* unreadableKitText = "That text can't be read: it holds a broken character.";
} // namespace refusal

// The value as an int when it is a finite whole number within [lo, hi]; bools and strings never are.
std::optional<int> wholeNumberIn (const juce::var& value, int lo, int hi);

// What a check found: the refusal's text, or (empty) the arguments it read.
struct Checked
{
    juce::String error; // empty when the arguments pass
    int layer = -1;
    int slot = -1;
    int direction = 0;
};
using PickCheck = Checked;

// The kit's functions read their arguments leniently, as the kit's page library has always sent them:
// nothing is refused, a missing or mistyped argument reads as the empty text or 0.
// The argument at index, or void when the page sent fewer.
juce::var argumentAt (const juce::Array<juce::var>& args, int index);
// A text argument; anything but a string reads as the empty text.
juce::String textArgument (const juce::Array<juce::var>& args, int index);
// A whole-number argument, held to int's range; anything else (a fraction, a bool, a text) reads as 0.
int intArgument (const juce::Array<juce::var>& args, int index);

// Whether an argument, at any depth, is a string that held what isn't text (gate::isUnreadableText):
// it can't be checked, nor told from another. Every function of both tables asks this first, whatever
// it reads, and refuses the call with unreadableText or unreadableKitText.
bool holdsUnreadableText (const juce::Array<juce::var>& args);

// Empty when no argument came, else the error text.
juce::String checkNoArguments (const juce::Array<juce::var>& args);
// One layer: 0 or 1.
Checked checkLayerArguments (const juce::Array<juce::var>& args);
// A layer and a direction, -1 or 1.
Checked checkStepArguments (const juce::Array<juce::var>& args);
// A layer and a slot the list offers: not failed, not the one the other layer plays.
PickCheck checkPickArguments (const juce::Array<juce::var>& args, const PatchListSnapshot& snapshot);
} // namespace tovra::page

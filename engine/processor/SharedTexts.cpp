/*
 * Gives the header's extern texts and identifiers their single definitions, shared by the sound
 * engine, the page and the state.
 */
#include "engine/processor/SharedTexts.h"

namespace tovra
{
const juce::String missingSoundsMessage { "tovra42's sounds are missing. reinstall tovra42." };
const juce::String websiteUrl { "https://moskelt.com/tovra42" };
const juce::Identifier patchesType { "Tovra42Patches" };
const juce::Identifier noteProperty { "note" };
} // namespace tovra

#pragma once

#include <juce_core/juce_core.h>

// Texts the sound engine shares with the page and the state (noPatchText is the patch library's).
namespace tovra
{
extern const juce::String missingSoundsMessage;
extern const juce::String websiteUrl;
extern const juce::Identifier patchesType;
extern const juce::Identifier noteProperty;
} // namespace tovra

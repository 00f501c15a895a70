#pragma once

#include "engine/sampling/PatchValues.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace tovra
{
// Reads patch.json text. Empty on failure, with the message in `error` when given.
std::optional<PatchValues> parsePatchJson (const juce::String& text, juce::String* error);

// The member readers of parsePatchJson; false after writing their message.
bool readRootNote (const juce::var& object, juce::int64& result, juce::String* error);
bool readNumber (const juce::var& object, const char* name, double& result, juce::String* error);

// The five-line text of a patch.json holding these values.
juce::String writePatchJson (const PatchValues& values);

// The shortest text that JSON reads back as exactly `x`.
juce::String formatJsonNumber (double x);
} // namespace tovra

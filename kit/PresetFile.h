#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tovra::jix
{
inline constexpr const char* presetExtension = ".jixpreset";
inline constexpr int maxNoteBytes = 16384;
inline constexpr int maxNoteDepth = 32;

// The file stem a preset name is saved under: trimmed, stripped of the characters file names
// can't hold, trimmed again. Never a path: no separators, and names the system reserves for
// devices get a leading underscore.
juce::String presetFileStem (const juce::String& name);

// A note is a JSON object of at most 16 KB, nested at most 32 deep, that passes the gate.
bool isPresetNote (const juce::String& note);

// The note of a preset document: the text of its single JixExtras element written by
// pluginId, when it is a valid note; otherwise empty.
juce::String readPresetNote (const juce::XmlElement& root, const juce::String& pluginId);

// The most bytes a preset file may have; anything larger is not read.
inline constexpr juce::int64 maxPresetFileBytes = 1 << 20;

// Parses the text of a preset document through the gate (gate::parseXml).
std::unique_ptr<juce::XmlElement> parsePresetDocument (const juce::String& text);
} // namespace tovra::jix

#pragma once

#include "kit/Snapshot.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

// The preset format: a JixPreset document of PARAM values with an optional note, read and written
// here and nowhere else. The list of presets and where their files live is Presets'.
namespace tovra::jix
{
struct Preset
{
    PresetValues values;
    juce::String note;
};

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

// A parsed preset document: its values and note; nothing unless the root is a JixPreset.
std::optional<Preset> readPreset (const juce::XmlElement& root, const juce::String& pluginId);

// A preset document's text, as the factory presets are embedded: the preset and the name the
// document gives itself, if it does.
struct PresetDocument
{
    Preset preset;
    std::optional<juce::String> name;
};
std::optional<PresetDocument> readPresetText (const juce::String& text, const juce::String& pluginId);

// Why a user's preset file gave no preset.
enum class PresetFileFault
{
    none,
    missing,    // not there (any more)
    unreadable, // there, but the system wouldn't give its bytes (no permission, a read error)
    invalid     // no preset document: not XML, another document, a pipe or device, too large
};

// A user's preset file: only a regular file of at most maxPresetFileBytes, its bytes through the gate.
// When there is no preset, `fault` (if given) says why.
std::optional<Preset> readPresetFile (const juce::File& file, const juce::String& pluginId, PresetFileFault* fault = nullptr);

// Writes the preset under a name as a document beside the target first, and replaces the target
// only once every byte is on disk, so a failed save never damages an existing preset. A failure
// says why in words.
juce::Result writePresetFile (const juce::File& target, const Preset& preset, const juce::String& name, const juce::String& pluginId);
} // namespace tovra::jix

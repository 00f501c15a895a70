#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace tovra::jix
{
// The exact pair a parameter holds at one moment.
struct ExactValue
{
    float stored = 0.0f;   // plain value
    float position = 0.0f; // normalised value

    // Exact: a NaN never equals anything.
    bool operator== (const ExactValue& other) const noexcept { return stored == other.stored && position == other.position; }
};

// Both maps are ordered by ID; juce::String compares code points, which for UTF-8 is byte order.
using Snapshot = std::map<juce::String, ExactValue>;
using PresetValues = std::map<juce::String, float>;

// A processor may mark some of its parameters as monitoring switches: they stay out of presets,
// A/B slots and undo.
struct MonitoringSwitches
{
    virtual ~MonitoringSwitches() = default;
    virtual bool isMonitoringSwitch (const juce::String& parameterId) const = 0;
};

// The kit's tree identifiers, shared by all kit code.
namespace ids
{
extern const juce::Identifier jixKit, preset, abActive, slotA, slotB, editorWidth, editorHeight, zoom, param, id,
    value, stored, position;
}

bool takesPart (juce::AudioProcessor& processor, juce::AudioProcessorParameter& parameter);

// The plain value a ranged parameter takes when it is sent the normalised value n, and the
// normalised value that sends it a plain value (both snapped to the legal values).
float plainOf (const juce::RangedAudioParameter& parameter, float n);
float normalisedOf (const juce::RangedAudioParameter& parameter, float plain);

PresetValues presetValues (juce::AudioProcessor& processor);
void applyPresetValues (juce::AudioProcessor& processor, const PresetValues& values);

// Tolerance relative to the first argument: pass the reference (baseline, expected) first.
bool sameValues (const PresetValues& reference, const PresetValues& values);

juce::ValueTree toPresetTree (const PresetValues& values, const juce::Identifier& type);
PresetValues fromPresetTree (const juce::ValueTree& tree);

ExactValue exactValueOf (juce::RangedAudioParameter& parameter);
Snapshot snapshot (juce::AudioProcessor& processor);
void applySnapshot (juce::AudioProcessor& processor, const Snapshot& snap);

// The normalised value to send so that the float parameter lands exactly on target.stored.
float landing (juce::AudioParameterFloat& parameter, ExactValue target);

Snapshot snapshotFromValues (juce::AudioProcessor& processor, const PresetValues& values);
juce::ValueTree toSlotTree (const Snapshot& snap, const juce::Identifier& type);
Snapshot fromSlotTree (juce::AudioProcessor& processor, const juce::ValueTree& tree);
} // namespace tovra::jix

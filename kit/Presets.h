#pragma once

#include "kit/PresetExtras.h"
#include "kit/PresetFile.h"
#include "kit/Snapshot.h"

#include <optional>
#include <vector>

namespace tovra::jix
{
struct PresetEntry
{
    juce::String name;
    bool factory = false;
};

struct PresetChange
{
    PresetValues before;
    PresetValues after;
};

// One factory preset while the embedded documents are read.
struct FactoryPresetFile
{
    juce::String fileName;
    juce::String name;
    bool factory = true;
    PresetValues values;
    juce::String note;
};

// The preset store: the embedded factory presets, the user's preset files, and which preset is
// current together with the values it stands for (the baseline of the "modified" flag). The files'
// contents are read and written by PresetFile.
class Presets
{
public:
    Presets (juce::AudioProcessor& processor,
             const juce::String& vendor,
             const juce::String& product,
             const juce::String& pluginId,
             const juce::String& folderOverride = {});

    juce::File folder() const;
    juce::File fileFor (const juce::String& name) const;

    std::vector<PresetEntry> list() const;
    // When there is none, `problem` (if given) says why in words for the player, from the one read
    // that found none: a factory preset is always found.
    std::optional<Preset> find (const juce::String& name, juce::String* problem = nullptr) const;
    std::optional<PresetChange> load (const juce::String& name, juce::String* problem = nullptr);
    juce::String save (const juce::String& name);   // empty on success, else the message
    juce::String remove (const juce::String& name); // empty on success, else the message
    std::optional<PresetChange> step (int direction);
    PresetValues expectedValues (const PresetValues& values) const;
    void select (const juce::String& name);
    void matchFactory();

    juce::String currentName() const;
    std::optional<PresetValues> baseline() const;
    // A baseline exists and the parameters no longer hold it.
    bool isModified() const;

    const std::vector<PresetEntry>& factoryPresets() const noexcept { return factoryList; }
    const std::vector<Preset>& factoryPresetContents() const noexcept { return factoryContents; }

private:
    PresetExtras* extras() const;
    // The user preset file of a name, when it names one that exists.
    std::optional<juce::File> userFile (const juce::String& name) const;
    void setCurrent (const juce::String& name, std::optional<PresetValues> values);

    juce::AudioProcessor& processor;
    const juce::String vendor;
    const juce::String product;
    const juce::String pluginId;
    const juce::String folderOverride;
    std::vector<PresetEntry> factoryList;
    std::vector<Preset> factoryContents;
    juce::CriticalSection lock; // guards currentName and current baseline
    juce::String current;
    std::optional<PresetValues> currentBaseline;

    JUCE_DECLARE_NON_COPYABLE (Presets)
};
} // namespace tovra::jix

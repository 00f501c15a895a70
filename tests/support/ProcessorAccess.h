#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

struct LayerZones;
class PluginProcessor;

namespace testsupport
{
// Sets a parameter to a plain value as the host would.
void setParameter (PluginProcessor& processor, const char* id, float plainValue);

// A parameter's plain value.
float plainValue (PluginProcessor& processor, const char* id);

// The processor's saved state, and restoring one, as a host does.
juce::MemoryBlock stateOf (PluginProcessor& processor);
void restoreState (PluginProcessor& processor, const juce::MemoryBlock& state);

// A host position the test sets: tempo and position (either may be absent), playing or not.
struct TestPlayHead : juce::AudioPlayHead
{
    juce::Optional<double> bpm;
    bool playing = false;
    juce::Optional<double> ppq;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        info.setPpqPosition (ppq);
        return info;
    }
};

// Whether any voice publishes a sounding note.
bool anyNoteWord (const PluginProcessor& processor);

// How many of a layer's held zones have audio.
int heldWithAudio (const LayerZones& zones);

// A note-on (velocity 100) or note-off on channel 1, alone in a buffer.
juce::MidiBuffer noteOn (int note, int position = 0);
juce::MidiBuffer noteOff (int note);
} // namespace testsupport

/*
 * Test helpers that drive a PluginProcessor as a host would: parameters set and read in plain
 * units through their ranges, state saved and restored, and one-note MIDI buffers. Two probes
 * count what the audio path publishes. An unknown parameter id fails the current test but lets it
 * run on.
 */
#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

using namespace tovra;

namespace tovra::testsupport
{
namespace
{
juce::RangedAudioParameter* find (PluginProcessor& processor, const char* id)
{
    auto* parameter = processor.parameters.getParameter (id);
    if (parameter == nullptr)
        ADD_FAILURE() << "no parameter " << id;
    return parameter;
}
} // namespace

void setParameter (PluginProcessor& processor, const char* id, float plainValue)
{
    if (auto* parameter = find (processor, id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

float plainValue (PluginProcessor& processor, const char* id)
{
    auto* parameter = find (processor, id);
    // NaN for a missing parameter makes any equality check on the result fail.
    return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : std::nanf ("");
}

juce::MemoryBlock stateOf (PluginProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void restoreState (PluginProcessor& processor, const juce::MemoryBlock& state)
{
    // The block's size is narrowed to int, the type setStateInformation takes.
    processor.setStateInformation (state.getData(), (int) state.getSize());
}

bool anyNoteWord (const PluginProcessor& processor)
{
    for (int i = 0; i < PluginProcessor::numVoices; ++i)
        if (processor.voiceWord (i) != 0)
            return true;
    return false;
}

int heldWithAudio (const LayerZones& zones)
{
    int n = 0;
    for (int i = 0; i < zones.count; ++i)
        n += zones.entries[i]->hasAudio() ? 1 : 0;
    return n;
}

juce::MidiBuffer noteOn (int note, int position)
{
    juce::MidiBuffer m;
    // Velocity 100, placed at the given sample offset within the block.
    m.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), position);
    return m;
}

juce::MidiBuffer noteOff (int note)
{
    juce::MidiBuffer m;
    m.addEvent (juce::MidiMessage::noteOff (1, note), 0);
    return m;
}
} // namespace tovra::testsupport

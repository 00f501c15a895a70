/*
 * A bare AudioProcessor with one stereo output that owns a parameter tree built from a layout, by
 * default the instrument's own. Every other override does nothing or returns a fixed value. The
 * helpers reach parameters by id in plain units and convert through each parameter's range. The
 * tree is a member constructed after the base, which it is given as *this.
 */
#pragma once

#include "engine/processor/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tovra::testsupport
{
// The instrument's 40 parameters (or another layout) on a bare processor that does nothing else,
// for code that needs only an AudioProcessor and its parameter tree.
class ParameterProcessor : public juce::AudioProcessor
{
public:
    explicit ParameterProcessor (juce::AudioProcessorValueTreeState::ParameterLayout layout = params::createLayout ({}))
        : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          parameters (*this, nullptr, "Parameters", std::move (layout))
    {
    }

    // The id must name a parameter in the layout; the pointer returned is dereferenced without a
    // check.
    juce::RangedAudioParameter& param (const char* id) { return *parameters.getParameter (id); }
    // Throws std::bad_cast when the parameter is not a float parameter.
    juce::AudioParameterFloat& floatParam (const char* id) { return dynamic_cast<juce::AudioParameterFloat&> (param (id)); }
    // Maps the normalised value back through the range: on a linear 0 to 100 range, 0.25 gives 25.
    float plain (const char* id) { return param (id).convertFrom0to1 (param (id).getValue()); }
    // Goes through setValueNotifyingHost so listeners on the tree see the change.
    void setPlain (const char* id, float v) { param (id).setValueNotifyingHost (param (id).convertTo0to1 (v)); }

    const juce::String getName() const override { return "test"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    // State is neither saved nor restored.
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState parameters;
};
} // namespace tovra::testsupport

#pragma once

#include "engine/sampling/SampleReader.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace tovra
{
// JUCE's synthesiser with the instrument's own choice of the voice to steal, rendering its voices
// in step.
class Synth : public juce::Synthesiser
{
public:
    static constexpr int maxStealCandidates = 64;
    static constexpr int minimumSubBlock = 32; // JUCE's default, left unchanged

    // Called by JUCE under the synthesiser's lock when no voice is free. Allocates nothing.
    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* sound, int midiChannel,
                                              int midiNoteNumber) const override;

    // Renders [start, start + length) of the buffer, handling the events of `midi` that fall inside
    // that range at their positions (split as JUCE does, sub-blocks of at least 32 samples except
    // before the first event). JUCE's own renderNextBlock, given a range that ends before the last
    // event, would also handle the later events at the end of the range and then again in the
    // range that holds them. With `handleLaterEvents`, events at or after the end are handled once
    // after rendering (for the block's last slice).
    void renderSlice (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, int start, int length,
                      bool handleLaterEvents);

    using juce::Synthesiser::handleMidiEvent;

protected:
    // The voices' chunks in step, so that their filters run four voices at a time; the same sound
    // as rendering one voice after another.
    void renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;
    using juce::Synthesiser::renderVoices;

private:
    tovra::WalkPlan walkPlan;
};
} // namespace tovra

#pragma once

#include "engine/FdnReverb.h"
#include "engine/Parameters.h"
#include "engine/PeakLimiter.h"
#include "engine/StereoDelay.h"
#include "kit/Kit.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace tovra
{
class PatchLoader;

// Texts the sound engine shares with the page and the state.
extern const juce::String noPatchText;
extern const juce::String missingSoundsMessage;
extern const juce::String websiteUrl;
extern const juce::Identifier patchesType;
extern const juce::Identifier noteProperty;
} // namespace tovra

class PluginProcessor : public juce::AudioProcessor
{
public:
    PluginProcessor();
    ~PluginProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The text functions of the two patch parameters.
    juce::String patchNameOfSlot (int layer, int slot) const;
    int slotOfPatchName (const juce::String& text) const;

    // The effects' parameter hand-over, once a block.
    double hostBpm() const;
    double delaySeconds (double bpm) const;
    void updateDelayParameters();
    void updateReverbParameters();

    // The raw parameter values, in lookup order (not host order).
    enum Raw
    {
        rawAttack, rawRelease, rawOutput, rawPatchA, rawPatchB, rawBalance, rawBPitch, rawStartA, rawStartB,
        rawLoopStartA, rawLoopEndA, rawXfadeA, rawLoopStartB, rawLoopEndB, rawXfadeB, rawDrive, rawCutoff,
        rawResonance, rawSlope, rawKeytrack, rawFilterEnv, rawFilterAttack, rawFilterDecay, rawLfoRate,
        rawLfoSync, rawLfoDiv, rawLfoDepth, rawLfoShape, rawDelayTime, rawDelayDiv, rawDelaySync,
        rawDelayFeedback, rawDelayTone, rawDelayMix, rawRevSize, rawRevDecay, rawRevDamping, rawRevPredelay,
        rawRevLowcut, rawRevMix, numRaw
    };
    static const char* const rawLookupOrder[numRaw];

    float raw (Raw which) const noexcept { return rawValues[(size_t) which]->load (std::memory_order_relaxed); }

    // Members in construction order; the destructor undoes them in reverse.
    std::atomic<tovra::PatchLoader*> loaderHandle { nullptr };
    juce::AudioProcessorValueTreeState parameters;
    jix::Kit kit;
    std::array<std::atomic<float>*, numRaw> rawValues {};
    // Effects and the output stage: audio thread only, prepared while no audio runs.
    StereoDelay delay;
    FdnReverb reverb;
    PeakLimiter limiter;
    std::atomic<double> latencySeconds { 0.001 }; // written by prepareToPlay, read by getTailLengthSeconds
    double idleSeconds = 0.0;
    bool effectsCleared = true; // delay and reverb are known to be empty
    std::atomic<double> hostTempo { 120.0 }; // written once a block by the audio thread, read by the editor

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};

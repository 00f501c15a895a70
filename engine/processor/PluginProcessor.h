#pragma once

#include "engine/effects/FdnReverb.h"
#include "engine/effects/PeakLimiter.h"
#include "engine/effects/StereoDelay.h"
#include "engine/patches/PatchLoader.h"
#include "engine/patches/PatchRefs.h"
#include "engine/processor/LayerZones.h"
#include "engine/processor/Parameters.h"
#include "engine/processor/PatchListSnapshot.h"
#include "engine/processor/SharedTexts.h"
#include "engine/voice/Lfo.h"
#include "engine/voice/Synth.h"
#include "engine/voice/SynthVoice.h"
#include "engine/voice/VoiceParams.h"
#include "kit/Kit.h"
#include "kit/PresetExtras.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace tovra
{
class PatchLoader;

namespace testsupport
{
struct ProcessorAccess;
}

class PluginProcessor : public juce::AudioProcessor, public jix::PresetExtras
{
public:
    // The editor lives in the plug-in's library above the engine; the wrappers' entry point hands in
    // how to make it. Without one (the engine's own tests) createEditor gives nothing.
    using EditorFactory = juce::AudioProcessorEditor* (*) (PluginProcessor&);

    explicit PluginProcessor (EditorFactory makeEditor = nullptr);
    ~PluginProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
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

    // Presets carry the layers' patch names as their note.
    juce::String getPresetExtras() override;
    void applyPresetExtras (const juce::String& note, jix::PresetValues& values) override;
    void takePresetNotices (const juce::String& note) override;

    // The plain calls the page's services (engine/page/) make.
    std::array<juce::String, 2> cachedLayerNames() const;
    PatchListSnapshot getPatchList();
    // A layer's patch set to a slot, as one undo step.
    void setPatchParameters (int layer, int slot);
    // A layer's patch moved to the next patch the layer can play, up (1) or down (-1).
    void stepPatch (int layer, int direction);
    std::vector<PlayheadEntry> getPlayheads() const;
    // A random sound from a seed: one undo step.
    void randomise (uint64_t seed);

    // A patch parameter's value as a slot: nearest integer (halves to even), clamped to 0..255.
    int currentSlot (int layer) const noexcept;

    // A parameter's current plain value, read without locks, as the audio path plays it: a host or
    // a test may have stored anything, a value that is no number included (params::Spec::playable).
    float raw (params::Id which) const noexcept
    {
        return params::spec (which).playable (rawValue (which)->load (std::memory_order_relaxed));
    }

    // What the audio thread and the loader publish for the editor, read without blocking the audio
    // thread: the LFO's word, one word per voice, the host's tempo, a layer's outline.
    static constexpr int numVoices = 24;
    uint64_t lfoWord() const noexcept { return lfoPageWord.load (std::memory_order_relaxed); }
    uint32_t voiceWord (int voice) const noexcept { return voiceStates[(size_t) voice].load (std::memory_order_relaxed); }
    double hostTempoBpm() const noexcept { return hostTempo.load (std::memory_order_relaxed); }
    // The LFO's settings as its parameters stand now; any thread.
    LfoSettings lfoSettings() const noexcept
    {
        return lfoSettingsFrom (raw (params::lfoRate), raw (params::lfoSync), raw (params::lfoDiv), raw (params::lfoShape));
    }
    static LfoSettings lfoSettingsFrom (float rateHz, float sync, float division, float shape) noexcept;
    tovra::LayerInfo layerInfo (int layer) const { return patchLoader.getLayerInfo (layer); }

    // The patch notices for the page and their version, raised on every replacement.
    int32_t noticeVersion() const noexcept { return noticeCounter.load(); }
    std::vector<tovra::PatchNotice> copyNotices() const;

private:
    friend struct testsupport::ProcessorAccess;

    // A patch name that a restored state wanted and that no slot holds, with the slot value the
    // layer's patch parameter had then; it counts only while the parameter stays there.
    struct CachedLayerName
    {
        juce::String name;
        int32_t slot = -1;
    };

    // What the last preset application produced, waiting for that preset's load to complete.
    struct PendingPresetNotices
    {
        juce::String note;
        bool foundA = false;
        bool foundB = false;
        std::vector<tovra::PatchNotice> notices;
        bool pending = false;
    };

    // The state's patch name for a layer: a remembered missing name while it counts, else the slot's.
    juce::String layerPatchName (int layer);

    // The play head read once a block: the LFO and the delay follow the same tempo.
    tovra::HostTransport readHostTransport() const;
    // The effects' parameter hand-over, once a block.
    double delaySeconds (double bpm) const;
    void updateDelayParameters (double bpm);
    void updateReverbParameters();
    // The effect steps of prepareToPlay: delay, reverb, limiter and the reported latency.
    void prepareEffects (double sampleRate);
    // Delay then reverb, in place on channel 0 and (when present) channel 1.
    void processEffects (juce::AudioBuffer<float>& buffer);
    void limitOutput (juce::AudioBuffer<float>& buffer);
    // The idle rule's test: the larger wet peak of delay and reverb in the last block.
    float effectsPeak() const noexcept { return std::max (delay.peak, reverb.peak); }

    // The audio path's steps, in the order a block runs them.
    void updateSmoothedTargets();
    // Reads the play head into `transport` and publishes its tempo.
    void readTransport();
    void updateLfo (const tovra::HostTransport& host);
    void fillModulation (int start, int count);
    void publishLfoState();
    void publishVoiceStates();
    void resetVoices();
    void applyOutputGain (juce::AudioBuffer<float>& buffer);
    // Every voice silent, sustain forgotten, fade and idle time back to their start.
    void resetAfterStall();
    // processBlock's steps besides those above.
    void resetAfterRequestOrStall();
    void renderVoices (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    void clearEffectsWhenIdle (int numSamples);
    void fadeBackIn (juce::AudioBuffer<float>& buffer);
    void noteBlockTime (int numSamples);
    bool anyVoiceSounding() const noexcept;
    // Takes over newly prepared zones and retires unused ones; new notes then play the current ones.
    void refreshLayerZones() noexcept;
    // Held zones whose kernels were built for another rate get new ones (no audio running).
    void rebuildKernelCaches (double sampleRate);

    std::atomic<float>* rawValue (params::Id which) const noexcept { return rawValues[(size_t) which]; }

    // Members in construction order; the destructor undoes them in reverse.
    std::atomic<tovra::PatchLoader*> loaderHandle { nullptr };

public:
    // The parameter tree the host and the editor see, and the kit (presets, A/B, undo, sizing).
    juce::AudioProcessorValueTreeState parameters;
    jix::Kit kit;

private:
    std::array<std::atomic<float>*, params::numParameters> rawValues {}; // in host order
    // Effects and the output stage: audio thread only, prepared while no audio runs.
    StereoDelay delay;
    FdnReverb reverb;
    PeakLimiter limiter;
    std::atomic<double> latencySeconds { 0.001 }; // written by prepareToPlay, read by getTailLengthSeconds
    double idleSeconds = 0.0;
    bool effectsCleared = true;                    // delay and reverb are known to be empty
    tovra::HostTransport transport;                // audio thread only: this block's
    std::atomic<double> hostTempo { fallbackBpm }; // written once a block by the audio thread, read by the editor
    // The LFO: audio thread only. The words below are written by the audio thread with one store
    // each and read by the editor without locks.
    Lfo lfo;
    std::atomic<uint64_t> lfoPageWord { 0 };
    std::array<std::atomic<uint32_t>, numVoices> voiceStates {};
    // Its thread runs from here to the destructor's first steps.
    tovra::PatchLoader patchLoader;
    // Notices and remembered names: never touched by the audio thread; noticeLock guards all but the counter.
    juce::CriticalSection noticeLock;
    std::array<CachedLayerName, 2> cachedNames;
    std::vector<tovra::PatchNotice> notices;
    std::atomic<int32_t> noticeCounter { 0 }; // raised on every replacement of notices
    PendingPresetNotices pendingNotices;
    // The zones each layer's voices may read: audio thread only (and prepareToPlay, teardown).
    std::array<LayerZones, 2> layerZones { LayerZones (0), LayerZones (1) };
    // Voices: audio thread only (and prepareToPlay), under the synthesiser's lock where JUCE takes it.
    VoiceParams voiceParams;
    Synth synth;
    std::array<SynthVoice*, numVoices> voices {}; // owned by the synthesiser
    std::function<double()> nowMs;                // clock of the stall rule, in milliseconds
    std::atomic<bool> resetRequested { false };   // set by reset() on any thread
    // Block timing, bypass and fade: audio thread only.
    double lastBlockMs = -1.0;
    double lastBlockLengthMs = 0.0;
    bool bypassEntered = false;
    double fadeGain = 1.0;
    double fadeStep = 1.0 / 240.0;
    double fadeLength = 240.0;
    bool bypassSilent = false;
    // 20 ms smoothers of the once-a-block targets: audio thread only.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> outputGainSmooth { 1.0f };
    juce::SmoothedValue<float> balanceSmooth, driveDbSmooth, driveOnSmooth, cutoffSmooth, resonanceSmooth,
        keyTrackSmooth, filterEnvSmooth, slopeSmooth, lfoDepthSmooth;

    const EditorFactory editorFactory;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
} // namespace tovra

#pragma once

#include "engine/processor/PluginProcessor.h"

namespace tovra::testsupport
{
// The processor's internals that tests (and the benchmarks) drive or watch directly: its units, its
// audio path's steps and what the audio thread publishes. Nothing else reaches them.
struct ProcessorAccess
{
    using P = PluginProcessor;

    // Units and state of the audio thread.
    static auto& delay (P& p) { return p.delay; }
    static auto& reverb (P& p) { return p.reverb; }
    static auto& limiter (P& p) { return p.limiter; }
    static auto& lfo (P& p) { return p.lfo; }
    static auto& synth (P& p) { return p.synth; }
    static auto& voices (P& p) { return p.voices; }
    static auto& voiceParams (P& p) { return p.voiceParams; }
    static auto& layerZones (P& p) { return p.layerZones; }
    static auto& nowMs (P& p) { return p.nowMs; }
    static double& fadeGain (P& p) { return p.fadeGain; }
    static bool effectsCleared (const P& p) { return p.effectsCleared; }
    static bool bypassSilent (const P& p) { return p.bypassSilent; }
    static double latencySeconds (const P& p) { return p.latencySeconds.load(); }

    // The loader, and the handle through which services reach it.
    static auto& loader (P& p) { return p.patchLoader; }
    static auto& loaderHandle (P& p) { return p.loaderHandle; }
    static auto& rawValues (P& p) { return p.rawValues; }

    // What the audio thread publishes for the editor, written by a test in its place.
    static auto& hostTempo (P& p) { return p.hostTempo; }
    static auto& lfoPageWord (P& p) { return p.lfoPageWord; }
    static auto& voiceStates (P& p) { return p.voiceStates; }
    static auto& noticeCounter (P& p) { return p.noticeCounter; }

    // The remembered missing names, copied under their lock.
    static auto cachedNames (P& p)
    {
        const juce::ScopedLock lock (p.noticeLock);
        return p.cachedNames;
    }

    // The audio path's steps.
    static void updateSmoothedTargets (P& p) { p.updateSmoothedTargets(); }
    static void updateLfo (P& p)
    {
        p.readTransport();
        p.updateLfo (p.transport);
    }
    static void fillModulation (P& p, int start, int count) { p.fillModulation (start, count); }
    static void publishLfoState (P& p) { p.publishLfoState(); }
    static void publishVoiceStates (P& p) { p.publishVoiceStates(); }
    static void resetVoices (P& p) { p.resetVoices(); }
    static void refreshLayerZones (P& p) { p.refreshLayerZones(); }
    static void applyOutputGain (P& p, juce::AudioBuffer<float>& buffer) { p.applyOutputGain (buffer); }

    // The effects' steps.
    static double hostBpm (const P& p) { return p.readHostTransport().bpm; }
    static double delaySeconds (const P& p, double bpm) { return p.delaySeconds (bpm); }
    static void updateDelayParameters (P& p)
    {
        p.readTransport();
        p.updateDelayParameters (p.transport.bpm);
    }
    static void updateReverbParameters (P& p) { p.updateReverbParameters(); }
    static void prepareEffects (P& p, double sampleRate) { p.prepareEffects (sampleRate); }
    static float effectsPeak (const P& p) { return p.effectsPeak(); }
};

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
} // namespace tovra::testsupport

#pragma once

#include "engine/sampling/SampleReader.h"
#include "engine/voice/AmpEnvelope.h"
#include "engine/voice/FilterEnvelope.h"
#include "engine/voice/Saturator.h"
#include "engine/voice/VoiceFilter.h"
#include "engine/voice/VoiceParams.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace testsupport
{
struct VoiceAccess;
}

// One note on both layers: per layer a sample reader, a gain and a drive; the sum goes through the
// voice filter and the amplitude envelope. A hard stop hands the sound to a frozen copy (the steal
// tail) that fades out over 5 ms while the voice already plays its next note.
//
// Everything runs on the audio thread under the synthesiser's lock, except the playhead words and
// speeds, which the message thread reads.
class SynthVoice : public juce::SynthesiserVoice
{
public:
    static constexpr int chunkLength = 64;
    static constexpr int coefficientInterval = 8;
    static constexpr double stopFadeSeconds = 0.005;

    struct ReaderPair
    {
        tovra::SampleReader reader;
        Saturator saturator;
    };

    struct VoiceLayer
    {
        ReaderPair live;
        ReaderPair tail;
        std::atomic<uint64_t> playhead { 0 }; // 0 = nothing to show
        std::atomic<float> speed { 0.0f };    // file frames per second of the live reader
    };

    explicit SynthVoice (VoiceParams& sharedParams);
    ~SynthVoice() override;

    bool canPlaySound (juce::SynthesiserSound*) override;
    void startNote (int midiNoteNumber, float velocity, juce::SynthesiserSound*, int pitchWheel) override;
    void stopNote (float velocity, bool allowTailOff) override;
    void renderNextBlock (juce::AudioBuffer<float>&, int startSample, int numSamples) override;
    using juce::SynthesiserVoice::renderNextBlock;
    void setCurrentPlaybackSampleRate (double newRate) override;
    void pitchWheelMoved (int) override {}
    void controllerMoved (int, int) override {}

    // Ends the note at once, without a tail; the steal tail is untouched.
    void clearNote() noexcept;
    // Ends the note and the steal tail at once, no fade.
    void resetAll() noexcept;

    // The cutoff for a slice index and a filter-envelope value, clamped to the usable range.
    double cutoffHz (int sliceIndex, double envelopeValue) const noexcept;

    // A note is playing (its release included) or the steal tail is fading.
    bool isSounding() const noexcept { return isVoiceActive() || tailActive; }

    // Some reader, live or tail, of either layer plays `zone`.
    bool refersTo (const tovra::Zone* zone) const noexcept;

    // What the processor publishes for the editor: the note last started, the filter envelope, and
    // per layer the playhead word and the live reader's speed (read on any thread).
    int32_t noteNumber() const noexcept { return note; }
    const FilterEnvelope& filterEnvelope() const noexcept { return filterEnv; }
    uint64_t playheadWord (int layer) const noexcept { return layers[layer].playhead.load (std::memory_order_relaxed); }
    float playheadSpeed (int layer) const noexcept { return layers[layer].speed.load (std::memory_order_relaxed); }

private:
    friend struct testsupport::VoiceAccess;

    VoiceParams& params;
    AmpEnvelope amp;
    FilterEnvelope filterEnv;
    VoiceFilter filter;
    VoiceFilter tailFilter;
    VoiceLayer layers[2];
    int32_t note = 60;
    float lastAmp = 0.0f;
    bool tailActive = false;
    float tailGain = 0.0f;
    float tailStep = 0.0f;

    bool renderLayers (bool tail, int startSample, int count, float* left, float* right) noexcept;
    bool renderLayer (int layer, ReaderPair& pair, int startSample, int count, float* left, float* right) noexcept;
    void renderTail (float* left, float* right, int startSample, int numSamples) noexcept;
    void renderLive (float* left, float* right, int startSample, int numSamples) noexcept;
    void publishPlayheads (int lastSample) noexcept;

    alignas (32) float scratchLeft[chunkLength] {};
    alignas (32) float scratchRight[chunkLength] {};
    alignas (32) float layerBLeft[chunkLength] {};
    alignas (32) float layerBRight[chunkLength] {};
    double ampValues[chunkLength] {};
    double envValues[chunkLength] {};

    JUCE_DECLARE_NON_COPYABLE (SynthVoice)
};

// The packed playhead word: slot + 1, level and file position; 0 when the slot can't be shown.
uint64_t makePlayheadWord (int slot, double level, double position) noexcept;

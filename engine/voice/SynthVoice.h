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

namespace tovra
{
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
    // The same cutoff before the exponent and the clamp, in octaves above 1 Hz.
    double cutoffOctaves (int sliceIndex, double envelopeValue) const noexcept;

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
    // The synthesiser runs its voices' chunks in step, through the steps further down.
    friend class Synth;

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

    // Whether a render of this range may run: a buffer with channels, a range inside the slice.
    bool rendersInto (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) const noexcept;

    // What a chunk's per-sample layer gains and drive mix come to. The same for every voice (they
    // share the values), so the synthesiser scans each chunk once for all of them.
    struct ChunkGains
    {
        bool audible[2] {}; // the layer's gain is not 0 throughout
        bool unity[2] {};   // the layer's gain is 1 throughout
        bool mixed = false; // some drive mix is above 0
    };
    ChunkGains gainsOver (int startSample, int count) const noexcept;

    // renderNextBlock in steps, chunk by chunk: the live note's envelope times once per render; per
    // chunk its layers, envelopes and coefficient sets, its filter (four voices at a time where the
    // synthesiser runs them together), then the steal tail's chunk and the live chunk into the
    // output; at the end, the filter's check and the playheads.
    void beginLive() noexcept;
    // The live readers' walks of up to four voices over their next chunk of n frames, together.
    static void planWalks (SynthVoice* const* voices, int count, int n, tovra::WalkPlan& plan) noexcept;
    void prepareChunk (int pos, int n, const ChunkGains& gains) noexcept;
    // Both envelopes over n samples as runs of sums (the amp envelope's a steady level outside
    // attack and release), where no stage ends inside them and the amp envelope is not releasing;
    // false (and nothing changed) otherwise.
    bool stepEnvelopesInRuns (int n) noexcept;
    void filterChunk() noexcept;
    static void filterChunks (SynthVoice* const* voices, int count) noexcept;
    void renderTailChunk (float* left, float* right, int pos, int n, const ChunkGains& gains) noexcept;
    void mixChunk (float* left, float* right) noexcept;
    void endLive (int lastSample) noexcept;

    bool renderLayers (bool tail, int startSample, int count, const ChunkGains& gains, float* left, float* right) noexcept;
    bool renderLayer (int layer, ReaderPair& pair, int startSample, int count, const ChunkGains& gains, float* left,
                      float* right) noexcept;
    // A rendered layer's gain and drive.
    void shapeLayer (int layer, ReaderPair& pair, int startSample, int count, const ChunkGains& gains, float* left,
                     float* right) noexcept;
    void publishPlayheads (int lastSample) noexcept;
    double hertzOf (double octaves) const noexcept;
    const VoiceFilter::Coefficients& coefficientsFor (double octaves, float resonance) noexcept;

    // The live filter's last coefficient set and what it was worked out from: a held note's cutoff
    // seldom moves, and the same cutoff and resonance give the same set.
    struct CoefficientMemo
    {
        bool valid = false;
        double octaves = 0.0;
        float resonance = 0.0f;
        VoiceFilter::Coefficients set {};
    };
    CoefficientMemo memo;

    // The live chunk prepared and not yet mixed.
    struct Chunk
    {
        int start = 0;
        int count = 0;
        bool ended = false;
        // The amp envelope holds one level through the chunk: ampValues are not written.
        bool steady = false;
        float steadyAmp = 0.0f;
        VoiceFilter::Coefficients sets[chunkLength / coefficientInterval] {};
    };
    Chunk chunk;

    alignas (32) float scratchLeft[chunkLength] {};
    alignas (32) float scratchRight[chunkLength] {};
    alignas (32) float layerBLeft[chunkLength] {};
    alignas (32) float layerBRight[chunkLength] {};
    alignas (32) float tailLeft[chunkLength] {};
    alignas (32) float tailRight[chunkLength] {};
    // The amp envelope before every step of the chunk (unless steady), the filter envelope before
    // every coefficientInterval-th.
    double ampValues[chunkLength] {};
    double envValues[chunkLength / coefficientInterval] {};

    JUCE_DECLARE_NON_COPYABLE (SynthVoice)
};

// The packed playhead word: slot + 1, level and file position; 0 when the slot can't be shown.
uint64_t makePlayheadWord (int slot, double level, double position) noexcept;
} // namespace tovra

// The voice through the real synthesiser, with the per-slice values filled by hand.
#include "engine/voice/Synth.h"
#include "engine/voice/SynthSound.h"
#include "engine/voice/SynthVoice.h"
#include "support/ToneZone.h"
#include "support/VoiceAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace tovra;

using testsupport::VoiceAccess;

namespace
{
constexpr double rate = 48000.0;

// Builds one Synth with a single SynthVoice built from params, plus one SynthSound. The tests edit
// params after construction and expect the voice to follow.
struct VoiceRig
{
    VoiceParams params;
    Synth synth;
    SynthVoice* voice = nullptr;

    explicit VoiceRig (const tovra::Zone* a, const tovra::Zone* b = nullptr)
    {
        params.ampAttackSeconds = 0.001f;
        params.ampReleaseSeconds = 0.05f;
        params.zones[0] = a;
        params.zones[1] = b;
        // Every per-slice entry is filled, so no slice index is left with stale values. Cutoff is
        // stored as log2(20000), about 14.29.
        for (int k = 0; k < VoiceParams::sliceLength; ++k)
        {
            params.gainA[k] = params.gainB[k] = 1.0f;
            params.drive[k] = 1.0f;
            params.cutoffLog2[k] = (float) std::log2 (20000.0);
            params.slope[k] = 1.0f;
        }
        synth.setCurrentPlaybackSampleRate (rate);
        // With only one voice, any second note must steal it.
        voice = static_cast<SynthVoice*> (synth.addVoice (new SynthVoice (params)));
        synth.addSound (new SynthSound());
        synth.setNoteStealingEnabled (true);
    }

    // Renders `samples` into `out` from `offset`, in slices of 256.
    void render (juce::AudioBuffer<float>& out, int offset, int samples)
    {
        const juce::MidiBuffer none;
        // sliceStart is set before each slice, and the last slice may be short. For example,
        // render (out, 0, 1000) runs slices of 256, 256, 256 and 232.
        for (int s = offset; s < offset + samples; s += VoiceParams::sliceLength)
        {
            params.sliceStart = s;
            synth.renderSlice (out, none, s, std::min (VoiceParams::sliceLength, offset + samples - s), false);
        }
    }
};
} // namespace

TEST (SynthVoice, StolenVoiceFadesItsOldNoteOverFiveMillisecondsBesideTheNewOne)
{
    auto zone = testsupport::makeSineZone (375.0, 60);
    ASSERT_NE (zone, nullptr);
    VoiceRig stolen (zone.get());
    // The fresh rig never plays note 60, so it gives the new note alone as a reference.
    VoiceRig fresh (zone.get());

    const int before = 4800, after = 2400;
    juce::AudioBuffer<float> out (2, before + after), reference (2, before + after);
    out.clear();
    reference.clear();

    stolen.synth.noteOn (1, 60, 1.0f);
    stolen.render (out, 0, before);
    stolen.synth.noteOn (1, 72, 1.0f); // the only voice is taken
    EXPECT_TRUE (VoiceAccess::tailActive (*stolen.voice));
    EXPECT_EQ (stolen.voice->getCurrentlyPlayingNote(), 72);
    stolen.render (out, before, after);

    fresh.render (reference, 0, before);
    fresh.synth.noteOn (1, 72, 1.0f);
    fresh.render (reference, before, after);

    // What the stolen voice adds beyond the new note is the old note's tail.
    const float* a = out.getReadPointer (0);
    const float* b = reference.getReadPointer (0);
    double early = 0.0;
    // Within the first 24 samples after the steal, the output must differ from the reference by
    // more than 0.3, which shows the old note is still heard.
    for (int i = before; i < before + 24; ++i)
        early = std::max (early, (double) std::abs (a[i] - b[i]));
    EXPECT_GT (early, 0.3);
    // 0.005 × 48000 = 240 samples. After that the outputs must match bit for bit, and the tail
    // must be inactive.
    const int fade = (int) (0.005 * rate);
    for (int i = before + fade + 1; i < before + after; ++i)
        ASSERT_EQ (a[i], b[i]) << i;
    EXPECT_FALSE (VoiceAccess::tailActive (*stolen.voice));
    EXPECT_FALSE (VoiceAccess::tailReader (*stolen.voice, 0).isActive());
}

TEST (SynthVoice, HardStopAtZeroAmplitudeMakesNoTail)
{
    auto zone = testsupport::makeSineZone (375.0, 60);
    VoiceRig rig (zone.get());
    rig.synth.noteOn (1, 60, 1.0f);
    // A hard stop before any rendered sample is expected to leave neither a tail nor an active
    // voice.
    rig.voice->stopNote (0.0f, false); // before any sample was rendered
    EXPECT_FALSE (VoiceAccess::tailActive (*rig.voice));
    EXPECT_FALSE (rig.voice->isVoiceActive());
}

TEST (SynthVoice, NoteWithoutPlayableZoneStaysFree)
{
    auto zone = testsupport::makeSineZone (375.0, 60);
    tovra::Zone empty;
    struct Case
    {
        const tovra::Zone* zone;
        int note;
    };
    // Covers a null zone, an empty zone, and notes 120 and 0 on a real zone. Each case must leave
    // the voice free and the output silent.
    for (auto c : { Case { nullptr, 60 }, Case { &empty, 60 }, Case { zone.get(), 120 }, Case { zone.get(), 0 } })
    {
        VoiceRig rig (c.zone);
        rig.synth.noteOn (1, c.note, 1.0f);
        EXPECT_FALSE (rig.voice->isVoiceActive()) << c.note;
        juce::AudioBuffer<float> out (2, 512);
        out.clear();
        rig.render (out, 0, 512);
        EXPECT_EQ (out.getMagnitude (0, 512), 0.0f) << c.note;
    }
}

TEST (SynthVoice, MonoOutputGetsTheMeanOfBothChannels)
{
    // The zone has two channels. A one-channel output is expected to hold the mean of the stereo
    // pair at every sample.
    auto zone = testsupport::makeSineZone (375.0, 60, rate, 2);
    VoiceRig stereoRig (zone.get());
    VoiceRig monoRig (zone.get());
    juce::AudioBuffer<float> stereo (2, 2048), mono (1, 2048);
    stereo.clear();
    mono.clear();
    stereoRig.synth.noteOn (1, 64, 1.0f);
    monoRig.synth.noteOn (1, 64, 1.0f);
    stereoRig.render (stereo, 0, 2048);
    monoRig.render (mono, 0, 2048);
    EXPECT_GT (stereo.getMagnitude (1, 1024, 1024), 0.1f);
    for (int i = 0; i < 2048; ++i)
        ASSERT_NEAR (mono.getSample (0, i), 0.5f * (stereo.getSample (0, i) + stereo.getSample (1, i)), 1e-6f) << i;
}

TEST (SynthVoice, PlayheadShowsSlotLevelAndFilePosition)
{
    auto zone = testsupport::makeSineZone (375.0, 60, rate, 1, 0.5f, 6);
    VoiceRig rig (zone.get());
    for (auto& g : rig.params.gainA)
        g = 0.5f;
    rig.params.startPercent[0] = 50.0;
    // Note 72 is an octave above 60, so the file is read at twice its speed, which the playhead
    // speed of 2 × rate confirms.
    rig.synth.noteOn (1, 72, 1.0f); // twice the file's speed
    juce::AudioBuffer<float> out (2, 4800);
    out.clear();
    rig.render (out, 0, 4800);

    const uint64_t word = rig.voice->playheadWord (0);
    // The top 16 bits must be 7. Bits 32–47 hold the 0.5 gain as a 16-bit fraction, 0.5·65535 +
    // 0.5 = 32768, and the low 32 bits hold the file position.
    EXPECT_EQ (word >> 48, 7u);
    EXPECT_EQ ((word >> 32) & 0xffff, (uint64_t) (0.5 * 65535 + 0.5));
    const double start = std::round (0.5 * (double) zone->loop.start);
    // The voice starts at half the loop start and moves 2 × 4800 = 9600 frames, with 2 frames of
    // tolerance.
    EXPECT_NEAR ((double) (word & 0xffffffffu), start + 2.0 * 4800, 2.0);
    EXPECT_NEAR (rig.voice->playheadSpeed (0), 2.0 * rate, 1e-3);
    // Layer 1 has no zone, so its playhead word is 0.
    EXPECT_EQ (rig.voice->playheadWord (1), 0u);

    // Past the loop end the position is shown folded back into the loop.
    rig.render (out, 0, 4800);
    rig.render (out, 0, 4800);
    const double position = (double) (rig.voice->playheadWord (0) & 0xffffffffu);
    EXPECT_GE (position, (double) zone->loop.start);
    EXPECT_LT (position, (double) zone->loop.end);
}

TEST (SynthVoice, ReleaseEndingMidChunkFreesTheVoice)
{
    auto zone = testsupport::makeSineZone (375.0, 60);
    VoiceRig rig (zone.get());
    // 0.01 s at 48 kHz is 480 samples, so sound is still expected at samples 440 and 470, and
    // silence from sample 481 on, with the voice freed.
    rig.params.ampReleaseSeconds = 0.01f; // 480 samples
    rig.synth.noteOn (1, 60, 1.0f);
    juce::AudioBuffer<float> out (2, 2048);
    out.clear();
    rig.render (out, 0, 1000);
    rig.synth.noteOff (1, 60, 0.0f, true);
    out.clear();
    rig.render (out, 0, 1000);
    EXPECT_FALSE (rig.voice->isVoiceActive());
    EXPECT_GT (std::abs (out.getSample (0, 470)) + std::abs (out.getSample (0, 440)), 0.0f);
    for (int i = 481; i < 1000; ++i)
        ASSERT_EQ (out.getSample (0, i), 0.0f) << i;
}

TEST (SynthVoice, SilencedLayerKeepsItsPlaceBesideTheOther)
{
    auto zone = testsupport::makeSineZone (375.0, 60);
    // Both layers use the same zone. Layer A's gain is 0, yet its reader must keep the same
    // position and fraction as B's.
    VoiceRig rig (zone.get(), zone.get());
    for (auto& g : rig.params.gainA)
        g = 0.0f; // balance fully to layer B
    rig.synth.noteOn (1, 67, 1.0f);
    juce::AudioBuffer<float> out (2, 4096);
    out.clear();
    rig.render (out, 0, 4096);
    const auto& a = VoiceAccess::liveReader (*rig.voice, 0);
    const auto& b = VoiceAccess::liveReader (*rig.voice, 1);
    EXPECT_EQ (a.position, b.position);
    EXPECT_DOUBLE_EQ (a.fraction, b.fraction);

    // Back in: layer A sounds in step with B, so the two add up (once the filter has settled on
    // the doubled input).
    for (auto& g : rig.params.gainA)
        g = 1.0f;
    // The single-layer reference renders the same 4096 samples first, so both rigs reach the next
    // block at the same point in the file.
    VoiceRig single (zone.get());
    single.synth.noteOn (1, 67, 1.0f);
    juce::AudioBuffer<float> ref (2, 4096);
    ref.clear();
    single.render (ref, 0, 4096);
    out.clear();
    ref.clear();
    rig.render (out, 0, 512);
    single.render (ref, 0, 512);
    // The first 64 samples are skipped while the filter settles on the doubled input. After that,
    // two in-step layers give twice the single output.
    for (int i = 64; i < 512; ++i)
        ASSERT_NEAR (out.getSample (0, i), 2.0f * ref.getSample (0, i), 1e-4f) << i;
}

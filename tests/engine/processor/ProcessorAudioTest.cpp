// The audio path through the real processor: notes, modulation, timing rules and published words.
#include "engine/processor/PluginProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorAccess.h"
#include "support/Spectrum.h"
#include "support/ToneZone.h"
#include "support/VoiceAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

using namespace tovra;

using testsupport::anyNoteWord;
using testsupport::noteOn;
using testsupport::ProcessorAccess;
using testsupport::setParameter;
using testsupport::TestPlayHead;
using testsupport::VoiceAccess;

namespace
{
// A processor at a known rate, its effects dry, its clock driven by the test.
struct Rig
{
    // One processor per Rig; its tests reconfigure it freely because nothing else shares it.
    PluginProcessor p;
    double rate;
    int block;
    // Starts at 1000 ms and advances only in processBlock, so the processor's stall check sees
    // whatever gap a test adds.
    double clockMs = 1000.0;
    std::unique_ptr<tovra::Zone> zoneA, zoneB;

    // Sets the clock source, dry effects and a short attack and release before prepareToPlay, so
    // rendered tones settle quickly.
    explicit Rig (double sampleRate = 48000.0, int blockSize = 512) : rate (sampleRate), block (blockSize)
    {
        // The lambda captures `this`, so a copied or moved Rig would still read the original's
        // clock.
        ProcessorAccess::nowMs (p) = [this] { return clockMs; };
        setParameter (p, "delay_mix", 0.0f);
        setParameter (p, "rev_mix", 0.0f);
        setParameter (p, "attack", 1.0f);
        setParameter (p, "release", 10.0f);
        p.setRateAndBufferSizeDetails (rate, block);
        p.prepareToPlay (rate, block);
    }

    // A zero or negative frequency leaves that layer without a zone; both sines have 60 as their
    // root note.
    void useSines (double hzA, double hzB)
    {
        zoneA = hzA > 0 ? testsupport::makeSineZone (hzA, 60, rate) : nullptr;
        zoneB = hzB > 0 ? testsupport::makeSineZone (hzB, 60, rate) : nullptr;
        testsupport::playZones (p, zoneA.get(), zoneB.get());
    }

    // One block of n samples; the clock moves on as a real-time host's would.
    juce::AudioBuffer<float> processBlock (int n, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, n);
        p.processBlock (buffer, midi);
        // For example 512 samples at 48000 Hz move the clock by 10.667 ms.
        clockMs += n * 1000.0 / rate;
        return buffer;
    }

    // `samples` of output in blocks; `midi` positions count from the start.
    juce::AudioBuffer<float> render (int samples, const juce::MidiBuffer& midi = {})
    {
        juce::AudioBuffer<float> out (2, samples);
        // Each slice takes the events in [start, start + n) and shifts them by -start; an event at
        // 700 with 512-sample blocks lands at 188 in the second block.
        for (int start = 0; start < samples; start += block)
        {
            const int n = std::min (block, samples - start);
            juce::MidiBuffer part;
            part.addEvents (midi, start, n, -start);
            auto b = processBlock (n, part);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, b, c, 0, n);
        }
        return out;
    }
};

constexpr double outputGainAt0dB = 0.25118864315095796; // 10^(-12/20)
} // namespace

// With zone A at 375 Hz and zone B at 500 Hz, both rooted at 60, note 72 doubles both tones.
// b_pitch transposes layer B alone: +12 on note 60 gives 1000 Hz and -24 gives 125 Hz.
TEST (ProcessorAudio, NotesSoundAtTheirPitchOnBothLayers)
{
    struct Case
    {
        int note, bPitch;
        double hzA, hzB;
    };
    const double fifth = std::pow (2.0, 7.0 / 12.0);
    const Case cases[] = {
        { 60, 0, 375.0, 500.0 },
        { 72, 0, 750.0, 1000.0 },
        { 67, 0, 375.0 * fifth, 500.0 * fifth },
        { 60, 12, 375.0, 1000.0 },
        { 60, -24, 375.0, 125.0 },
        { 48, 7, 187.5, 250.0 * fifth },
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.useSines (375.0, 500.0);
        setParameter (rig.p, "b_pitch", (float) c.bPitch);
        const auto out = rig.render (16384, noteOn (c.note));
        // The second half of the render, past the attack, where each tone must sit at 0.5 times
        // the output gain.
        const float* tail = out.getReadPointer (0, 8192);
        for (double hz : { c.hzA, c.hzB })
        {
            EXPECT_NEAR (testsupport::refineToneHz (tail, 8192, rig.rate, hz), hz, hz * 2e-4) << c.note << " " << c.bPitch;
            EXPECT_NEAR (testsupport::toneAmplitude (tail, 8192, rig.rate, hz), 0.5 * outputGainAt0dB, 0.004)
                << c.note << " " << c.bPitch << " " << hz;
        }
    }
}

// Balance turns one layer down linearly and leaves the other at full: +50 gives layer A 0.5, +100
// mutes A, and negative values do the same to B. The right channel is read, so it carries both
// layers.
TEST (ProcessorAudio, BalanceSetsTheLayerGains)
{
    struct Case
    {
        float balance;
        double gainA, gainB;
    };
    for (auto c : { Case { 0, 1, 1 }, Case { 50, 0.5, 1 }, Case { -50, 1, 0.5 }, Case { 100, 0, 1 }, Case { -100, 1, 0 } })
    {
        Rig rig;
        rig.useSines (375.0, 500.0);
        setParameter (rig.p, "balance", c.balance);
        rig.p.prepareToPlay (rig.rate, rig.block); // start at the value, no ramp
        const auto out = rig.render (16384, noteOn (60));
        const float* tail = out.getReadPointer (1, 8192);
        EXPECT_NEAR (testsupport::toneAmplitude (tail, 8192, rig.rate, 375.0), c.gainA * 0.5 * outputGainAt0dB, 0.003) << c.balance;
        EXPECT_NEAR (testsupport::toneAmplitude (tail, 8192, rig.rate, 500.0), c.gainB * 0.5 * outputGainAt0dB, 0.003) << c.balance;
    }
}

// Notes up to 48 semitones above the root play at full level, 54 above at half, and from 60 away
// on either side (120, 121, 0) nothing sounds and no voice word is published.
TEST (ProcessorAudio, NotesFarFromTheRootFadeThenFallSilent)
{
    struct Case
    {
        int note;
        double fade;
    };
    for (auto c : { Case { 108, 1.0 }, Case { 114, 0.5 }, Case { 120, 0.0 }, Case { 0, 0.0 }, Case { 121, 0.0 } })
    {
        Rig rig;
        rig.useSines (375.0, 0.0);
        const auto out = rig.render (8192, noteOn (c.note));
        const double hz = 375.0 * std::pow (2.0, (c.note - 60) / 12.0);
        if (c.fade == 0.0)
        {
            EXPECT_EQ (out.getMagnitude (0, 8192), 0.0f) << c.note;
            EXPECT_FALSE (anyNoteWord (rig.p)) << c.note;
        }
        else
        {
            EXPECT_NEAR (testsupport::toneAmplitude (out.getReadPointer (0, 4096), 4096, rig.rate, hz),
                         c.fade * 0.5 * outputGainAt0dB, 0.05 * c.fade * 0.5 * outputGainAt0dB)
                << c.note;
        }
    }
}

// A note-on at 700 in one 1024-sample block: silence before it, sound after, and one active voice
// shows it was not started again by a later slice.
TEST (ProcessorAudio, EventsPastTheFirstSliceAreHandledOnceAtTheirPosition)
{
    Rig rig (48000.0, 1024);
    rig.useSines (375.0, 0.0);
    const auto out = rig.render (1024, noteOn (60, 700));
    EXPECT_EQ (out.getMagnitude (0, 0, 700), 0.0f);
    EXPECT_GT (out.getMagnitude (0, 700, 324), 0.01f);
    int playing = 0;
    for (auto* v : ProcessorAccess::voices (rig.p))
        playing += v->isVoiceActive() ? 1 : 0;
    EXPECT_EQ (playing, 1);
}

// A block of zero samples still handles its MIDI: the voice starts and publishes a word, and the
// next block is the first to sound.
TEST (ProcessorAudio, ZeroSampleBlockStartsANoteWithoutAudio)
{
    Rig rig;
    rig.useSines (375.0, 0.0);
    auto empty = rig.processBlock (0, noteOn (64));
    EXPECT_EQ (empty.getNumSamples(), 0);
    EXPECT_TRUE (anyNoteWord (rig.p));
    EXPECT_TRUE (ProcessorAccess::voices (rig.p)[0]->isVoiceActive());
    const auto next = rig.processBlock (512);
    EXPECT_GT (next.getMagnitude (0, 0, 512), 0.01f);
}

// Only real-time processing resets after a stall. With 512-sample blocks a 200 ms gap passes and
// 300 ms resets. With 4096-sample blocks 600 ms passes and 700 ms resets.
TEST (ProcessorAudio, StallBetweenRealTimeBlocksResetsTheEngine)
{
    struct Case
    {
        bool offline;
        int blockSize;
        double gapMs;
        bool resets;
    };
    const Case cases[] = {
        { false, 512, 300.0, true },
        { true, 512, 300.0, false },
        { false, 512, 200.0, false },
        { false, 4096, 600.0, false }, // eight blocks of 85.3 ms: up to 682.7 ms is no stall
        { false, 4096, 700.0, true },
    };
    for (const auto& c : cases)
    {
        Rig rig (48000.0, c.blockSize);
        rig.useSines (375.0, 0.0);
        rig.p.setNonRealtime (c.offline);
        rig.processBlock (c.blockSize, noteOn (60));
        rig.processBlock (c.blockSize);
        // processBlock has already moved the clock by one block, so only the rest is added; at 512
        // and 48000 Hz that is 300 - 10.667 = 289.33 ms.
        rig.clockMs += c.gapMs - c.blockSize * 1000.0 / rig.rate; // the gap between block ends
        const auto after = rig.processBlock (c.blockSize);
        EXPECT_EQ (after.getMagnitude (0, 0, c.blockSize) == 0.0f, c.resets) << c.blockSize << " " << c.gapMs;
        EXPECT_EQ (anyNoteWord (rig.p), ! c.resets) << c.blockSize << " " << c.gapMs;
    }
}

// The pedal goes down before the reset. If the reset kept it, note 62 would stay held after its
// note-off and still publish a word after 100 ms, despite the 10 ms release.
TEST (ProcessorAudio, ResetSilencesVoicesAndForgetsTheSustainPedal)
{
    Rig rig;
    rig.useSines (375.0, 0.0);
    juce::MidiBuffer start;
    start.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
    start.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    rig.processBlock (512, start);
    rig.p.reset();
    const auto silent = rig.processBlock (512);
    EXPECT_EQ (silent.getMagnitude (0, 0, 512), 0.0f);
    EXPECT_FALSE (anyNoteWord (rig.p));

    // A note played now is not held by the pedal pressed before the reset.
    rig.processBlock (512, noteOn (62));
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, 62), 0);
    rig.processBlock (512, off);
    rig.render (4800);
    EXPECT_FALSE (anyNoteWord (rig.p));
}

TEST (ProcessorAudio, OutputGainIsTheOutputLevelLessTwelveDecibels)
{
    struct Case
    {
        float outputDb;
        double gain;
    };
    // Each gain is 10^((dB - 12) / 20): +6 dB gives 0.50118723 and -30 dB gives 0.0079432823.
    for (auto c : { Case { 0.0f, outputGainAt0dB }, Case { 6.0f, 0.50118723 }, Case { -30.0f, 0.0079432823 } })
    {
        Rig rig;
        setParameter (rig.p, "output", c.outputDb);
        // Preparing again starts the gain at its target, so the last sample carries no ramp.
        rig.p.prepareToPlay (rig.rate, rig.block);
        juce::AudioBuffer<float> ones (2, 64);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (ones.getWritePointer (ch), 1.0f, 64);
        ProcessorAccess::applyOutputGain (rig.p, ones);
        EXPECT_NEAR (ones.getSample (1, 63), c.gain, c.gain * 1e-5) << c.outputDb;
    }
}

// steps is the length of 20 ms, for example 960 samples at 48000 Hz or 882 at 44100 Hz; both ramps
// must land on their target at index steps - 1 and stay there.
TEST (ProcessorAudio, SmoothersReachTheirTargetsInTwentyMilliseconds)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        Rig rig (rate);
        const int steps = (int) std::floor (0.02 * rate);

        // Linear: the balance's layer gains.
        setParameter (rig.p, "balance", 50.0f);
        ProcessorAccess::updateSmoothedTargets (rig.p);
        std::vector<float> gainA;
        for (int start = 0; start < steps + 256; start += 256)
        {
            ProcessorAccess::fillModulation (rig.p, start, 256);
            gainA.insert (gainA.end(), ProcessorAccess::voiceParams (rig.p).gainA, ProcessorAccess::voiceParams (rig.p).gainA + 256);
        }
        // Still above target two samples before the end, so the ramp spans the whole 20 ms, not
        // less.
        EXPECT_GT (gainA[(size_t) steps - 2], 0.5f) << rate;
        EXPECT_FLOAT_EQ (gainA[(size_t) steps - 1], 0.5f) << rate;
        EXPECT_FLOAT_EQ (gainA[(size_t) steps + 10], 0.5f) << rate;

        // Multiplicative: the output gain.
        setParameter (rig.p, "output", 6.0f);
        // The output gain ramps from its 0 dB value, 0.2512, up to 0.5012.
        juce::AudioBuffer<float> ones (1, steps + 16);
        juce::FloatVectorOperations::fill (ones.getWritePointer (0), 1.0f, steps + 16);
        ProcessorAccess::applyOutputGain (rig.p, ones);
        EXPECT_LT (ones.getSample (0, steps - 2), 0.5011f) << rate;
        EXPECT_NEAR (ones.getSample (0, steps - 1), 0.50118723f, 1e-6f) << rate;
        // Equal ratios between neighbouring samples mid-ramp show the gain moves geometrically,
        // not linearly.
        const double ratio = ones.getSample (0, steps / 2) / ones.getSample (0, steps / 2 - 1);
        EXPECT_NEAR (ones.getSample (0, steps / 2 + 1) / ones.getSample (0, steps / 2), ratio, 1e-5) << rate;
    }
}

// Both rigs render 100 ms first, so they are in the same steady state before the fade is forced on
// one.
TEST (ProcessorAudio, FadeClimbsBackToFullGainAfterTheLimiter)
{
    Rig faded, plain;
    for (auto* rig : { &faded, &plain })
    {
        rig->useSines (375.0, 0.0);
        rig->render (4800, noteOn (60));
    }
    ProcessorAccess::fadeGain (faded.p) = 0.4;
    const auto a = faded.processBlock (512);
    const auto b = plain.processBlock (512);
    const double fadeLength = 240.0;
    for (int i = 0; i < 512; ++i)
    {
        // The gain climbs by 1/240 per sample from 0.4 and reaches 1 at i = 143, since 0.4 +
        // 144/240 = 1.
        const double g = std::min (1.0, 0.4 + (i + 1) / fadeLength);
        ASSERT_NEAR (a.getSample (0, i), g * b.getSample (0, i), 1e-6) << i;
    }
}

TEST (ProcessorAudio, LfoFollowsTheHostTempoAndPosition)
{
    Rig rig;
    TestPlayHead head;
    rig.p.setPlayHead (&head);
    setParameter (rig.p, "lfo_sync", 1.0f);
    setParameter (rig.p, "lfo_div", 10.0f); // "1/1"

    // No tempo from the host: 120 is assumed. 1/1 at 120 BPM is 0.5 Hz.
    ProcessorAccess::updateLfo (rig.p);
    // increment times rate is cycles per second: a 1/1 cycle lasts four beats, 2 s at 120 BPM, so
    // 0.5 Hz; at 90 BPM it is 0.375 Hz.
    EXPECT_DOUBLE_EQ (ProcessorAccess::lfo (rig.p).increment * rig.rate, 0.5);
    head.bpm = 90.0;
    ProcessorAccess::updateLfo (rig.p);
    EXPECT_DOUBLE_EQ (ProcessorAccess::lfo (rig.p).increment * rig.rate, 90.0 / 60.0 / 4.0);

    head.bpm = 120.0;
    head.playing = true;
    head.ppq = 6.0;
    ProcessorAccess::updateLfo (rig.p);
    // While playing, the phase follows the host: 6 beats into a four-beat cycle is half way.
    EXPECT_DOUBLE_EQ (ProcessorAccess::lfo (rig.p).phase, 0.5);

    // Stopped: the LFO runs free at the synced rate.
    head.playing = false;
    head.ppq = 0.0;
    ProcessorAccess::updateLfo (rig.p);
    // Stopped with ppq at 0, the phase keeps 0.5 instead of jumping to the host position.
    EXPECT_DOUBLE_EQ (ProcessorAccess::lfo (rig.p).phase, 0.5);
    rig.p.setPlayHead (nullptr);
}

// 1/4 at 120 BPM is 2 Hz, one cycle per beat, so ppq 7.9 puts the phase at 0.9 before the jump
// back to 0.
TEST (ProcessorAudio, LfoGlidesOverAHostLoopJump)
{
    Rig rig;
    TestPlayHead head;
    rig.p.setPlayHead (&head);
    setParameter (rig.p, "lfo_sync", 1.0f);
    setParameter (rig.p, "lfo_div", 5.0f); // "1/4"
    setParameter (rig.p, "lfo_depth", 2.0f);
    rig.p.prepareToPlay (rig.rate, rig.block);
    head.bpm = 120.0;
    head.playing = true;
    head.ppq = 7.9;
    ProcessorAccess::updateLfo (rig.p);
    ProcessorAccess::fillModulation (rig.p, 0, 256);
    const float before = ProcessorAccess::voiceParams (rig.p).cutoffMod[255];

    head.ppq = 0.0; // the loop jumps back
    ProcessorAccess::updateLfo (rig.p);
    EXPECT_DOUBLE_EQ (ProcessorAccess::lfo (rig.p).phase, 0.0);
    std::vector<float> mod;
    for (int s = 0; s < 1280; s += 256)
    {
        ProcessorAccess::fillModulation (rig.p, s, 256);
        mod.insert (mod.end(), ProcessorAccess::voiceParams (rig.p).cutoffMod, ProcessorAccess::voiceParams (rig.p).cutoffMod + 256);
    }
    // No step: the first value continues the old curve; after 20 ms it is on the new one.
    const double perSample = 2.0 * 0.5 * 2.0 * 3.14159265 * 2.0 / rig.rate; // depth x 0.5 x slope of the sine at 2 Hz
    EXPECT_NEAR (mod[0], before, 3 * perSample);
    const double newCurve = 2.0 * 0.5 * std::sin (2.0 * 3.14159265358979 * 2.0 * 1000 / rig.rate);
    // 1000 samples is about 20.8 ms at 48000 Hz, just past the glide.
    EXPECT_NEAR (mod[1000], newCurve, 1e-4);
    rig.p.setPlayHead (nullptr);
}

// With depth 0 the cutoff modulation is zero even while the shape moves from sine to triangle over
// 960 samples, 20 ms at 48000 Hz.
TEST (ProcessorAudio, LfoShapeMorphsAndDepthZeroIsSilent)
{
    Rig rig;
    ProcessorAccess::lfo (rig.p).phase = 0.125;
    ProcessorAccess::lfo (rig.p).increment = 0.0;
    setParameter (rig.p, "lfo_depth", 0.0f);
    setParameter (rig.p, "lfo_shape", 1.0f);
    ProcessorAccess::updateLfo (rig.p);
    ProcessorAccess::lfo (rig.p).increment = 0.0; // hold the phase to watch the shape alone
    ProcessorAccess::fillModulation (rig.p, 0, 256);
    for (float v : ProcessorAccess::voiceParams (rig.p).cutoffMod)
        ASSERT_EQ (v, 0.0f);
    EXPECT_GT (ProcessorAccess::lfo (rig.p).shape, 0.2);
    EXPECT_LT (ProcessorAccess::lfo (rig.p).shape, 0.3); // 256 of 960 samples into the morph
    for (int s = 0; s < 768; s += 256)
        ProcessorAccess::fillModulation (rig.p, s, 256);
    // After 1024 samples in all the morph is done, and the shape is exactly 1.
    EXPECT_EQ (ProcessorAccess::lfo (rig.p).shape, 1.0);
    EXPECT_DOUBLE_EQ (ProcessorAccess::lfo (rig.p).value, 0.5); // the triangle at an eighth of a cycle
}

TEST (ProcessorAudio, PublishesVoiceAndLfoWords)
{
    Rig rig;
    rig.useSines (375.0, 0.0);
    juce::MidiBuffer notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    notes.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);
    // A zero-sample block starts both voices without advancing them, so the envelope values set
    // below are the ones published.
    rig.processBlock (0, notes);

    VoiceAccess::filterEnvelope (*ProcessorAccess::voices (rig.p)[0]).value = 0.5;
    VoiceAccess::filterEnvelope (*ProcessorAccess::voices (rig.p)[0]).rising = true;
    VoiceAccess::filterEnvelope (*ProcessorAccess::voices (rig.p)[1]).value = 1.0;
    VoiceAccess::filterEnvelope (*ProcessorAccess::voices (rig.p)[1]).rising = false;
    ProcessorAccess::publishVoiceStates (rig.p);
    EXPECT_EQ (rig.p.voiceWord (0), 3728736256u);
    EXPECT_EQ (rig.p.voiceWord (1), 2734686207u);
    // A voice that holds no note publishes 0.
    EXPECT_EQ (rig.p.voiceWord (2), 0u);

    VoiceAccess::filterEnvelope (*ProcessorAccess::voices (rig.p)[1]).value = std::nan ("");
    ProcessorAccess::publishVoiceStates (rig.p);
    // A NaN envelope value publishes zeros in the low 23 bits.
    EXPECT_EQ (rig.p.voiceWord (1) & 0x7fffff, 0u);

    ProcessorAccess::lfo (rig.p).phase = 0.25;
    ProcessorAccess::lfo (rig.p).value = -0.75;
    ProcessorAccess::publishLfoState (rig.p);
    const uint64_t word = rig.p.lfoWord();
    float phase, value;
    // The phase travels as a float in the low 32 bits and the value as a float in the high 32.
    const auto low = (uint32_t) word, high = (uint32_t) (word >> 32);
    std::memcpy (&phase, &low, 4);
    std::memcpy (&value, &high, 4);
    EXPECT_EQ (phase, 0.25f);
    EXPECT_EQ (value, -0.75f);
    ProcessorAccess::lfo (rig.p).value = std::numeric_limits<double>::infinity();
    ProcessorAccess::publishLfoState (rig.p);
    // An infinite value publishes 0 in the high half.
    EXPECT_EQ (rig.p.lfoWord() >> 32, 0u);
}

TEST (ProcessorAudio, ProcessBlockDoesNotAllocate)
{
    Rig rig;
    rig.useSines (375.0, 500.0);
    setParameter (rig.p, "drive", 12.0f);
    setParameter (rig.p, "lfo_depth", 1.0f);
    setParameter (rig.p, "b_pitch", 7.0f);

    // 30 notes so that voices are stolen, some released, some cut by a pedal release.
    std::vector<juce::MidiBuffer> blocks (40);
    for (int i = 0; i < 30; ++i)
        blocks[(size_t) i].addEvent (juce::MidiMessage::noteOn (1, 40 + i, (juce::uint8) 100), (i * 37) % 512);
    blocks[3].addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 10);
    // Every other note, 40, 42 up to 68, is released five blocks after its note-on. The pedal goes
    // down in block 3 and up in block 36, so all these releases wait for it before all-notes-off
    // in block 37.
    for (int i = 0; i < 30; i += 2)
        blocks[(size_t) i + 5].addEvent (juce::MidiMessage::noteOff (1, 40 + i), 100);
    blocks[36].addEvent (juce::MidiMessage::controllerEvent (1, 64, 0), 0);
    blocks[37].addEvent (juce::MidiMessage::allNotesOff (1), 5);

    juce::AudioBuffer<float> buffer (2, 512);
    size_t allocations = 0;
    for (auto& midi : blocks)
    {
        testsupport::ScopedAllocationCounter counter;
        rig.p.processBlock (buffer, midi);
        allocations += counter.count();
        // These calls bypass Rig::processBlock, so the clock is moved here to keep a real-time
        // pace between blocks.
        rig.clockMs += 512 * 1000.0 / rig.rate;
    }
    // The block after a reset is counted too.
    rig.p.reset();
    {
        testsupport::ScopedAllocationCounter counter;
        juce::MidiBuffer none;
        rig.p.processBlock (buffer, none);
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0u);

    // The counter itself sees allocations.
    testsupport::ScopedAllocationCounter counter;
    auto probe = std::make_unique<int> (1);
    juce::HeapBlock<float> block (64);
    testsupport::keepAllocation (probe.get());
    testsupport::keepAllocation (block.get());
    // The expected count depends on whether the counter sees malloc, since only HeapBlock
    // allocates that way.
    EXPECT_EQ (counter.count(), testsupport::countsMallocCalls() ? 2u : 1u); // HeapBlock takes malloc
}

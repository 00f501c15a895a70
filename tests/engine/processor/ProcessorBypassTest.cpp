// Bypass, the idle rule and the latency, through the real processor.
#include "engine/processor/PluginProcessor.h"
#include "support/ProcessorAccess.h"
#include "support/ToneZone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace tovra;

using testsupport::anyNoteWord;
using testsupport::ProcessorAccess;
using testsupport::setParameter;

namespace
{
// All sample counts below follow from this rate: 48 samples per millisecond, so 5 ms is 240
// samples and 1 s is 48000.
constexpr double rate = 48000.0;

// A processor whose only sound is a 1 s echo (delay mix 100 %, no feedback) of a held sine note, so
// its output does not depend on whether the note is cut.
struct EchoRig
{
    PluginProcessor p;
    int block;
    // Kept alive for the rig's lifetime because the processor is handed its raw pointer in the
    // constructor.
    std::unique_ptr<tovra::Zone> zone;

    explicit EchoRig (int blockSize) : block (blockSize)
    {
        p.setNonRealtime (true);
        setParameter (p, "delay_mix", 100.0f);
        setParameter (p, "delay_feedback", 0.0f);
        setParameter (p, "delay_time", 1000.0f);
        setParameter (p, "rev_mix", 0.0f);
        setParameter (p, "attack", 1.0f);
        // The rate and block size are set before prepareToPlay, and the zone is handed over only
        // after it.
        p.setRateAndBufferSizeDetails (rate, block);
        p.prepareToPlay (rate, block);
        zone = testsupport::makeSineZone (375.0, 60, rate);
        testsupport::playZones (p, zone.get(), nullptr);
    }

    // Feeds `samples` through in chunks of at most `block`, so the last chunk may be shorter.
    // `first` goes only into the first chunk. Each chunk starts as a fresh, uninitialised buffer,
    // and its output is copied to its offset in `out`.
    juce::AudioBuffer<float> run (int samples, bool bypassed, juce::MidiBuffer first = {})
    {
        juce::AudioBuffer<float> out (2, samples);
        for (int start = 0; start < samples; start += block)
        {
            const int n = std::min (block, samples - start);
            juce::AudioBuffer<float> b (2, n);
            juce::MidiBuffer midi;
            if (start == 0)
                midi = first;
            if (bypassed)
                p.processBlockBypassed (b, midi);
            else
                p.processBlock (b, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, b, c, 0, n);
        }
        return out;
    }

    // Half a second into the echo of a note held from the start.
    void startEcho()
    {
        juce::MidiBuffer on;
        on.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        // The note starts at 0 s and its echo at 1 s, so after 1.5 s the echo is half a second
        // old.
        run ((int) (1.5 * rate), false, on);
    }
};

// Wraps one message at sample offset 0.
juce::MidiBuffer message (const juce::MidiMessage& m)
{
    juce::MidiBuffer b;
    b.addEvent (m, 0);
    return b;
}
} // namespace

TEST (ProcessorBypass, LatencyIsTheLimiterLookahead)
{
    PluginProcessor p;
    // Before prepareToPlay no samples are reported, though the look-ahead is already 1 ms.
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (ProcessorAccess::latencySeconds (p), 0.001);
    // 1 ms rounds down to whole samples: 44100 × 0.001 = 44.1 gives 44.
    for (const auto& [sampleRate, samples] : { std::pair { 44100.0, 44 }, std::pair { 48000.0, 48 }, std::pair { 96000.0, 96 } })
    {
        p.setRateAndBufferSizeDetails (sampleRate, 512);
        p.prepareToPlay (sampleRate, 512);
        EXPECT_EQ (p.getLatencySamples(), samples) << sampleRate;
        EXPECT_DOUBLE_EQ (ProcessorAccess::latencySeconds (p), samples / sampleRate) << sampleRate;
    }
    p.prepareToPlay (48000.0, 512);
    // 5 s release + 0.375 × 11 echo + (0.01 + 1.5 × 8.6) reverb + 0.001 look-ahead = 22.036.
    EXPECT_NEAR (p.getTailLengthSeconds(), 22.036, 1e-6); // the defaults
}

TEST (ProcessorBypass, OutputFadesOverFiveMillisecondsOrThreeShortBlocks)
{
    // The fade is 240 samples (5 ms), or three blocks if that is shorter. For 64-sample blocks
    // that is 192 samples; for 512 it is 240.
    for (const auto& [block, fadeSamples] : { std::pair { 64, 192 }, std::pair { 512, 240 } })
    {
        EchoRig bypassed (block), plain (block);
        bypassed.startEcho();
        plain.startEcho();
        const auto faded = bypassed.run (1024, true);
        const auto reference = plain.run (1024, false);
        // Guards against a trivially passing comparison: the plain echo must really sound here.
        ASSERT_GT (reference.getMagnitude (0, 0, 1024), 0.05f);
        for (int i = 0; i < 1024; ++i)
        {
            // Linear ramp reaching zero at sample fadeSamples − 1. For example, with 192 at i = 95
            // the gain is 1 − 96/192 = 0.5.
            const double gain = std::max (0.0, 1.0 - (i + 1.0) / fadeSamples);
            for (int c = 0; c < 2; ++c)
                ASSERT_NEAR (faded.getSample (c, i), gain * reference.getSample (c, i), 1e-6) << block << " " << i;
        }
        // Past the fade the output must be exact zero, not merely quiet.
        EXPECT_EQ (faded.getMagnitude (fadeSamples, 1024 - fadeSamples), 0.0f) << block;
        EXPECT_TRUE (ProcessorAccess::bypassSilent (bypassed.p));
        EXPECT_FALSE (anyNoteWord (bypassed.p));

        // Held for long, then released: full gain at once, with the old echo gone.
        bypassed.run (48000, true);
        // A second of bypass has passed, so leaving it restores full gain with no fade-in, and the
        // cut note and cleared echo leave silence.
        const auto after = bypassed.run (4800, false);
        EXPECT_EQ (ProcessorAccess::fadeGain (bypassed.p), 1.0);
        EXPECT_EQ (after.getMagnitude (0, 4800), 0.0f) << block;
    }
}

TEST (ProcessorBypass, InterruptedFadeClimbsBackFromWhereItStopped)
{
    EchoRig bypassed (64), plain (64);
    bypassed.startEcho();
    plain.startEcho();
    // 128 of 192 fade samples have run, leaving 1 − 128/192 = 1/3.
    bypassed.run (128, true); // two of three fade blocks: a third of full gain left
    plain.run (128, false);
    EXPECT_NEAR (ProcessorAccess::fadeGain (bypassed.p), 1.0 / 3.0, 1e-9);
    const auto back = bypassed.run (512, false);
    const auto reference = plain.run (512, false);
    for (int i = 0; i < 512; ++i)
    {
        // The climb back is 1/240 per sample even with 64-sample blocks, so from 1/3 it reaches
        // full gain after 160 samples.
        const double gain = std::min (1.0, 1.0 / 3.0 + (i + 1.0) / 240.0);
        ASSERT_NEAR (back.getSample (0, i), gain * reference.getSample (0, i), 1e-6) << i;
    }
}

TEST (ProcessorBypass, NoteOnsAreDroppedWhileOtherMidiStillArrives)
{
    EchoRig rig (512);

    // A note-on while bypassed never sounds, also not after bypass ends.
    rig.run (512, true, message (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100)));
    EXPECT_FALSE (anyNoteWord (rig.p));
    rig.run (512, false);
    EXPECT_FALSE (anyNoteWord (rig.p));

    // A sustain pedal pressed before bypass and released during it no longer holds later notes.
    juce::MidiBuffer pedalAndNote;
    pedalAndNote.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 0);
    pedalAndNote.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    // The pedal (controller 64) goes down before the note in the same block, so the note is held
    // by both.
    rig.run (512, false, pedalAndNote);
    EXPECT_TRUE (anyNoteWord (rig.p));
    // The pedal-up arrives only while bypassed; it must still reach the processor.
    rig.run (512, true, message (juce::MidiMessage::controllerEvent (1, 64, 0)));
    rig.run (4800, true);
    EXPECT_FALSE (anyNoteWord (rig.p)); // bypass cut the note
    // Had the pedal-up been lost, this note would stay sustained after its note-off.
    rig.run (512, false, message (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100)));
    rig.run (512, false, message (juce::MidiMessage::noteOff (1, 62)));
    // A 10 ms release, so the 9600 samples (0.2 s) that follow are ample for the note to end.
    setParameter (rig.p, "release", 10.0f);
    rig.run (9600, false);
    EXPECT_FALSE (anyNoteWord (rig.p));
}

TEST (ProcessorBypass, EffectsAreClearedOnceAfterHalfASecondOfSilence)
{
    PluginProcessor p;
    p.setNonRealtime (true);
    setParameter (p, "rev_decay", 1.0f);
    setParameter (p, "delay_feedback", 0.0f);
    setParameter (p, "delay_time", 50.0f);
    setParameter (p, "release", 10.0f);
    setParameter (p, "attack", 1.0f);
    const int block = 512;
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
    auto zone = testsupport::makeSineZone (375.0, 60, rate);
    testsupport::playZones (p, zone.get(), nullptr);

    juce::MidiBuffer on, off;
    on.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    off.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
    int lastLoudBlock = -1, clearedBlock = -1;
    // Gives up after 6 s (562 blocks) and stops at the first cleared block.
    for (int k = 0; k < (int) (6.0 * rate) / block && clearedBlock < 0; ++k)
    {
        juce::AudioBuffer<float> b (2, block);
        // Note-on in block 0, note-off in block 20 (about 0.21 s in).
        juce::MidiBuffer midi = k == 0 ? on : (k == 20 ? off : juce::MidiBuffer());
        p.processBlock (b, midi);
        // Blocks through the note-off count as loud whatever the effects' peak is; after that, a
        // block is loud while the peak is at least 1e-5.
        if (ProcessorAccess::effectsPeak (p) >= 1e-5f || k <= 20)
            lastLoudBlock = k;
        if (ProcessorAccess::effectsCleared (p))
            clearedBlock = k;
        else
            EXPECT_GT (b.getMagnitude (0, block), 0.0f) << k; // the tail still sounds, however faintly
    }
    ASSERT_GT (clearedBlock, 0);
    // Half a second is 46.875 blocks, so clearing is expected about 47 blocks after the last loud
    // one. The upper bound allows slightly more than one block of granularity.
    const double idleSeconds = (clearedBlock - lastLoudBlock) * block / rate;
    EXPECT_GE (idleSeconds, 0.5);
    EXPECT_LT (idleSeconds, 0.5 + 1.1 * block / rate);

    // Cleared: once the limiter's look-ahead has passed, nothing of the tail is left, not even far
    // below hearing.
    juce::AudioBuffer<float> b (2, 4 * block);
    juce::MidiBuffer none;
    p.processBlock (b, none);
    // The first `lookahead` samples may still carry tail delayed by the limiter; everything after
    // must be exact zero.
    EXPECT_EQ (b.getMagnitude (ProcessorAccess::limiter (p).lookahead, 4 * block - ProcessorAccess::limiter (p).lookahead), 0.0f);
}

#include "engine/processor/PluginProcessor.h"
#include "support/ProcessorAccess.h"
#include "support/ToneZone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using namespace tovra;

using testsupport::ProcessorAccess;
using testsupport::setParameter;

TEST (ProcessorEffects, DelayTimeFromFreeAndSyncedParameters)
{
    struct Case
    {
        bool sync;
        int division;
        float timeMs;
        double bpm;
        double seconds;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        { false, 6, 375.0f, 120.0, 0.375 },
        { true, 8, 375.0f, 120.0, 0.5 },      // 1/4 at 120 bpm
        { true, 0, 375.0f, 480.0, 0.015625 }, // 1/32 at 480 bpm
        { true, 8, 375.0f, nan, 0.5 },        // no usable tempo: 120 bpm
        { true, 8, 375.0f, 0.0, 0.5 },
        { true, 13, 375.0f, 20.0, 8.0 },   // 1/1 at 20 bpm would be 12 s
        { true, 3, 375.0f, 100.0, 0.225 }, // 1/16D
    };
    PluginProcessor p;
    for (const auto& c : cases)
    {
        setParameter (p, "delay_sync", c.sync ? 1.0f : 0.0f);
        setParameter (p, "delay_div", (float) c.division);
        setParameter (p, "delay_time", c.timeMs);
        EXPECT_NEAR (ProcessorAccess::delaySeconds (p, c.bpm), c.seconds, 1e-12) << c.division << " at " << c.bpm;
    }
}

TEST (ProcessorEffects, HostTempoIsPublishedWithEachDelayUpdate)
{
    PluginProcessor p;
    EXPECT_EQ (ProcessorAccess::hostBpm (p), 120.0); // no play head
    testsupport::TestPlayHead head;
    p.setPlayHead (&head);
    EXPECT_EQ (ProcessorAccess::hostBpm (p), 120.0); // a position without a tempo
    head.bpm = 0.0;
    EXPECT_EQ (ProcessorAccess::hostBpm (p), 120.0);
    head.bpm = 90.0;
    ProcessorAccess::delay (p).prepare (48000.0);
    setParameter (p, "delay_sync", 1.0f);
    setParameter (p, "delay_div", 8.0f);
    ProcessorAccess::updateDelayParameters (p);
    EXPECT_EQ (p.hostTempoBpm(), 90.0);
    EXPECT_EQ (ProcessorAccess::delay (p).length.next, 32000); // 1/4 at 90 bpm: 2/3 s
    p.setPlayHead (nullptr);
}

TEST (ProcessorEffects, DelayLengthChangesQueueBehindTheRunningCrossfade)
{
    PluginProcessor p;
    ProcessorAccess::delay (p).prepare (48000.0);
    ProcessorAccess::delay (p).length.jumpTo (18000);
    auto changeTo = [&p] (float ms) {
        setParameter (p, "delay_time", ms);
        ProcessorAccess::updateDelayParameters (p);
    };

    changeTo (100.0f);
    EXPECT_TRUE (ProcessorAccess::delay (p).length.crossfading);
    EXPECT_EQ (ProcessorAccess::delay (p).length.next, 4800);
    changeTo (200.0f);
    changeTo (300.0f); // replaces the waiting 200 ms
    EXPECT_EQ (ProcessorAccess::delay (p).length.pending, 14400);
    changeTo (100.0f); // back to the length being faded in: nothing waits
    EXPECT_EQ (ProcessorAccess::delay (p).length.pending, -1);
    changeTo (300.0f);

    juce::AudioBuffer<float> buffer (2, 2401);
    buffer.clear();
    ProcessorAccess::delay (p).process (buffer.getWritePointer (0), buffer.getWritePointer (1), 2401);
    EXPECT_EQ (ProcessorAccess::delay (p).length.current, 4800);
    EXPECT_EQ (ProcessorAccess::delay (p).length.next, 14400);
    ProcessorAccess::delay (p).process (buffer.getWritePointer (0), buffer.getWritePointer (1), 2401);
    EXPECT_EQ (ProcessorAccess::delay (p).length.current, 14400);
    EXPECT_FALSE (ProcessorAccess::delay (p).length.crossfading);
}

TEST (ProcessorEffects, DelayTargetsAreLimited)
{
    PluginProcessor p;
    ProcessorAccess::delay (p).prepare (44100.0);
    setParameter (p, "delay_feedback", 85.0f);
    setParameter (p, "delay_tone", 20000.0f);
    setParameter (p, "delay_mix", 100.0f);
    ProcessorAccess::updateDelayParameters (p);
    EXPECT_DOUBLE_EQ (ProcessorAccess::delay (p).feedback.getTargetValue(), 0.85);
    EXPECT_DOUBLE_EQ (std::exp2 (ProcessorAccess::delay (p).toneLog2.getTargetValue()), 19845.0);
    EXPECT_DOUBLE_EQ (ProcessorAccess::delay (p).mix.getTargetValue(), 1.0);
}

TEST (ProcessorEffects, ReverbParameters)
{
    PluginProcessor p;
    ProcessorAccess::reverb (p).prepare (48000.0);
    setParameter (p, "rev_predelay", 250.0f);
    setParameter (p, "rev_decay", 15.0f);
    ProcessorAccess::updateReverbParameters (p);
    ProcessorAccess::reverb (p).snapSmoothers(); // applies the pre-delay change at once
    EXPECT_EQ (ProcessorAccess::reverb (p).preDelay.current, 12000);
    EXPECT_DOUBLE_EQ (ProcessorAccess::reverb (p).decay, 15.0);

    // A size change waits behind the running one; only the last survives.
    setParameter (p, "rev_size", 200.0f);
    ProcessorAccess::updateReverbParameters (p);
    EXPECT_TRUE (ProcessorAccess::reverb (p).size.crossfading);
    setParameter (p, "rev_size", 300.0f);
    ProcessorAccess::updateReverbParameters (p);
    setParameter (p, "rev_size", 400.0f);
    ProcessorAccess::updateReverbParameters (p);
    EXPECT_NEAR (ProcessorAccess::reverb (p).size.pending, 400.0, 1e-3);
    setParameter (p, "rev_size", 200.0f);
    ProcessorAccess::updateReverbParameters (p);
    EXPECT_EQ (ProcessorAccess::reverb (p).size.pending, -1.0);

    ProcessorAccess::reverb (p).prepare (2000.0);
    setParameter (p, "rev_lowcut", 1000.0f);
    ProcessorAccess::updateReverbParameters (p);
    EXPECT_NEAR (std::exp2 (ProcessorAccess::reverb (p).lowCutLog2.getTargetValue()), 900.0, 1e-9);
}

TEST (ProcessorEffects, TailLength)
{
    PluginProcessor p;
    // Defaults: 5 s release, 375 ms x (10 repeats + 1), 10 ms + 1.5 x 8.6 s, 1 ms look-ahead.
    EXPECT_NEAR (p.getTailLengthSeconds(), 22.036, 1e-6);

    struct Case
    {
        float feedback, delayMix, revMix;
        double seconds;
    };
    const Case cases[] = {
        { 35.0f, 30.0f, 0.0f, 1.0 + 0.375 * 11 + 0.001 },
        { 85.0f, 30.0f, 0.0f, 1.0 + 0.375 * 65 + 0.001 }, // 64 repeats to fall by 90 dB
        { 0.0f, 30.0f, 0.0f, 1.0 + 0.375 + 0.001 },       // no feedback: one delay time
        { 85.0f, 0.0f, 0.0f, 1.0 + 0.001 },               // no delay mix: no delay term
        { 0.0f, 0.0f, 50.0f, 1.0 + 0.01 + 1.5 * 8.6 + 0.001 },
    };
    setParameter (p, "release", 1000.0f);
    for (const auto& c : cases)
    {
        setParameter (p, "delay_feedback", c.feedback);
        setParameter (p, "delay_mix", c.delayMix);
        setParameter (p, "rev_mix", c.revMix);
        EXPECT_NEAR (p.getTailLengthSeconds(), c.seconds, 1e-5) << c.feedback << " " << c.delayMix << " " << c.revMix;
    }
}

// A new target within floating-point tolerance of the present one leaves a settled smoother
// settled (the ramp doesn't restart); one that differs visibly starts a ramp.
TEST (ProcessorEffects, SmootherTargetsCompareWithinTolerance)
{
    PluginProcessor p;
    ProcessorAccess::prepareEffects (p, 48000.0);

    struct Case
    {
        const char* what;
        juce::SmoothedValue<double>& smoother;
        std::function<void()> update;
    };
    const auto delay = [&p] { ProcessorAccess::updateDelayParameters (p); };
    const auto reverb = [&p] { ProcessorAccess::updateReverbParameters (p); };
    const auto gains = [&p] { ProcessorAccess::reverb (p).updateFeedbackGains(); };
    const Case cases[] = {
        { "delay feedback", ProcessorAccess::delay (p).feedback, delay },
        { "delay tone", ProcessorAccess::delay (p).toneLog2, delay },
        { "delay mix", ProcessorAccess::delay (p).mix, delay },
        { "reverb damping", ProcessorAccess::reverb (p).damping, reverb },
        { "reverb low cut", ProcessorAccess::reverb (p).lowCutLog2, reverb },
        { "reverb mix", ProcessorAccess::reverb (p).mix, reverb },
        { "reverb line gain", ProcessorAccess::reverb (p).lines[0].gain, gains },
        { "reverb last line gain", ProcessorAccess::reverb (p).lines[7].gain, gains },
    };
    for (const auto& c : cases)
    {
        const auto target = c.smoother.getTargetValue();
        ASSERT_NE (target, 0.0) << c.what;
        ASSERT_FALSE (c.smoother.isSmoothing()) << c.what;

        const auto oneStepAbove = std::nextafter (target, std::numeric_limits<double>::infinity());
        c.smoother.setCurrentAndTargetValue (oneStepAbove);
        c.update();
        EXPECT_FALSE (c.smoother.isSmoothing()) << c.what;
        EXPECT_EQ (c.smoother.getTargetValue(), oneStepAbove) << c.what;

        c.smoother.setCurrentAndTargetValue (target * 1.001);
        c.update();
        EXPECT_TRUE (c.smoother.isSmoothing()) << c.what;
        EXPECT_EQ (c.smoother.getTargetValue(), target) << c.what;
        c.smoother.setCurrentAndTargetValue (target);
    }
}

namespace
{
// An offline render, as a host bounces: blocks of 512, a chord after `silenceSeconds`, held for a
// quarter second; what follows the chord's start is kept.
struct Bounce
{
    static constexpr double rate = 48000.0;
    static constexpr int block = 512;
    PluginProcessor p;
    std::unique_ptr<tovra::Zone> zone = testsupport::makeSineZone (375.0, 60, rate, 2);

    Bounce()
    {
        // Short tails, so that one instance goes idle within a few seconds; both effects audible.
        setParameter (p, "release", 50.0f);
        setParameter (p, "rev_decay", 1.0f);
        setParameter (p, "rev_mix", 60.0f);
        setParameter (p, "delay_feedback", 0.0f);
        setParameter (p, "delay_time", 100.0f);
        // Below the limiter's ceiling: a limited peak is remembered for its release, by design.
        setParameter (p, "output", -12.0f);
        p.setNonRealtime (true);
        p.setRateAndBufferSizeDetails (rate, block);
        p.prepareToPlay (rate, block);
        testsupport::playZones (p, zone.get(), zone.get());
    }

    std::vector<float> run (juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> buffer (2, block);
        p.processBlock (buffer, midi);
        std::vector<float> out (buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        out.insert (out.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
        return out;
    }

    std::vector<float> chordAfter (double silenceSeconds)
    {
        for (int b = 0; b < (int) std::lround (silenceSeconds * rate / block); ++b)
            run();
        std::vector<float> out;
        constexpr int chordBlocks = 24, tailBlocks = 72;
        for (int b = 0; b < chordBlocks + tailBlocks; ++b)
        {
            juce::MidiBuffer midi;
            for (int note : { 48, 55, 60, 64 })
            {
                if (b == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
                if (b == chordBlocks)
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);
            }
            const auto part = run (midi);
            out.insert (out.end(), part.begin(), part.end());
        }
        return out;
    }

    // Silence until the effects have been found idle and emptied, and one block more: the limiter's
    // 1 ms look-ahead still holds the last of the tail they let out before.
    void waitUntilIdle()
    {
        for (int b = 0; b < (int) (20.0 * rate / block) && ! ProcessorAccess::effectsCleared (p); ++b)
            run();
        ASSERT_TRUE (ProcessorAccess::effectsCleared (p));
        run();
    }
};

// Where two renders first differ, for the message.
int firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (std::memcmp (&a[i], &b[i], sizeof (float)) != 0)
            return (int) i;
    return a.size() == b.size() ? -1 : (int) std::min (a.size(), b.size());
}
} // namespace

// Two bounces of the same session null: the output depends only on what was played since the
// effects last fell silent, not on how long the silence before it lasted.
TEST (ProcessorEffects, AChordAfterSilenceGivesTheSameSamplesHoweverLongTheSilence)
{
    Bounce fresh;
    const auto reference = fresh.chordAfter (0.0);
    float peak = 0.0f;
    for (const auto x : reference)
        peak = std::max (peak, std::abs (x));
    ASSERT_GT (peak, 0.01f);
    ASSERT_LT (peak, 0.9f);

    Bounce later;
    EXPECT_EQ (firstDifference (later.chordAfter (2.0), reference), -1) << "a fresh instance after 2 s of silence";

    // One instance: a chord, silence until the effects are emptied, then the chord again.
    Bounce one;
    EXPECT_EQ (firstDifference (one.chordAfter (0.0), reference), -1);
    one.waitUntilIdle();
    EXPECT_EQ (firstDifference (one.chordAfter (0.0), reference), -1) << "right after the effects were emptied";
    one.waitUntilIdle();
    EXPECT_EQ (firstDifference (one.chordAfter (2.0), reference), -1) << "2 s after the effects were emptied";

    // And after a host's reset, in the middle of the tail, with or without silence after it.
    for (const double silence : { 0.0, 2.0 })
    {
        one.chordAfter (0.0);
        one.p.reset();
        EXPECT_EQ (firstDifference (one.chordAfter (silence), reference), -1) << "after a reset and " << silence << " s";
    }
}

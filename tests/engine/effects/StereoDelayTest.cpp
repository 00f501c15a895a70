/*
 * Checks StereoDelay at 48 kHz through its length, feedback, mix and tone settings. makeDelay
 * jumps the length to its target in samples and snaps the other smoothers, so every test starts
 * from steady settings with no ramp. run then feeds one or two channels in blocks. The tests cover
 * exact echo timing, including the clamp to an 8 s line, and the echo-to-echo fall set by feedback
 * with the tone filter acting only on repeats. They also cover the 50 ms crossfade when the length
 * changes, a change queued behind a running fade, mix 0, mono use, clear, and the fallback for a
 * zero rate.
 */
#include "engine/effects/StereoDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace tovra;

namespace
{
constexpr double rate = 48000.0;

// The tone is given in hertz and stored as its base-2 log. The default of 20000 Hz leaves the
// repeats essentially unfiltered.
StereoDelay makeDelay (double seconds, double feedback, double mix, double toneHz = 20000.0)
{
    StereoDelay delay;
    delay.prepare (rate);
    // jumpTo sets the length at once, with no crossfade. A later request is what fades.
    delay.length.jumpTo (delay.delaySamples (seconds));
    delay.feedback.setTargetValue (feedback);
    delay.mix.setTargetValue (mix);
    delay.toneLog2.setTargetValue (std::log2 (toneHz));
    delay.snapSmoothers();
    return delay;
}

// A null right processes only the left line. The default block of 512 samples splits longer
// buffers into several calls.
void run (StereoDelay& delay, std::vector<float>& left, std::vector<float>* right, int block = 512)
{
    for (size_t start = 0; start < left.size(); start += (size_t) block)
    {
        const int n = (int) std::min<size_t> ((size_t) block, left.size() - start);
        delay.process (left.data() + start, right != nullptr ? right->data() + start : nullptr, n);
    }
}

// Root mean square of count samples starting at from, summed in double precision.
double rms (const std::vector<float>& x, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) count);
}
} // namespace

TEST (StereoDelay, FirstEchoArrivesExactlyAtTheDelayTime)
{
    struct Case
    {
        double seconds;
        int expectedSamples;
    };
    // 375 ms free, 1/32 at 480 bpm, 1/4 at 120 bpm, and 12 s clamped to the 8 s line.
    for (const auto& c : { Case { 0.375, 18000 }, Case { 0.015625, 750 }, Case { 0.5, 24000 }, Case { 12.0, 384000 } })
    {
        auto delay = makeDelay (c.seconds, 0.5, 1.0);
        // The buffer ends 100 samples after the first echo, so the second echo at twice the delay
        // never lands. Mix 1.0 removes the dry signal, so every other sample must be zero.
        std::vector<float> left ((size_t) c.expectedSamples + 100, 0.0f), right = left;
        left[0] = 1.0f;
        right[0] = -0.5f;
        run (delay, left, &right);
        for (size_t i = 0; i < left.size(); ++i)
        {
            const bool echo = i == (size_t) c.expectedSamples;
            ASSERT_EQ (left[i], echo ? 1.0f : 0.0f) << c.seconds << " s, sample " << i;
            ASSERT_EQ (right[i], echo ? -0.5f : 0.0f) << c.seconds << " s, sample " << i;
        }
    }
}

TEST (StereoDelay, RepeatsFallByTheFeedbackGainAndTheToneDarkensOnlyTheRepeats)
{
    struct Case
    {
        double feedback, toneHz, toneFrequency;
        double minRatio, maxRatio; // echo-to-echo level
    };
    // The ratio is the RMS of one echo over the RMS of the echo before. A 100 Hz burst passes both
    // tone settings, so it falls by about the feedback gain. An 8000 Hz burst through a 1000 Hz
    // tone keeps less than a fifth of that.
    const Case cases[] = {
        { 0.35, 20000.0, 100.0, 0.35 * 0.995, 0.35 * 1.001 },
        { 0.85, 3162.0, 100.0, 0.85 * 0.995, 0.85 * 1.001 },
        { 0.85, 1000.0, 8000.0, 0.0, 0.85 * 0.2 }, // a high tone loses most of each repeat
    };
    // The 2400-sample burst fills half of each 4800-sample period, so successive echoes never
    // overlap.
    const int length = 4800; // 100 ms
    const int burst = 2400;
    for (const auto& c : cases)
    {
        auto delay = makeDelay (0.1, c.feedback, 1.0, c.toneHz);
        // Five periods hold the burst and four echoes.
        std::vector<float> left ((size_t) length * 5, 0.0f);
        for (int i = 0; i < burst; ++i)
            left[(size_t) i] = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * c.toneFrequency * i / rate));
        run (delay, left, nullptr);

        // The first echo is the burst itself, unfiltered.
        EXPECT_NEAR (rms (left, length, burst), 0.5 / std::sqrt (2.0), 0.01);
        for (int k = 1; k < 4; ++k)
        {
            // Skip the filter's settling at the start of each echo.
            const double ratio = rms (left, (size_t) (k + 1) * length + 200, burst - 400)
                                 / rms (left, (size_t) k * length + 200, burst - 400);
            EXPECT_GE (ratio, c.minRatio) << c.feedback << " " << c.toneFrequency << " repeat " << k;
            EXPECT_LE (ratio, c.maxRatio) << c.feedback << " " << c.toneFrequency << " repeat " << k;
        }
    }
}

TEST (StereoDelay, LengthChangeCrossfadesWithoutAStep)
{
    // Feedback 0 leaves a single delayed copy, so the output is the input shifted by the current
    // length.
    auto delay = makeDelay (0.1, 0.0, 1.0);
    const double frequency = 220.0;
    std::vector<float> left (48000);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) i / rate);
    const auto input = left;

    // Start a change from 100 ms to 137 ms at sample 9600, as the processor does between blocks.
    const int changeAt = 9600, newLength = delay.delaySamples (0.137);
    delay.process (left.data(), nullptr, changeAt);
    // This happens between two process calls, where the processor makes its changes.
    delay.length.request (newLength, delay.crossfadeStepPerSample());
    delay.process (left.data() + changeAt, nullptr, (int) left.size() - changeAt);

    double largestStep = 0.0;
    // The scan starts where the first echo begins at sample 4800. Before that the output is
    // silence.
    for (size_t i = 4801; i < left.size(); ++i)
        largestStep = std::max (largestStep, (double) std::abs (left[i] - left[i - 1]));
    // A sine of this frequency moves at most 2 pi f / rate per sample; a jump would be far larger.
    EXPECT_LT (largestStep, 1.6 * 2.0 * juce::MathConstants<double>::pi * frequency / rate);

    // The fade takes 50 ms; afterwards the output is the input at the new length, exactly.
    EXPECT_FALSE (delay.length.crossfading);
    EXPECT_EQ (delay.length.current, newLength);
    // 137 ms is 6576 samples. From 2402 samples after the change the fade has ended, and each
    // sample must equal the input 6576 samples back.
    for (size_t i = (size_t) changeAt + 2402; i < left.size(); ++i)
        ASSERT_EQ (left[i], input[i - (size_t) newLength]) << i;
    // Halfway through the fade the output still blends the two read positions, so it differs from
    // the new-length read.
    EXPECT_NE (left[(size_t) changeAt + 1200], input[(size_t) changeAt + 1200 - (size_t) newLength]);
}

TEST (StereoDelay, QueuedLengthChangeFollowsTheRunningCrossfade)
{
    auto delay = makeDelay (0.01, 0.0, 1.0);
    // The length starts at 480 samples. The first request starts a fade to 960, and the second has
    // to wait behind it.
    delay.length.request (960, delay.crossfadeStepPerSample());
    delay.length.request (1440, delay.crossfadeStepPerSample());

    // The samples stay zero because only the length state is examined.
    std::vector<float> left (2401 + 2405, 0.0f);
    delay.process (left.data(), nullptr, 2401);
    EXPECT_EQ (delay.length.current, 960);
    EXPECT_EQ (delay.length.next, 1440);
    EXPECT_TRUE (delay.length.crossfading);
    // After 2401 samples the first fade has finished and the queued request has become the running
    // fade, so nothing is left pending.
    EXPECT_EQ (delay.length.pending, -1);
    delay.process (left.data() + 2401, nullptr, 2405);
    EXPECT_EQ (delay.length.current, 1440);
    EXPECT_FALSE (delay.length.crossfading);
}

TEST (StereoDelay, MixZeroKeepsTheInputWhileTheLineRecordsAndThePeakIsMeasured)
{
    // Mix 0 with feedback 0.5 must return both channels bit for bit, while the peak reading shows
    // the input still reached the line.
    auto delay = makeDelay (0.01, 0.5, 0.0);
    std::vector<float> left (2000), right (2000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        // Values step from -0.03 to 0.066 in a repeating 97-sample pattern.
        left[i] = 0.001f * (float) (i % 97) - 0.03f;
        right[i] = -0.7f * left[i];
    }
    const auto inL = left, inR = right;
    run (delay, left, &right, 256);
    EXPECT_EQ (left, inL);
    EXPECT_EQ (right, inR);
    EXPECT_GT (delay.peak, 0.0f);
}

TEST (StereoDelay, MonoProcessesOnlyTheFirstLineAndMatchesTheStereoLeft)
{
    auto mono = makeDelay (0.02, 0.6, 0.4, 2000.0);
    auto stereo = makeDelay (0.02, 0.6, 0.4, 2000.0);
    std::vector<float> a (6000), b, other (6000);
    for (size_t i = 0; i < a.size(); ++i)
    {
        // A sine burst in the first 1000 samples, then silence, so later output is echoes through
        // feedback and the 2000 Hz tone.
        a[i] = (float) std::sin (0.05 * (double) i) * (i < 1000 ? 1.0f : 0.0f);
        other[i] = (float) std::cos (0.31 * (double) i);
    }
    b = a;
    run (mono, a, nullptr);
    // The stereo right channel carries an unrelated signal. Equal left outputs show that the right
    // channel never leaks into the left.
    run (stereo, b, &other);
    EXPECT_EQ (a, b);
    const float* secondLine = mono.line.getReadPointer (1);
    // In mono the second line is never written, so all capacity samples stay zero.
    for (int i = 0; i < mono.capacity; ++i)
        ASSERT_EQ (secondLine[i], 0.0f);
}

TEST (StereoDelay, ClearSilencesButKeepsTheLengthAndTargets)
{
    auto delay = makeDelay (0.01, 0.8, 1.0);
    std::vector<float> left (1000, 0.0f);
    left[0] = 1.0f;
    run (delay, left, nullptr);
    // Clear keeps the length of 480 samples (10 ms) and the feedback target. Afterwards silence in
    // gives silence out and a zero peak, so no stored echo survives.
    delay.clear();
    EXPECT_EQ (delay.length.current, 480);
    EXPECT_DOUBLE_EQ (delay.feedback.getTargetValue(), 0.8);
    std::vector<float> silence (2000, 0.0f);
    run (delay, silence, nullptr);
    EXPECT_EQ (silence, std::vector<float> (2000, 0.0f));
    EXPECT_EQ (delay.peak, 0.0f);
}

TEST (StereoDelay, UnusableRateActsAs48k)
{
    StereoDelay delay;
    delay.prepare (0.0);
    // A zero rate is treated as 48 kHz.
    EXPECT_EQ (delay.sampleRate, 48000.0);
    // The capacity is 8 s at 48 kHz plus two samples. Lengths are clamped to 384000, and a NaN
    // gives the same 18000 samples as 375 ms. Zero gives 48 samples, one millisecond.
    EXPECT_EQ (delay.capacity, 384002);
    EXPECT_EQ (delay.delaySamples (100.0), 384000);
    EXPECT_EQ (delay.delaySamples (std::nan ("")), 18000);
    EXPECT_EQ (delay.delaySamples (0.0), 48);
}

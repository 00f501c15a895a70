/*
 * Tests for a feedback-delay-network reverb. Helpers build a reverb with its settings applied at
 * once, push buffers through it in fixed blocks, record an impulse response, band-limit it and
 * measure its reverberation time from the backward-integrated energy. The tests check the decay
 * time with and without damping, pre-delay, the dry path at mix zero, mono handling, size
 * crossfades, clearing and the low-cut limit.
 */
#include "engine/effects/FdnReverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace tovra;

namespace
{
struct Settings
{
    double decay = FdnReverb::defaultDecay;
    double size = FdnReverb::defaultSize;
    double damping = 0.7;
    double mix = 1.0;
    double lowCutHz = 100.0;
};

// Applies the settings in order: prepare first, then decay and size before updateFeedbackGains,
// which reads both, then the smoothed targets, with snapSmoothers last so the first output sample
// already uses them.
FdnReverb makeReverb (double rate, const Settings& s)
{
    FdnReverb reverb;
    reverb.prepare (rate);
    reverb.decay = s.decay;
    reverb.size.jumpTo (s.size);
    reverb.updateFeedbackGains();
    reverb.damping.setTargetValue (s.damping);
    reverb.mix.setTargetValue (s.mix);
    reverb.lowCutLog2.setTargetValue (std::log2 (s.lowCutHz));
    reverb.snapSmoothers();
    return reverb;
}

// Splits the buffer into blocks of at most `block` samples, e.g. 1200 samples gives 512, 512 and
// 176, and processes in place; a null right buffer makes every call mono.
void run (FdnReverb& reverb, std::vector<float>& left, std::vector<float>* right, int block = 512)
{
    for (size_t start = 0; start < left.size(); start += (size_t) block)
    {
        const int n = (int) std::min<size_t> ((size_t) block, left.size() - start);
        reverb.process (left.data() + start, right != nullptr ? right->data() + start : nullptr, n);
    }
}

// The impulse response's left channel, mix 100 %.
std::vector<float> impulseResponse (double rate, const Settings& s, double seconds)
{
    auto reverb = makeReverb (rate, s);
    // The impulse goes into both channels, but only the left output is returned.
    std::vector<float> left ((size_t) (seconds * rate), 0.0f), right = left;
    left[0] = right[0] = 1.0f;
    run (reverb, left, &right);
    return left;
}

// Band-limits with two fourth-order Butterworth-like cascades.
std::vector<float> band (std::vector<float> x, double rate, double lowHz, double highHz)
{
    // Each pass applies one second-order high-pass and one low-pass with fresh filter state, so
    // two passes give fourth-order slopes.
    for (int pass = 0; pass < 2; ++pass)
    {
        juce::IIRFilter hp, lp;
        hp.setCoefficients (juce::IIRCoefficients::makeHighPass (rate, lowHz));
        lp.setCoefficients (juce::IIRCoefficients::makeLowPass (rate, highHz));
        hp.processSamples (x.data(), (int) x.size());
        lp.processSamples (x.data(), (int) x.size());
    }
    return x;
}

// Reverberation time from the energy decay curve (backward integration): the time it takes to fall
// from -5 dB to -35 dB, doubled, i.e. extrapolated to 60 dB.
double t30 (const std::vector<float>& x, double rate)
{
    // energy[i] holds the energy from sample i to the end; the extra trailing zero lets the
    // backward loop start at the last sample.
    std::vector<double> energy (x.size() + 1, 0.0);
    for (size_t i = x.size(); i-- > 0;)
        energy[i] = energy[i + 1] + (double) x[i] * x[i];
    const double total = energy[0];
    auto crossing = [&] (double db) {
        // Example: -5 dB leaves 0.316 of the total energy and -35 dB leaves 0.000316; the first
        // index whose remaining energy is at or below that level gives the crossing time.
        const double level = total * std::pow (10.0, db / 10.0);
        size_t i = 0;
        while (i < x.size() && energy[i] > level)
            ++i;
        return (double) i / rate;
    };
    // Thirty dB of fall doubled gives 60 dB; if the response is silent every crossing is 0 and the
    // result is 0.
    return 2.0 * (crossing (-35.0) - crossing (-5.0));
}
} // namespace

TEST (FdnReverb, DecayBelow1kHzFollowsTheDecayTime)
{
    struct Case
    {
        double decay, rate; // long decays render at a lower rate to stay quick
    };
    // Each response lasts as long as its decay time, e.g. 8.6 s at 24 kHz is 206400 samples, and
    // only 200 to 800 Hz is measured, within 20 %.
    for (const auto& c : { Case { 2.0, 48000.0 }, Case { 8.6, 24000.0 }, Case { 15.0, 16000.0 } })
    {
        Settings s;
        s.decay = c.decay;
        const auto response = band (impulseResponse (c.rate, s, c.decay), c.rate, 200.0, 800.0);
        const double measured = t30 (response, c.rate);
        EXPECT_NEAR (measured, c.decay, 0.2 * c.decay) << "decay " << c.decay;
        std::printf ("decay %.1f s: measured T30 below 1 kHz %.2f s\n", c.decay, measured);
    }
}

// Without damping each line loses 10^(-3 T / decay) per pass of its T seconds, 60 dB in the decay
// time whatever the line, so the reverberation time is the decay time, at every size.
TEST (FdnReverb, UndampedDecayMatchesTheDecayTimeClosely)
{
    constexpr double rate = 48000.0;
    struct Case
    {
        double decay, size;
    };
    for (const auto& c : { Case { 2.0, 81.3 }, Case { 4.0, 81.3 }, Case { 2.0, 25.0 }, Case { 3.0, 300.0 } })
    {
        Settings s;
        s.decay = c.decay;
        s.size = c.size;
        // Damping 1.0 is the undamped setting here; the damping test below also treats 1.0 as open
        // and 0.1 as damped.
        s.damping = 1.0;
        // Half a decay time beyond -60 dB, so cutting the response off doesn't bend the curve.
        const auto response = band (impulseResponse (rate, s, 1.5 * c.decay), rate, 200.0, 800.0);
        const double measured = t30 (response, rate);
        // The tolerance is 3 %, much tighter than the 20 % allowed when damping is in effect.
        EXPECT_NEAR (measured, c.decay, 0.03 * c.decay) << "decay " << c.decay << " size " << c.size;
        std::printf ("undamped decay %.1f s, size %.1f: measured T30 below 1 kHz %.3f s\n", c.decay, c.size, measured);
    }
}

TEST (FdnReverb, HighFrequenciesDecayFasterWithMoreDamping)
{
    const double rate = 48000.0;
    auto times = [rate] (double damping) {
        Settings s;
        s.decay = 3.0;
        s.damping = damping;
        const auto response = impulseResponse (rate, s, 3.0);
        // Both bands are cut from the same response, so the low and high times differ only by
        // frequency.
        return std::pair { t30 (band (response, rate, 200.0, 800.0), rate),
                           t30 (band (response, rate, 5000.0, 9000.0), rate) };
    };
    const auto [lowOpen, highOpen] = times (1.0);
    const auto [lowDamped, highDamped] = times (0.1);
    std::printf ("damping 1.0: low %.2f s high %.2f s; damping 0.1: low %.2f s high %.2f s\n", lowOpen,
                 highOpen, lowDamped, highDamped);
    // The modulated lines' interpolation softens the highs a little even without damping.
    EXPECT_LE (highOpen, lowOpen);
    EXPECT_LT (highDamped, 0.5 * highOpen); // damping shortens the highs
    EXPECT_LT (highDamped, 0.5 * lowDamped);
    EXPECT_NEAR (lowDamped, lowOpen, 0.2 * lowOpen); // and leaves the lows
}

TEST (FdnReverb, PreDelayMovesTheFirstWetSample)
{
    const double rate = 48000.0;
    // At 48 kHz, 10 ms is 480 samples and 250 ms is 12000; the 12100-sample buffer keeps the first
    // wet sample of the longest case inside it.
    for (const auto& [ms, samples] : { std::pair { 0.0, 0 }, std::pair { 10.0, 480 }, std::pair { 250.0, 12000 } })
    {
        // Default settings have mix 1.0, so the dry impulse is absent and the first non-zero
        // sample is the wet one.
        auto reverb = makeReverb (rate, {});
        reverb.preDelay.jumpTo ((int32_t) std::round (ms / 1000.0 * rate));
        std::vector<float> left (12100, 0.0f);
        left[0] = 1.0f;
        run (reverb, left, nullptr);
        size_t first = 0;
        while (first < left.size() && left[first] == 0.0f)
            ++first;
        EXPECT_EQ (first, (size_t) samples) << ms << " ms";
    }
}

TEST (FdnReverb, MixZeroKeepsTheInputAndStillReportsThePeak)
{
    Settings s;
    s.mix = 0.0;
    auto reverb = makeReverb (48000.0, s);
    std::vector<float> left (4000), right (4000);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = (float) std::sin (0.01 * (double) i);
        right[i] = (float) std::cos (0.013 * (double) i);
    }
    const auto inL = left, inR = right;
    run (reverb, left, &right);
    // Exact equality: at mix zero the output must match the input bit for bit, yet the peak still
    // rises above 0.01.
    EXPECT_EQ (left, inL);
    EXPECT_EQ (right, inR);
    EXPECT_GT (reverb.peak, 0.01f);
}

TEST (FdnReverb, MonoFeedsBothSidesFromTheLeftAndWritesOnlyTheLeft)
{
    Settings s;
    s.mix = 0.5;
    auto mono = makeReverb (48000.0, s);
    auto stereo = makeReverb (48000.0, s);
    std::vector<float> a (6000, 0.0f);
    for (size_t i = 0; i < 500; ++i)
        a[i] = (float) std::sin (0.07 * (double) i);
    auto b = a, copy = a;
    run (mono, a, nullptr);
    // The stereo run receives the left signal on both channels, so equal left outputs show that
    // mono feeds both sides from the left.
    run (stereo, b, &copy);
    EXPECT_EQ (a, b);
}

TEST (FdnReverb, SizeChangeCrossfadesWithoutAStepAndScalesTheLines)
{
    const double rate = 48000.0;
    Settings s;
    s.decay = 2.0;
    auto reverb = makeReverb (rate, s);
    std::vector<float> left (24000), right (24000);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * 200.0 * (double) i / rate);
    // Half a second of a 200 Hz sine leaves a tail that is still ringing when the size changes.
    run (reverb, left, &right); // a steady tail to change size under

    std::vector<float> tail (14400, 0.0f), tailR = tail;
    // The size change is requested after the tail has built up, and the gains are recomputed for
    // the new size.
    reverb.size.request (500.0, reverb.sizeStepPerSample());
    reverb.updateFeedbackGains();
    const float before = left.back();
    // 14400 zeros, 0.3 s, must be long enough for the crossfade to finish at 500.
    run (reverb, tail, &tailR);
    EXPECT_FALSE (reverb.size.crossfading);
    EXPECT_EQ (reverb.size.current, 500.0);
    // The first step is measured across the block boundary from the last sample already played, so
    // a jump at the switch is caught too.
    double largestStep = std::abs (tail[0] - before), largest = 0.0;
    for (size_t i = 1; i < tail.size(); ++i)
    {
        largestStep = std::max (largestStep, (double) std::abs (tail[i] - tail[i - 1]));
        largest = std::max (largest, (double) std::abs (tail[i]));
    }
    EXPECT_LT (largestStep, 0.1 * largest);
    // The longest line at size 500 is 5 x 79.3 ms; the gain target of that line follows.
    EXPECT_NEAR (reverb.lines[7].gain.getTargetValue(), std::pow (10.0, -3.0 * 0.3965 / 2.0), 1e-12);
}

TEST (FdnReverb, ClearSilencesWithoutTouchingTheSettings)
{
    auto reverb = makeReverb (44100.0, {});
    std::vector<float> left (3000, 0.0f);
    left[0] = 1.0f;
    run (reverb, left, nullptr);
    // clear is expected to empty the audio state only: size and mix keep their values afterwards.
    reverb.clear();
    std::vector<float> silence (3000, 0.0f);
    run (reverb, silence, nullptr);
    EXPECT_EQ (silence, std::vector<float> (3000, 0.0f));
    EXPECT_EQ (reverb.peak, 0.0f);
    EXPECT_EQ (reverb.size.current, FdnReverb::defaultSize);
    EXPECT_DOUBLE_EQ (reverb.mix.getTargetValue(), 1.0);
}

// Emptied, the reverb holds still through silence: an impulse after any length of it, wherever it
// falls in a block, gives the same response, on stereo and mono calls.
TEST (FdnReverb, AfterClearSilenceLeavesTheResponseUnchanged)
{
    for (const bool stereo : { true, false })
    {
        std::vector<float> reference;
        for (const int silence : { 0, 1, 37, 48000, 96011 })
        {
            // Brace order follows Settings: decay 2 s, size 140, damping 0.5, mix 0.6, low cut 100
            // Hz.
            auto reverb = makeReverb (48000.0, { 2.0, 140.0, 0.5, 0.6, 100.0 });
            reverb.clear();
            std::vector<float> left ((size_t) silence + 24000, 0.0f), right = left;
            left[(size_t) silence] = 1.0f;
            right[(size_t) silence] = -0.5f;
            // Blocks of 333 put the impulse at different offsets, e.g. 37, 48 and 107 into a block
            // for 37, 48000 and 96011 samples of silence.
            run (reverb, left, stereo ? &right : nullptr, 333);
            std::vector<float> response (left.begin() + silence, left.end());
            if (stereo)
                response.insert (response.end(), right.begin() + silence, right.end());
            // The run with no silence sets the reference separately for stereo and for mono; in
            // mono the right input is ignored, so only the left response is compared.
            if (reference.empty())
                reference = response;
            EXPECT_TRUE (response == reference) << silence << " samples of silence, " << (stereo ? "stereo" : "mono");
            // Nothing may come out before the impulse either.
            EXPECT_TRUE (std::all_of (left.begin(), left.begin() + silence, [] (float x) { return x == 0.0f; }));
        }
    }
}

TEST (FdnReverb, LowCutIsLimitedBelowNyquist)
{
    FdnReverb reverb;
    reverb.prepare (2000.0);
    reverb.lowCut.setCutoff (1000.0);
    // At a 2000 Hz rate the requested 1000 Hz sits on Nyquist, where tan(pi/2) is unbounded; the
    // expected value uses 900 Hz instead.
    EXPECT_NEAR (reverb.lowCut.g, std::tan (juce::MathConstants<double>::pi * 900.0 / 2000.0), 1e-12);
}

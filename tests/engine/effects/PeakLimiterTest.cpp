/*
 * Exercises PeakLimiter through its public fields and its in-place process call. prepare(rate)
 * sets lookahead and averageLength. process then rewrites the left and right buffers with output
 * delayed by lookahead samples, and any peak above 1.0 is brought down to exactly 1.0. The
 * parameterised cases run the same checks at three sample rates. runInBlocks feeds each buffer in
 * pieces, so the limiter's state must carry across calls for the exact expectations to hold. The
 * last two tests cover non-finite input, a mono call with no right buffer, an unprepared limiter
 * and a zero rate.
 */
#include "engine/effects/PeakLimiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace tovra;

namespace
{
// Pairs a sample rate with the lookahead that prepare must give at that rate, one sample per
// kilohertz; 44100 Hz gives 44.
struct RateCase
{
    double rate;
    int lookahead;
};

class LimiterAtRate : public ::testing::TestWithParam<RateCase>
{
};

// Splits the buffers into chunks of block samples, with a shorter last chunk; 2000 samples at 64
// make 31 chunks of 64 and one of 16.
void runInBlocks (PeakLimiter& limiter, std::vector<float>& left, std::vector<float>& right, int block)
{
    for (size_t start = 0; start < left.size(); start += (size_t) block)
    {
        // The min keeps the final chunk inside the buffers.
        const int n = (int) std::min<size_t> ((size_t) block, left.size() - start);
        limiter.process (left.data() + start, right.data() + start, n);
    }
}
} // namespace

TEST_P (LimiterAtRate, SinglePeakComesOutAtTheCeilingLookaheadLateWithTheGainAlreadyDown)
{
    const auto [rate, lookahead] = GetParam();
    PeakLimiter limiter;
    limiter.prepare (rate);
    // This is an ASSERT so that a wrong lookahead stops the test before every later index is
    // checked against it.
    ASSERT_EQ (limiter.lookahead, lookahead);

    // A single 2.0 in silence.
    const int peakAt = 300;
    std::vector<float> left (2000, 0.0f), right (2000, 0.0f);
    left[peakAt] = 2.0f;
    runInBlocks (limiter, left, right, 64);
    // Every output sample is checked exactly: the 2.0 reappears as exactly 1.0 at peakAt +
    // lookahead, and no gain ramp leaks into the silence around it.
    for (int i = 0; i < (int) left.size(); ++i)
        EXPECT_EQ (left[(size_t) i], i == peakAt + lookahead ? 1.0f : 0.0f) << i;

    // The same peak on a steady 0.5 background shows the gain ramping down before the peak and
    // recovering with the 0.3 s release after it has left the window.
    limiter.clear();
    // Half a second of signal, 24000 samples at 48 kHz, leaves room for the release check 0.3 s
    // after the peak.
    const int total = (int) (0.5 * rate);
    std::vector<float> l2 ((size_t) total, 0.5f), r2 ((size_t) total, 0.25f);
    l2[peakAt] = 2.0f;
    runInBlocks (limiter, l2, r2, 100);
    const int out = peakAt + lookahead;
    const int m = limiter.averageLength;
    EXPECT_EQ (l2[(size_t) out], 1.0f);
    // The gain falls over M samples as soon as the peak enters the window, L samples ahead of it.
    EXPECT_EQ (l2[(size_t) peakAt - 1], 0.5f);
    // Output indices peakAt - 1 through peakAt + m - 1 must fall strictly. The first is still at
    // unity, so the ramp covers the m samples from the moment the peak is read in.
    for (int i = peakAt - 1; i < peakAt + m - 1; ++i)
        EXPECT_LT (l2[(size_t) i + 1], l2[(size_t) i]) << i;
    for (int i = peakAt + m - 1; i < out; ++i)
        ASSERT_EQ (l2[(size_t) i], 0.25f) << i; // full depth before the peak comes out
    // After the peak has left the window the gain recovers as 1 - 0.5 e^(-t / 0.3 s).
    const int later = out + (int) std::round (0.3 * rate);
    EXPECT_NEAR (l2[(size_t) later] / 0.5f, 1.0 - 0.5 * std::exp (-1.0), 0.01);
}

TEST_P (LimiterAtRate, SignalsAtOrBelowTheCeilingPassBitExactDelayedByTheLookahead)
{
    const auto [rate, lookahead] = GetParam();
    PeakLimiter limiter;
    limiter.prepare (rate);

    // The fixed seed makes the noise identical on every run. Samples at exactly 1.0 and -1.0 are
    // then placed to check that the ceiling itself passes untouched.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> left (4096), right (4096);
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = noise (random);
        right[i] = noise (random);
    }
    left[1000] = 1.0f;
    right[2000] = -1.0f;
    // The inputs are copied because process overwrites the buffers.
    const auto inL = left, inR = right;
    runInBlocks (limiter, left, right, 333);
    for (size_t i = 0; i < left.size(); ++i)
    {
        // The first lookahead outputs come from the empty delay and must be zero.
        const bool early = i < (size_t) lookahead;
        ASSERT_EQ (left[i], early ? 0.0f : inL[i - (size_t) lookahead]) << i;
        ASSERT_EQ (right[i], early ? 0.0f : inR[i - (size_t) lookahead]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, LimiterAtRate,
                          ::testing::Values (RateCase { 44100.0, 44 }, RateCase { 48000.0, 48 },
                                             RateCase { 96000.0, 96 }));

// At 48 kHz the lookahead is 48. Each non-finite input at index 10, 20 or 30 must therefore come
// out as a zero at 58, 68 or 78, while the steady 0.25 around it passes unchanged and is never
// pulled down by it.
TEST (PeakLimiter, NonFiniteSamplesBecomeZeroInTheBufferAndAtTheOutput)
{
    PeakLimiter limiter;
    limiter.prepare (48000.0);
    std::vector<float> left (200, 0.25f), right (200, 0.25f);
    left[10] = std::numeric_limits<float>::quiet_NaN();
    right[20] = std::numeric_limits<float>::infinity();
    left[30] = -std::numeric_limits<float>::infinity();

    limiter.process (left.data(), right.data(), 100);
    EXPECT_EQ (left[10], 0.0f); // written back into the caller's buffer
    EXPECT_EQ (left[30], 0.0f);
    limiter.process (left.data() + 100, right.data() + 100, 100);

    // The check starts at 48 because earlier outputs are the delay's initial silence.
    for (size_t i = 48; i < 200; ++i)
    {
        EXPECT_EQ (left[i], (i == 58 || i == 78) ? 0.0f : 0.25f) << i;
        EXPECT_EQ (right[i], i == 68 ? 0.0f : 0.25f) << i;
    }
}

TEST (PeakLimiter, MonoAndUnpreparedCalls)
{
    PeakLimiter unprepared;
    std::vector<float> samples (64, 3.0f);
    // An unprepared limiter must leave the samples as they are, even above the ceiling. A null
    // right pointer is accepted.
    unprepared.process (samples.data(), nullptr, 64);
    EXPECT_EQ (samples, std::vector<float> (64, 3.0f));

    PeakLimiter limiter;
    limiter.prepare (0.0); // acts as 48 kHz
    EXPECT_EQ (limiter.lookahead, 48);
    EXPECT_EQ (limiter.averageLength, 5);
    std::vector<float> left (200, 0.0f);
    // The 4.0 peak, seen on the left channel alone with no right buffer, comes out at index 48 as
    // exactly 1.0.
    left[0] = 4.0f;
    limiter.process (left.data(), nullptr, 200);
    EXPECT_EQ (left[48], 1.0f);
}

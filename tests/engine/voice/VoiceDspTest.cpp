#include "engine/voice/AmpEnvelope.h"
#include "engine/voice/FilterEnvelope.h"
#include "engine/voice/RunOfSums.h"
#include "engine/voice/Saturator.h"
#include "engine/voice/VoiceFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace tovra;

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;
constexpr double minus90dB = 3.1622776601683795e-5;

AmpEnvelope makeAmp (double attack, double release)
{
    AmpEnvelope env;
    env.sampleRate = rate;
    env.attackTime = attack;
    env.releaseTime = release;
    env.recompute();
    env.stage = AmpEnvelope::attack;
    env.level = 0.0;
    return env;
}

int stepsUntil (AmpEnvelope& env, int stage, int limit)
{
    for (int n = 1; n <= limit; ++n)
    {
        env.step();
        if (env.stage == stage)
            return n;
    }
    return -1;
}

// Steady-state gain in dB of a filter for a sine at `hz`.
double filterGainDb (double cutoff, double resonance, float slope, double hz)
{
    VoiceFilter f;
    f.prepare (rate);
    f.setCoefficients (cutoff, resonance);
    constexpr int length = 48000;
    std::vector<float> left (length), right (length);
    for (size_t i = 0; i < length; ++i)
        left[i] = right[i] = (float) std::sin (2.0 * pi * hz * i / rate);
    f.slope = slope;
    f.process (left.data(), right.data(), length, nullptr);
    double in = 0.0, out = 0.0;
    for (size_t i = length / 2; i < length; ++i)
    {
        const double x = std::sin (2.0 * pi * hz * (double) i / rate);
        in += x * x;
        out += (double) left[i] * left[i];
    }
    return 10.0 * std::log10 (out / in);
}

double rms (const std::vector<float>& v, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < v.size(); ++i)
        sum += (double) v[i] * v[i];
    return std::sqrt (sum / (double) (v.size() - from));
}
} // namespace

TEST (AmpEnvelope, AttackReachesFullLevelInTheAttackTime)
{
    struct Case
    {
        double seconds;
        int samples;
    };
    // Below 1 ms the attack takes 1 ms.
    for (auto c : { Case { 0.01, 480 }, Case { 0.3, 14400 }, Case { 0.0, 48 }, Case { 0.0004, 48 } })
    {
        auto env = makeAmp (c.seconds, 1.0);
        EXPECT_NEAR (stepsUntil (env, AmpEnvelope::sustain, 100000), c.samples, 1) << c.seconds;
        EXPECT_EQ (env.level, 1.0);
    }
}

TEST (AmpEnvelope, ReleaseFallsToMinus90dBInExactlyTheReleaseTime)
{
    for (double seconds : { 0.01, 0.5, 9.4 })
    {
        auto env = makeAmp (0.0, seconds);
        stepsUntil (env, AmpEnvelope::sustain, 100);
        env.enterRelease();
        const int expected = (int) std::lround (seconds * rate);
        // Half way in time it is half way in decibels.
        for (int i = 0; i < expected / 2; ++i)
            env.step();
        EXPECT_NEAR (20.0 * std::log10 (env.level), -45.0, 0.01) << seconds;
        EXPECT_NEAR (expected / 2 + stepsUntil (env, AmpEnvelope::idle, 1000000), expected, 1) << seconds;
        EXPECT_EQ (env.level, 0.0);
    }
}

TEST (AmpEnvelope, TailOffDuringAttackReleasesFromTheLevelReached)
{
    auto env = makeAmp (0.1, 0.2);
    for (int i = 0; i < 2400; ++i) // half the attack
        env.step();
    EXPECT_NEAR (env.level, 0.5, 1e-9);
    env.enterRelease();
    env.step();
    EXPECT_LT (env.level, 0.5);
    EXPECT_GT (env.level, 0.49);
    EXPECT_NEAR (1 + stepsUntil (env, AmpEnvelope::idle, 100000), 0.2 * rate, 1);

    // A release that starts at or below the floor ends on the next sample.
    auto quiet = makeAmp (0.1, 5.0);
    quiet.level = minus90dB;
    quiet.enterRelease();
    EXPECT_TRUE (quiet.step());
    EXPECT_EQ (quiet.stage, AmpEnvelope::idle);
}

TEST (FilterEnvelope, StepsThroughAttackAndDecay)
{
    struct Case
    {
        double attack, decay;
        int riseSamples, fallSamples; // rise -1: starts falling from 1
    };
    const Case cases[] = {
        { 0.0, 2.0, -1, 96000 },
        { 0.1, 0.5, 4800, 24000 },
        { 0.0, 0.0, -1, 480 },  // shortest decay is 10 ms
        { 0.0, -3.0, -1, 480 }, // negative decay too
        { -1.0, 0.1, -1, 4800 } // negative attack is no attack
    };
    for (const auto& c : cases)
    {
        FilterEnvelope env;
        env.setSampleRate (rate);
        env.setAttack (c.attack);
        env.setDecay (c.decay);
        env.start();
        int n = 0;
        if (c.riseSamples < 0)
        {
            EXPECT_EQ (env.value, 1.0);
            EXPECT_FALSE (env.rising);
        }
        else
        {
            EXPECT_EQ (env.value, 0.0);
            while (env.rising && n < 1000000)
            {
                env.step();
                ++n;
            }
            EXPECT_NEAR (n, c.riseSamples, 1) << c.attack;
            EXPECT_EQ (env.value, 1.0);
            n = 0;
        }
        while (env.value > 0.0 && n < 1000000)
        {
            env.step();
            ++n;
        }
        EXPECT_NEAR (n, c.fallSamples, 1) << c.attack << " " << c.decay;
    }
}

TEST (FilterEnvelope, IgnoresNonFiniteTimes)
{
    FilterEnvelope env;
    env.setAttack (0.2);
    env.setDecay (1.0);
    env.setAttack (std::numeric_limits<double>::quiet_NaN());
    env.setDecay (std::numeric_limits<double>::infinity());
    EXPECT_EQ (env.attackTime, 0.2);
    EXPECT_EQ (env.decayTime, 1.0);
    EXPECT_DOUBLE_EQ (env.decayStep, 1.0 / 48000.0);
}

// The run against the sums taken one at a time, compared bit for bit, every value and every eighth.
void expectSameAsOneByOne (double start, double step, int count)
{
    auto bitsOf = [] (double v) {
        uint64_t b;
        std::memcpy (&b, &v, sizeof b);
        return b;
    };
    for (const int stride : { 1, 8 })
    {
        double run[64];
        const double last = tovra::runOfSums (start, step, count, stride, run);
        double x = start;
        for (int k = 0; k < count; ++k)
        {
            if (k % stride == 0)
            {
                ASSERT_EQ (bitsOf (run[k / stride]), bitsOf (x))
                    << "start " << start << " step " << step << " count " << count << " stride " << stride << " at " << k;
            }
            x = x + step;
        }
        ASSERT_EQ (bitsOf (last), bitsOf (x)) << "start " << start << " step " << step << " count " << count;
    }
}

TEST (RunOfSums, EqualsAddingOneStepAtATime)
{
    constexpr double u = 0x1p-52; // the grid in [1, 2)
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double start, step;
        int count;
    };
    const Case cases[] = {
        { 0.0, 1.0 / 14400.0, 64 },                   // an attack from silence, through binades
        { 0.75, 1.0 / 14400.0, 64 },                  // inside [0.5, 1)
        { 0.999, 1.0 / 14400.0, 64 },                 // into the next binade
        { 1.0, -1.0 / 96000.0, 64 },                  // a fall from 1: the first step leaves its binade
        { 0.6, -1.0 / 96000.0, 64 },                  //
        { 0.5 + 20.0 / 96000.0, -1.0 / 96000.0, 64 }, // out of the binade below
        { 1.5, 5.5 * u, 64 },                         // ties, odd move: from an even and an odd grid point
        { 1.5 + u, 5.5 * u, 64 },                     //
        { 1.5, 6.5 * u, 64 },                         // ties, even move
        { 1.5 + u, 6.5 * u, 64 },                     //
        { 1.5 + u, -5.5 * u, 64 },                    //
        { 1.5 + u, -6.5 * u, 64 },                    //
        { 1.0 - 0.5 * u, 5.5 * u, 64 },               // ties from an odd grid point reached from below
        { 1.0 - 0.5 * u, 6.5 * u, 64 },               //
        { 1.5 + u, 0.5 * u, 64 },                     // half a grid step: one move, then none
        { 1.5, 0.25 * u, 64 },                        // too small to move at all
        { 1.0, 0.0, 64 },                             //
        { 1.5, 1e-3, 3 },                             // too short for a run
        { 1.5, 1e-3, 4 },                             //
        { 1.5, 1e-3, 5 },                             //
        { 1.999, 0.25, 64 },                          // steps as big as the binade
        { 1e-310, 1e-312, 64 },                       // subnormal
        { -0.75, 1e-5, 64 },                          // negative values
        { nan, 1e-5, 64 },                            //
        { 0.5, nan, 64 },                             //
        { std::numeric_limits<double>::infinity(), -1.0, 64 },
    };
    for (const auto& c : cases)
        expectSameAsOneByOne (c.start, c.step, c.count);

    // Envelope-like runs: any start, steps of one over 1 ms to 20 s at 48 kHz, either way.
    std::mt19937_64 random (42);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    for (int i = 0; i < 20000; ++i)
    {
        const double seconds = 0.001 * std::pow (20000.0, unit (random));
        const double step = (i % 2 == 0 ? 1.0 : -1.0) / (seconds * rate);
        expectSameAsOneByOne (unit (random), step, 1 + (int) (unit (random) * 64.0) % 64);
    }
}

TEST (VoiceFilter, SlopeSetsTheAttenuationAnOctaveAboveTheCutoff)
{
    // Two poles: 12 dB per octave, four poles 24 dB; the passband stays flat.
    EXPECT_NEAR (filterGainDb (1000.0, 0.0, 0.0f, 2000.0), -12.3, 1.0);
    EXPECT_NEAR (filterGainDb (1000.0, 0.0, 1.0f, 2000.0), -24.6, 1.5);
    EXPECT_NEAR (filterGainDb (1000.0, 0.0, 0.0f, 1000.0), -3.0, 0.3);
    EXPECT_NEAR (filterGainDb (1000.0, 0.0, 1.0f, 100.0), 0.0, 0.1);
    EXPECT_NEAR (filterGainDb (4000.0, 0.0, 0.0f, 8000.0), -12.3, 1.5);
    // Half way between the slopes lies between them.
    const double half = filterGainDb (1000.0, 0.0, 0.5f, 2000.0);
    EXPECT_LT (half, -13.0);
    EXPECT_GT (half, -24.0);
}

TEST (VoiceFilter, ResonanceIsClampedAndPeaksAtTheCutoff)
{
    const double peak = filterGainDb (1000.0, 0.75, 0.0f, 1000.0);
    EXPECT_NEAR (peak, 20.0 * std::log10 (1.0 / 0.35), 0.5);
    EXPECT_DOUBLE_EQ (filterGainDb (1000.0, 5.0, 0.0f, 1000.0), peak);
    EXPECT_DOUBLE_EQ (filterGainDb (1000.0, -1.0, 0.0f, 1000.0), filterGainDb (1000.0, 0.0, 0.0f, 1000.0));
    EXPECT_DOUBLE_EQ (filterGainDb (1000.0, std::numeric_limits<double>::quiet_NaN(), 0.0f, 1000.0),
                      filterGainDb (1000.0, 0.0, 0.0f, 1000.0));
}

TEST (VoiceFilter, CutoffIsClampedToTheUsableRange)
{
    struct Case
    {
        double request, stored;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (auto c : { Case { 0.0, 20.0 }, Case { -5.0, 20.0 }, Case { inf, 20.0 },
                    Case { std::numeric_limits<double>::quiet_NaN(), 20.0 }, Case { 1.0e6, 0.45 * rate },
                    Case { 21600.0, 21600.0 }, Case { 440.0, 440.0 } })
    {
        VoiceFilter f;
        f.prepare (rate);
        f.setCoefficients (c.request, 0.0);
        EXPECT_EQ (f.cutoff, c.stored) << c.request;
        EXPECT_TRUE (std::isfinite (f.stage1.a1) && std::isfinite (f.stage1.a3)) << c.request;
    }
    VoiceFilter unprepared;
    unprepared.prepare (0.0);
    EXPECT_EQ (unprepared.sampleRate, 48000.0);
}

TEST (Saturator, SilenceInGivesSilenceOut)
{
    Saturator s;
    s.reset (rate);
    std::vector<float> left (512, 0.0f), right (512, 0.0f), drive (512, 16.0f), mix (512, 1.0f);
    s.process (left.data(), right.data(), 512, drive.data(), mix.data());
    for (size_t i = 0; i < 512; ++i)
        ASSERT_TRUE (left[i] == 0.0f && right[i] == 0.0f) << i;
}

TEST (Saturator, MakeUpGainStaysBetweenOneAndTheDrive)
{
    struct Case
    {
        float amplitude, drive;
    };
    for (auto c : { Case { 1.0f, 16.0f }, Case { 100.0f, 2.0f }, Case { 0.001f, 8.0f }, Case { 0.5f, 1.0f } })
    {
        Saturator s;
        s.reset (rate);
        constexpr int length = 24000;
        std::vector<float> left (length), right (length), drive (length, c.drive), mix (length, 1.0f);
        std::vector<float> shaped (length);
        for (size_t i = 0; i < length; ++i)
        {
            left[i] = right[i] = c.amplitude * (float) std::sin (2.0 * pi * 220.0 * i / rate);
            shaped[i] = (float) (std::tanh (c.drive * left[i]) / c.drive);
        }
        const double dryRms = rms (left, length / 2);
        s.process (left.data(), right.data(), length, drive.data(), mix.data());
        // Within [1, drive] times the plain shaped level, and never above the dry level.
        const double out = rms (left, length / 2);
        const double plain = rms (shaped, length / 2);
        EXPECT_GE (out, plain * 0.99) << c.amplitude << " " << c.drive;
        EXPECT_LE (out, plain * c.drive * 1.01) << c.amplitude << " " << c.drive;
        EXPECT_LE (out, dryRms * 1.05) << c.amplitude << " " << c.drive;
        for (float v : left)
            ASSERT_LE (std::abs (v), 1.0f + 1e-5f);
    }
}

TEST (Saturator, ConstantInputAndMixOffStayFinite)
{
    Saturator s;
    s.reset (rate);
    std::vector<float> left (256, 0.5f), right (256, -0.5f), drive (256, 4.0f), mix (256, 0.0f);
    s.process (left.data(), right.data(), 256, drive.data(), mix.data());
    EXPECT_EQ (left[255], 0.5f); // mix 0 leaves the audio alone
    std::fill (mix.begin(), mix.end(), 1.0f);
    s.process (left.data(), right.data(), 256, drive.data(), mix.data());
    // Equal successive driven inputs: the tanh midpoint, no division by a tiny difference.
    for (size_t i = 0; i < 256; ++i)
    {
        ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << i;
        ASSERT_NEAR (left[i], -right[i], 1e-6f);
    }
    // The shaped level is tanh(2) / 4 of the dry one, well within the drive: the make-up restores it.
    EXPECT_NEAR (left[255], 0.5f, 1e-4f);
}

/*
 * Checks prepareZone from the outside. It checks the order of input validation and the error text
 * for each rejection, and the geometry of the six octave levels. It also checks that level 0 bakes
 * the crossfade and repeats the loop, that non-finite samples become silence, the 1024-bucket
 * min/max peaks, how closely the halved levels match level 0, and the stop flag. failureOf turns
 * each call into either its error text or "ok", so most validation cases can sit in one table.
 * Each test prepares its own zone, and nothing is shared between tests.
 */
#include "engine/sampling/Zone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

using namespace tovra;

namespace
{
using tovra::LoopPoints;
using tovra::PatchValues;

constexpr double pi = 3.14159265358979323846;

// Adds the channel index to the phase in radians, so the channels of one buffer differ. For
// example, cyclesPerFrame 0.01 gives 100 frames per cycle on every channel.
juce::AudioBuffer<float> sine (int channels, int frames, double cyclesPerFrame, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, amplitude * static_cast<float> (std::sin (2.0 * pi * cyclesPerFrame * i + c)));
    return audio;
}

// No stop flag is passed. A null zone yields the error text, and anything else yields "ok", so one
// EXPECT_EQ covers both outcomes.
std::string failureOf (const juce::AudioBuffer<float>& audio, double rate, LoopPoints loop, PatchValues values = {})
{
    juce::String error;
    const auto zone = tovra::prepareZone ("z", values, audio, rate, loop, &error, nullptr);
    return zone == nullptr ? error.toStdString() : std::string ("ok");
}

TEST (Zone, EmptyZoneHasTheInitialValues)
{
    const tovra::Zone zone;
    EXPECT_FALSE (zone.hasAudio());
    EXPECT_EQ (zone.values.rootNote, 60);
    EXPECT_EQ (zone.gain, 1.0f);
    EXPECT_EQ (zone.slot, -1);
    EXPECT_EQ (zone.layer, 0);
    EXPECT_EQ (zone.kernelCache.sampleRate, 0.0);
    EXPECT_TRUE (zone.peaks.empty());
    // A zone without audio is expected to give an increment of 0 for any note.
    EXPECT_EQ (zone.playbackIncrement (60, 48000.0), 0.0);
}

TEST (Zone, ValidationInOrderWithItsTexts)
{
    // The buffer has 1000 frames, so a loop end of 1000 fits and 1001 does not. The crossfade may
    // equal the loop start or the loop length but not exceed either, the start must not be
    // negative, the end must be past the start, and the rate must be finite and within 1000 to
    // 768000.
    const auto mono = sine (1, 1000, 0.01);
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // Every loop rejection shares this one text, so the table rows cannot tell which loop rule
    // failed, only that the loop was rejected.
    const char* loopText = "the loop doesn't fit the audio";

    // clang-format off
    const struct { const juce::AudioBuffer<float>* audio; double rate; LoopPoints loop; PatchValues values; const char* result; } cases[] = {
        { &mono, 48000.0, { 100, 1000, 100 }, {}, "ok" },                 // ends exactly at the last frame
        { &mono, 48000.0, { 100, 1001, 0 }, {}, loopText },               // one frame past it
        { &mono, 48000.0, { 300, 900, 300 }, {}, "ok" },                  // crossfade equal to the loop start
        { &mono, 48000.0, { 300, 900, 301 }, {}, loopText },
        { &mono, 48000.0, { 500, 600, 101 }, {}, loopText },              // crossfade longer than the loop
        { &mono, 48000.0, { 500, 600, 100 }, {}, "ok" },
        { &mono, 48000.0, { -1, 600, 0 }, {}, loopText },
        { &mono, 48000.0, { 600, 600, 0 }, {}, loopText },
        { &mono, 48000.0, { 0, 1, 0 }, {}, "ok" },
        { &mono, 48000.0, { 0, 1, -1 }, {}, loopText },
        { &mono, 999.0, { 0, 10, 0 }, {}, "the audio's sample rate isn't usable" },
        { &mono, 768001.0, { 0, 10, 0 }, {}, "the audio's sample rate isn't usable" },
        { &mono, nan, { 0, 10, 0 }, {}, "the audio's sample rate isn't usable" },
        { &mono, 1000.0, { 0, 10, 0 }, {}, "ok" },
        { &mono, 768000.0, { 0, 10, 0 }, {}, "ok" },
        // Values are checked before anything else, then the channels, then the rate, then the loop.
        { &mono, nan, { 0, 0, 5 }, { 60, 1300.0, 0.0 }, "patch.json values are out of range" },
        { &mono, nan, { 0, 0, 5 }, {}, "the audio's sample rate isn't usable" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.loop.start << ".." << c.loop.end << " x" << c.loop.crossfade << " @" << c.rate);
        EXPECT_EQ (failureOf (*c.audio, c.rate, c.loop, c.values), c.result);
    }

    // The rate here is NaN, yet the channel text is expected, which shows that the channel count
    // is checked before the rate. A buffer with no channels is rejected by the same rule.
    EXPECT_EQ (failureOf (juce::AudioBuffer<float> (3, 100), nan, { 0, 0, 0 }), "the audio must be mono or stereo");
    EXPECT_EQ (failureOf (juce::AudioBuffer<float>(), 48000.0, { 0, 1, 0 }), "the audio must be mono or stereo");

    // Too long: a buffer that only claims its length (nothing is read before the check).
    float one = 0.0f;
    float* channels[] = { &one };
    // The buffer points at a single float but reports 536870912 frames. Any read past frame 0
    // would leave `one`, so this only works while the length is checked before samples are
    // touched.
    const juce::AudioBuffer<float> huge (channels, 1, 536870912);
    EXPECT_EQ (failureOf (huge, 48000.0, { 0, 1, 0 }), "the audio file is too long");
}

TEST (Zone, LevelGeometryForAnOddLoop)
{
    // An odd loop length of 1001 does not halve evenly, so every level from 1 upward carries a
    // fractional loop part.
    const LoopPoints loop { 1000, 2001, 100 }; // L = 1001
    juce::String error;
    // The -6.0 value is expected to become a linear gain of 10^(-6/20), about 0.501.
    const auto zone = tovra::prepareZone ("odd", { 60, 0.0, -6.0 }, sine (2, 2500, 0.003), 44100.0, loop, &error, nullptr);
    ASSERT_NE (zone, nullptr) << error;

    EXPECT_EQ (zone->channels, 2);
    EXPECT_EQ (zone->frames, 2500);
    EXPECT_FLOAT_EQ (zone->gain, static_cast<float> (std::pow (10.0, -6.0 / 20.0)));

    // Each pad is half the one above minus 128, for example 9472 / 2 - 128 = 4608, and this holds
    // down to 352 / 2 - 128 = 48.
    const int pads[] = { 9472, 4608, 2176, 960, 352, 48 };
    const juce::int64 E = 2001, L = 1001;
    juce::int64 len[6];
    // E + 8993 = 10994. So len[5] = (10994 + 31) / 32 + 48 = 344 + 48 = 392, a ceiling division
    // plus 48 frames of margin.
    len[5] = (E + 8993 + 31) / 32 + 48;
    for (int k = 4; k >= 1; --k)
        len[k] = std::max ((E + 8993 + (1 << k) - 1) / (1 << k) + 48, 2 * len[k + 1] + 256);
    len[0] = std::max (E + 9041, 2 * len[1] + 256);

    for (int k = 0; k < 6; ++k)
    {
        SCOPED_TRACE (k);
        const auto& level = zone->levels[k];
        EXPECT_EQ (level.pad, pads[k]);
        EXPECT_EQ (level.samples.getNumChannels(), 2);
        EXPECT_EQ (level.samples.getNumSamples(), pads[k] + len[k]);
        // The wrap limit halves exactly at each level, from 10994 at level 0 to 343.5625 at level
        // 5.
        EXPECT_DOUBLE_EQ (level.wrapLimit, (E + 8993) / std::pow (2.0, k));
        EXPECT_EQ (level.loopWhole, L >> k);
        // The loop length splits into whole frames and a remainder over 2^k. For example, 1001 at
        // level 5 is 31 whole frames plus 9/32.
        EXPECT_DOUBLE_EQ (level.loopFraction, (L % (1 << k)) / std::pow (2.0, k));
        EXPECT_DOUBLE_EQ (level.loopWhole + level.loopFraction, L / std::pow (2.0, k)); // the loop stays exact
        // Every level reaches 48 frames past its wrap limit, and its filter never left the level above.
        EXPECT_GE (level.samples.getNumSamples() - level.pad, std::ceil (level.wrapLimit) + 48);
        if (k > 0)
        {
            // The level above must hold at least 2·len[k] + 254 frames past its pad, so that the
            // filter producing level k never read beyond it.
            EXPECT_GE (zone->levels[k - 1].samples.getNumSamples() - pads[k - 1], 2 * len[k] + 254);
        }
    }

    EXPECT_DOUBLE_EQ (zone->levels[1].loopFraction, 0.5);
    EXPECT_DOUBLE_EQ (zone->levels[5].loopFraction, 9.0 / 32.0);
}

TEST (Zone, LevelZeroBakesTheCrossfadeAndRepeatsTheLoop)
{
    const int frames = 4000;
    juce::AudioBuffer<float> audio (1, frames);
    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, static_cast<float> (i)); // a ramp shows where every value came from

    // Both a hard loop and a 400-frame crossfade are run through the same checks.
    for (const LoopPoints loop : { LoopPoints { 1000, 3000, 0 }, LoopPoints { 1000, 3000, 400 } })
    {
        SCOPED_TRACE (loop.crossfade);
        juce::String error;
        const auto zone = tovra::prepareZone ("ramp", {}, audio, 48000.0, loop, &error, nullptr);
        ASSERT_NE (zone, nullptr) << error;

        const auto* level = zone->levels[0].samples.getReadPointer (0);
        // The level-0 samples start after a pad of 9472 frames, which the next loop expects to be
        // zeros.
        const auto* out = level + 9472;
        const auto X = loop.crossfade, S = loop.start, E = loop.end, L = E - S;

        for (int i = 0; i < 9472; ++i)
            ASSERT_EQ (level[i], 0.0f);
        for (juce::int64 i = 0; i < E - X; ++i)
            ASSERT_EQ (out[i], static_cast<float> (i));
        for (juce::int64 i = 0; i < X; ++i)
        {
            const double angle = i * (pi / 2.0) / X;
            // Equal-power blend: the frame X before the loop start rises by sin while the frame
            // being replaced falls by cos. With X = 400 and i = 200, the angle is π/4, so both
            // weights are about 0.707, applied to 800 and 2800.
            ASSERT_NEAR (out[E - X + i], std::sin (angle) * (S - X + i) + std::cos (angle) * (E - X + i), 1e-3);
        }
        // From the loop end to the buffer's end, every frame repeats the one a loop length
        // earlier, so playback can run past E without wrapping.
        for (juce::int64 k = E; k < zone->levels[0].samples.getNumSamples() - 9472; ++k)
            ASSERT_EQ (out[k], out[k - L]);

        // A hard loop continues at the loop start; the file after the loop end is never used.
        if (X == 0)
        {
            EXPECT_EQ (out[E], static_cast<float> (S));
        }
    }
}

TEST (Zone, NonFiniteSamplesBecomeSilence)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    juce::AudioBuffer<float> audio (1, 10);
    const float values[] = { 0.5f, nan, -inf, 0.25f, inf, -0.75f, nan, 0.1f, 0.2f, 0.3f };
    for (int i = 0; i < 10; ++i)
        audio.setSample (0, i, values[i]);

    juce::String error;
    // The loop is 4..10 with a crossfade of 3, which fits because 3 ≤ 4 and 3 ≤ 6.
    const auto zone = tovra::prepareZone ("nan", {}, audio, 48000.0, { 4, 10, 3 }, &error, nullptr);
    ASSERT_NE (zone, nullptr) << error;

    for (int k = 0; k < 6; ++k)
    {
        const auto& level = zone->levels[k].samples;
        for (int i = 0; i < level.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (level.getSample (0, i))) << "level " << k << " index " << i;
    }
    // Frame 1 was NaN and must read as 0. Frame 0 lies before E - X = 7, so it is copied
    // unchanged.
    EXPECT_EQ (zone->levels[0].samples.getSample (0, 9472 + 1), 0.0f);
    EXPECT_EQ (zone->levels[0].samples.getSample (0, 9472 + 0), 0.5f);

    // Ten frames fill all 1024 buckets, each with at least one frame; min and max start at 0.
    ASSERT_EQ (zone->peaks.size(), 2048u);
    for (int b = 0; b < 1024; ++b)
    {
        // With fewer frames than buckets, several buckets share a frame. For example, bucket 103
        // maps to 1030 / 1024 = frame 1.
        const int frame = b * 10 / 1024;
        const float v = std::isfinite (values[frame]) ? values[frame] : 0.0f;
        ASSERT_EQ (zone->peaks[(size_t) (2 * b)], std::min (v, 0.0f)) << b;
        ASSERT_EQ (zone->peaks[(size_t) (2 * b + 1)], std::max (v, 0.0f)) << b;
    }
}

TEST (Zone, PeaksCoverTheWholeSourceOverBothChannels)
{
    juce::AudioBuffer<float> audio (2, 4096);
    audio.clear();
    // 4096 frames over 1024 buckets gives four frames per bucket, so frames 5 and 6 both fall into
    // bucket 1, which is stored at peaks[2] and peaks[3].
    audio.setSample (0, 5, 0.9f);    // bucket 1
    audio.setSample (1, 6, -0.8f);   // bucket 1, other channel
    // Frame 4095 lies far beyond the loop end of 100, yet it still sets the last maximum,
    // peaks[2047], so peaks span the whole file.
    audio.setSample (1, 4095, 0.4f); // last bucket, after the loop end
    juce::String error;
    const auto zone = tovra::prepareZone ("p", {}, audio, 48000.0, { 0, 100, 0 }, &error, nullptr);
    ASSERT_NE (zone, nullptr) << error;

    EXPECT_EQ (zone->peaks[2], -0.8f);
    EXPECT_EQ (zone->peaks[3], 0.9f);
    EXPECT_EQ (zone->peaks[2047], 0.4f);
    EXPECT_EQ (zone->peaks[0], 0.0f);
}

TEST (Zone, OctaveLevelsHoldTheSameAudioAtHalfTheRate)
{
    // A slow sine passes every halving filter: level k at pad_k + j equals level 0 at 2^k j.
    const double cyclesPerFrame = 0.002;
    // 0.002 cycles per frame is 500 frames per cycle, low enough to pass every halving filter
    // almost unchanged.
    const auto audio = sine (1, 60000, cyclesPerFrame);
    juce::String error;
    const auto zone = tovra::prepareZone ("s", {}, audio, 48000.0, { 20000, 50000, 0 }, &error, nullptr);
    ASSERT_NE (zone, nullptr) << error;

    const auto& base = zone->levels[0];
    for (int k = 1; k < 6; ++k)
    {
        const auto& level = zone->levels[k];
        double worst = 0.0;
        // The comparison stays between frames 2000 and 45000 of level 0, well inside the 50000
        // loop end, and samples every seventh frame.
        for (int j = 2000 >> k; j < (45000 >> k); j += 7)
        {
            const float expected = base.samples.getSample (0, base.pad + (j << k));
            worst = std::max (worst, (double) std::abs (level.samples.getSample (0, level.pad + j) - expected));
        }
        EXPECT_LT (worst, 1e-4) << "level " << k;
    }

    // Unit gain at 0 Hz.
    std::vector<float> ones (511, 1.0f);
    // 511 ones through the decimator give the sum of its coefficients, which must be 1 for unit
    // gain at 0 Hz.
    EXPECT_NEAR (tovra::symmetricFir511 (ones.data(), tovra::decimatorCoefficients()), 1.0f, 1e-6);
}

TEST (Zone, StopFlagEndsPreparation)
{
    // The flag is already set before preparation begins, so the call must return null with
    // "stopped". The same call succeeds once the flag is cleared.
    std::atomic<bool> stop { true };
    juce::String error;
    EXPECT_EQ (tovra::prepareZone ("s", {}, sine (1, 1000, 0.01), 48000.0, { 0, 1000, 0 }, &error, &stop), nullptr);
    EXPECT_EQ (error, "stopped");

    stop = false;
    EXPECT_NE (tovra::prepareZone ("s", {}, sine (1, 1000, 0.01), 48000.0, { 0, 1000, 0 }, &error, &stop), nullptr);
}
} // namespace

#include "engine/sampling/SampleReader.h"

#include "support/Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tovra;

namespace
{
using tovra::LoopPoints;
using tovra::SampleReader;
using tovra::Zone;

constexpr double pi = 3.14159265358979323846;
constexpr double outputRate = 48000.0;

struct Partial
{
    double cyclesPerFrame;
    float amplitude;
};

std::unique_ptr<Zone> makeZone (double fileRate, int frames, LoopPoints loop, std::vector<Partial> partials,
                                tovra::PatchValues values = {}, int channels = 1)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            double v = 0.0;
            for (const auto& p : partials)
                v += p.amplitude * std::sin (2.0 * pi * p.cyclesPerFrame * i + 0.7 * c);
            audio.setSample (c, i, static_cast<float> (v));
        }

    juce::String error;
    auto zone = tovra::prepareZone ("test", values, audio, fileRate, loop, &error, nullptr);
    EXPECT_NE (zone, nullptr) << error;
    if (zone != nullptr)
        tovra::rebuildKernelCache (*zone, outputRate);
    return zone;
}

std::vector<float> renderMono (SampleReader& reader, int frames)
{
    std::vector<float> left ((size_t) frames), right ((size_t) frames);
    reader.render (left.data(), right.data(), frames);
    return left;
}

TEST (SampleReader, StartChoosesLevelKernelAndFade)
{
    const tovra::PatchValues values { 60, 0.0, -6.0 };
    const float zoneGain = static_cast<float> (std::pow (10.0, -6.0 / 20.0));

    // clang-format off
    const struct { double fileRate; double note; bool starts; int level; double increment; int taps; double phases; double fade; } cases[] = {
        { 48000.0, 60, true, 0, 1.0, 32, 256, 1.0 },             // file speed: shared table
        { 48000.0, 48, true, 0, 0.5, 32, 256, 1.0 },             // pitched down: shared table
        { 48004.8, 60, true, 0, 1.0001, 36, 512, 1.0 },          // just above 1: cached 36 taps
        { 48000.0, 72, true, 0, 2.0, 64, 512, 1.0 },             // exactly 2 stays at level 0
        { 48000.0, 84, true, 1, 2.0, 64, 512, 1.0 },             // 4 plays level 1 at 2
        { 768000.0, 90, true, 5, 90.50966799187809 / 32, 64, 512, 1.0 }, // above 64: level 5 above 2
        { 768000.0, 110, true, 5, 8.0, 64, 512, (1 + std::cos (pi * 2 / 12)) / 2 }, // above 256: clamped
        { 48000.0, 108, true, 3, 2.0, 64, 512, 1.0 },             // 48 semitones: no fade yet
        { 48000.0, 114, true, 4, std::sqrt (2.0), 48, 512, 0.5 },   // 54 semitones: half level
        { 48000.0, 120, false, 0, 0.0, 0, 0, 0.0 },               // 60 semitones up: silent
        { 48000.0, 0, false, 0, 0.0, 0, 0, 0.0 },                 // and down
    };
    // clang-format on

    const auto zone = makeZone (48000.0, 2000, { 100, 1900, 50 }, { { 0.01, 0.5f } }, values);
    ASSERT_NE (zone, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.fileRate << " note " << c.note);
        auto z = *zone;
        z.fileRate = c.fileRate;
        tovra::rebuildKernelCache (z, outputRate);

        SampleReader reader;
        ASSERT_EQ (reader.start (&z, c.note, outputRate, 0), c.starts);
        ASSERT_EQ (reader.isActive(), c.starts);
        if (! c.starts)
            continue;

        EXPECT_EQ (reader.level, c.level);
        EXPECT_NEAR (reader.increment, c.increment, 1e-9);
        EXPECT_NEAR (reader.levelFade, c.fade, 1e-6);
        if (c.taps != 0)
        {
            EXPECT_EQ (reader.taps, c.taps);
            EXPECT_EQ (reader.phases, c.phases);
            EXPECT_FALSE (reader.perFrame);
        }
        const double ratio = std::min (std::max (reader.increment, 1.0), 2.0);
        EXPECT_EQ (reader.bandwidthRatio, ratio);
        EXPECT_NEAR (reader.gain, zoneGain * c.fade / ratio, 1e-6);
        EXPECT_EQ (reader.dataRight, nullptr);
    }

    // Fine tune counts toward the distance: 59 semitones plus 100 cents is silent.
    auto tuned = *zone;
    tuned.values.fineTuneCents = 100.0;
    SampleReader reader;
    EXPECT_FALSE (reader.start (&tuned, 119, outputRate, 0));
    EXPECT_FALSE (reader.start (nullptr, 60, outputRate, 0));
    EXPECT_FALSE (reader.start (zone.get(), 60, 0.0, 0));
    const Zone empty;
    EXPECT_FALSE (reader.start (&empty, 60, outputRate, 0));
}

TEST (SampleReader, StartFrameIsClampedToTheLoopStart)
{
    const auto zone = makeZone (48000.0, 3000, { 1001, 2900, 0 }, { { 0.01, 0.5f } });
    ASSERT_NE (zone, nullptr);
    SampleReader reader;

    // clang-format off
    const struct { juce::int64 startFrame; double note; int position; double fraction; } cases[] = {
        { 500, 60, 500, 0.0 }, { 5000, 60, 1001, 0.0 }, { -7, 60, 0, 0.0 }, { 5000, 84, 500, 0.5 },
    };
    // clang-format on
    for (const auto& c : cases)
    {
        ASSERT_TRUE (reader.start (zone.get(), c.note, outputRate, c.startFrame));
        EXPECT_EQ (reader.position, c.position) << c.startFrame;
        EXPECT_EQ (reader.fraction, c.fraction) << c.startFrame;
    }
}

TEST (SampleReader, PerFrameKernelsSoundLikeTheCachedTables)
{
    // Stereo, pitched up by a fifth: the cache is used at 48 kHz; built for another rate it is not.
    auto zone = makeZone (48000.0, 20000, { 2000, 19000, 500 }, { { 0.013, 0.5f }, { 0.2, 0.2f } }, {}, 2);
    ASSERT_NE (zone, nullptr);

    SampleReader cached, perFrame;
    ASSERT_TRUE (cached.start (zone.get(), 67, outputRate, 1500));
    ASSERT_FALSE (cached.perFrame);

    auto otherRate = *zone;
    tovra::rebuildKernelCache (otherRate, 44100.0);
    ASSERT_TRUE (perFrame.start (&otherRate, 67, outputRate, 1500));
    ASSERT_TRUE (perFrame.perFrame);
    EXPECT_EQ (perFrame.taps, cached.taps);
    EXPECT_NE (perFrame.dataRight, nullptr);

    std::vector<float> l1 (4000), r1 (4000), l2 (4000), r2 (4000);
    cached.render (l1.data(), r1.data(), 4000);
    perFrame.render (l2.data(), r2.data(), 4000);

    double worst = 0.0, level = 0.0;
    for (size_t i = 0; i < 4000; ++i)
    {
        worst = std::max ({ worst, (double) std::abs (l1[i] - l2[i]), (double) std::abs (r1[i] - r2[i]) });
        level = std::max (level, (double) std::abs (l1[i]));
    }
    EXPECT_GT (level, 0.3);
    EXPECT_LT (worst, 1e-4);
    EXPECT_NE (l1, r1); // the channels stay apart
}

TEST (SampleReader, AdvancingFollowsRendering)
{
    const auto zone = makeZone (44100.0, 3000, { 1000, 2001, 100 }, { { 0.01, 0.5f } });
    ASSERT_NE (zone, nullptr);

    for (double note : { 55.0, 60.0, 67.3, 90.0, 104.0 })
    {
        SampleReader a, b;
        ASSERT_TRUE (a.start (zone.get(), note, outputRate, 900));
        b = a;
        std::vector<float> scratch (3000);
        a.render (scratch.data(), nullptr, 3000);
        b.advance (3000);
        EXPECT_EQ (a.position, b.position) << note;
        EXPECT_EQ (a.fraction, b.fraction) << note;
        EXPECT_LT (a.position + a.fraction, a.wrapLimit);
    }
}

// A zone of a known sine plus a high partial, read at several notes: the pitch is right and
// nothing else a listener at 48 kHz would hear comes out.
TEST (SampleReader, PitchIsExactAndAliasesStayBelowTheKernelStopBand)
{
    constexpr double toneHz = 500.0; // 96 frames per cycle at 48 kHz
    constexpr double highHz = 17000.0;
    constexpr int size = 16384;
    constexpr int settle = 1024;
    // Both kernels' windows give at least 95 dB of stop band (Kaiser beta 9.6 and 10.06); linear
    // interpolation between 256 or 512 phases and single-precision sums cost a few dB more.
    constexpr double floorDb = 90.0;

    const auto zone = makeZone (48000.0, 200000, { 9600, 9600 + 96 * 1900, 0 },
                                { { toneHz / 48000.0, 0.4f }, { highHz / 48000.0, 0.4f } });
    ASSERT_NE (zone, nullptr);

    for (int semitones : { -12, 0, 7, 12, 24, 40 })
    {
        SCOPED_TRACE (semitones);
        SampleReader reader;
        ASSERT_TRUE (reader.start (zone.get(), 60 + semitones, outputRate, 0));
        const auto out = renderMono (reader, settle + size);

        const double ratio = std::pow (2.0, semitones / 12.0);
        const double expected = toneHz * ratio;
        const double measured = testsupport::refineToneHz (out.data() + settle, size, outputRate, expected);
        EXPECT_LT (std::abs (1200.0 * std::log2 (measured / expected)), 1.0) << measured << " Hz";

        // The high partial is wanted while it stays below the output's half rate; above it, it
        // must vanish and its alias, wherever it folds to, counts as a spur.
        std::vector<double> wanted;
        if (highHz * ratio < 0.5 * outputRate)
            wanted.push_back (highHz * ratio);

        const double sfdr = testsupport::spuriousFreeRangeDb (out.data() + settle, size, outputRate, expected, 20000.0, wanted);
        std::printf ("    %+3d semitones: level %d, increment %.4f, %d taps, SFDR %.1f dB\n", semitones, reader.level,
                     reader.increment, reader.taps, sfdr);
        EXPECT_GT (sfdr, floorDb);
    }
}

// The residual after fitting the expected sinusoid to a rendered stretch.
double fitResidual (const std::vector<float>& y, double radiansPerFrame, double& amplitude)
{
    double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
    for (size_t n = 0; n < y.size(); ++n)
    {
        const double c = std::cos (radiansPerFrame * n), s = std::sin (radiansPerFrame * n);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        yc += y[n] * c;
        ys += y[n] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (yc * ss - ys * cs) / det, b = (ys * cc - yc * cs) / det;
    amplitude = std::hypot (a, b);

    double worst = 0.0;
    for (size_t n = 0; n < y.size(); ++n)
    {
        worst = std::max (worst, std::abs (y[n] - (a * std::cos (radiansPerFrame * n) + b * std::sin (radiansPerFrame * n))));
    }
    return worst;
}

TEST (SampleReader, LoopWrapsWithoutAJumpAtEveryLevel)
{
    // 99 frames per cycle and a loop of 49 cycles (4851 frames, odd): the loop is seamless in the
    // file, so any error in the wrap, its fraction above all, shows as a jump. (No crossfade: its
    // equal-power blend lifts a seamless loop by up to 3 dB.)
    constexpr double fileRate = 96000.0;
    const auto zone = makeZone (fileRate, 30000, { 20000, 24851, 0 }, { { 1.0 / 99.0, 0.5f } });
    ASSERT_NE (zone, nullptr);

    for (int level = 0; level < 6; ++level)
    {
        SCOPED_TRACE (level);
        const double note = level < 5 ? 60 + 12 * level : 60 + 49;
        SampleReader reader;
        ASSERT_TRUE (reader.start (zone.get(), note, outputRate, 20000));
        ASSERT_EQ (reader.level, level);

        const auto out = renderMono (reader, 8192);
        const double radiansPerFrame = 2.0 * pi * zone->playbackIncrement (note, outputRate) / 99.0;
        double amplitude = 0.0;
        const double residual = fitResidual (out, radiansPerFrame, amplitude);
        EXPECT_GT (amplitude, 0.3);
        EXPECT_LT (residual / amplitude, 1e-3) << "wraps: " << 8192 * zone->playbackIncrement (note, outputRate) / 4851;
    }
}
} // namespace

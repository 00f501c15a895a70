// Every fast path against its scalar twin, at every dispatch level this machine has. The twins
// take the same steps in the same order, so the answers must match to the bit; two exceptions add
// in another order, fused: the halving filter's wide forms may differ from the scalar sum by one
// rounding of the float result, and the sample reader's AVX-512 tap sums by less than 2^-20 (about
// -120 dB of full scale; the walk itself stays exact, and below AVX-512 everything does).
#include "engine/Simd.h"
#include "engine/sampling/SampleReader.h"
#include "engine/voice/Saturator.h"
#include "engine/voice/SaturatorKernels.h"
#include "engine/voice/VoiceFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

using namespace tovra;

namespace
{
using tovra::simd::Level;
using tovra::simd::ScopedLevel;

constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;

struct Noise
{
    uint32_t state;
    double next() noexcept // -0.5 .. 0.5
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / 16777216.0 - 0.5;
    }
};

// Tones and a little noise, so that no two neighbouring frames sum alike.
std::unique_ptr<tovra::Zone> makeZone (int channels)
{
    const int frames = 6000;
    juce::AudioBuffer<float> audio (channels, frames);
    Noise noise { 12345u };
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, (float) (0.4 * std::sin (twoPi * 0.011 * i + c) + 0.2 * std::sin (twoPi * 0.37 * i) + 0.05 * noise.next()));
    // An odd loop length: level 1 wraps with half a frame.
    return tovra::prepareZone ("simd", {}, audio, rate, { 200, 4201, 50 }, nullptr, nullptr);
}

// The mono and stereo test zones. Their octave levels are built by the halving filter, which may
// round differently at another level: built at one level, so that every render reads the same data.
struct TestZones
{
    std::unique_ptr<tovra::Zone> mono, stereo;
};

TestZones makeTestZones()
{
    ScopedLevel scope (Level::scalar);
    return { makeZone (1), makeZone (2) };
}

// A test zone read at its root note, where the increment is the ratio of rates; its kernels cached
// for the output rate, or else made per frame.
struct Reading
{
    const tovra::Zone* zone;
    double increment;
    bool cached;
};

tovra::Zone zoneFor (const Reading& r)
{
    auto playing = *r.zone;
    playing.fileRate = rate * r.increment;
    tovra::rebuildKernelCache (playing, r.cached ? rate : 44100.0);
    return playing;
}

// The sample reader's block render over both kernel tables and every kernel length class: the
// shared 32-tap table (increments up to 1), cached tables of 36 to 64 taps (the lengths that are
// not a multiple of 8 take a last step of four), whole-number increments whose coefficients are
// kept, octave level 1, per-frame kernels, mono and stereo, the right channel dropped, loop wraps.
std::vector<double> readerRenders()
{
    struct Case
    {
        int channels;
        double increment;
        bool cached; // kernels cached for the output rate; else made per frame
        bool dropRight;
    };
    // clang-format off
    const Case cases[] = {
        { 1, 1.0, true, false },  { 2, 1.0, true, false },  { 2, 0.75, true, false }, { 1, 0.3, true, false },
        { 2, 1.0001, true, false }, { 1, 1.3, true, false }, { 2, 1.3, true, true },  { 2, 1.5, true, false },
        { 1, 1.7, true, false },  { 2, 2.0, true, false },  { 1, 2.0, true, false },  { 2, 3.1, true, false },
        { 2, 4.0, true, false },  { 1, 4.0, true, true },   { 2, 1.5, false, false }, { 1, 0.75, false, false },
    };
    // clang-format on
    const int blocks[] = { 64, 1, 7, 256, 33 };

    std::vector<double> out;
    const auto zones = makeTestZones();
    EXPECT_TRUE (zones.mono != nullptr && zones.stereo != nullptr);
    if (zones.mono == nullptr || zones.stereo == nullptr)
        return out;
    for (const auto& c : cases)
    {
        auto playing = zoneFor ({ c.channels == 1 ? zones.mono.get() : zones.stereo.get(), c.increment, c.cached });

        tovra::SampleReader reader;
        EXPECT_TRUE (reader.start (&playing, playing.values.rootNote, rate, 333));
        EXPECT_EQ (reader.perFrame, ! c.cached && c.increment > 1.0);

        std::vector<float> left (256), right (256);
        for (size_t n = 0; n < 80; ++n)
        {
            const int count = blocks[n % std::size (blocks)];
            reader.render (left.data(), c.dropRight ? nullptr : right.data(), count);
            for (int i = 0; i < count; ++i)
            {
                out.push_back (left[(size_t) i]);
                if (! c.dropRight)
                    out.push_back (right[(size_t) i]);
            }
        }
        out.push_back (reader.position);
        out.push_back (reader.fraction);
    }
    return out;
}

// Two readers rendered together, over every pairing of a mono and a stereo zone at increments that
// take the moving-fraction path and some that don't (a fraction that stands still, per-frame
// kernels), so that the paired walk meets each kind of partner.
std::vector<double> readerPairRenders()
{
    const auto [mono, stereo] = makeTestZones();
    // clang-format off
    const Reading readings[] = {
        { mono.get(), 0.75, true }, { stereo.get(), 1.3, true },  { mono.get(), 1.7, true },
        { stereo.get(), 2.0, true }, { mono.get(), 1.5, false }, { stereo.get(), 3.1, true },
    };
    // clang-format on
    const int blocks[] = { 64, 1, 7, 33, 20 };

    std::vector<double> out;
    for (const auto& a : readings)
        for (const auto& b : readings)
        {
            auto zoneA = zoneFor (a), zoneB = zoneFor (b);
            tovra::SampleReader readerA, readerB;
            EXPECT_TRUE (readerA.start (&zoneA, zoneA.values.rootNote, rate, 111));
            EXPECT_TRUE (readerB.start (&zoneB, zoneB.values.rootNote, rate, 777));

            std::vector<float> al (64), ar (64), bl (64), br (64);
            for (size_t n = 0; n < 25; ++n)
            {
                const int count = blocks[n % std::size (blocks)];
                tovra::SampleReader::renderPair (readerA, al.data(), ar.data(), readerB, bl.data(), br.data(), count);
                for (int i = 0; i < count; ++i)
                    for (float v : { al[(size_t) i], ar[(size_t) i], bl[(size_t) i], br[(size_t) i] })
                        out.push_back (v);
            }
            for (double v : { (double) readerA.position, readerA.fraction, (double) readerB.position, readerB.fraction })
                out.push_back (v);
        }
    return out;
}

// Readers planned together, as the synthesiser plans its voices' (up to eight per plan, some not
// taking a plan: a whole-number increment, per-frame kernels, an inactive reader), then rendered
// chunk by chunk; loop wraps inside the planned walks. Without AVX nothing is planned: the scalar
// twin is the plain render.
std::vector<double> readerPlannedRenders()
{
    const auto [mono, stereo] = makeTestZones();
    // clang-format off
    const Reading readings[] = {
        { mono.get(), 0.75, true },   { stereo.get(), 1.3, true }, { mono.get(), 1.7, true },  { stereo.get(), 2.0, true },
        { mono.get(), 1.5, false },   { stereo.get(), 3.1, true }, { stereo.get(), 0.61, true }, { mono.get(), 1.0001, true },
        { stereo.get(), 1.93, true },
    };
    // clang-format on
    std::vector<tovra::Zone> zones;
    zones.reserve (std::size (readings));
    std::vector<tovra::SampleReader> readers (std::size (readings));
    for (size_t i = 0; i < std::size (readings); ++i)
    {
        zones.push_back (zoneFor (readings[i]));
        EXPECT_TRUE (readers[i].start (&zones.back(), zones.back().values.rootNote, rate, 97 + 211 * (int) i));
    }
    readers[3].deactivate(); // passed over, and its lane goes to the next one

    const int chunks[] = { 64, 64, 17, 1, 64, 40 };
    std::vector<double> out;
    tovra::WalkPlan plan;
    std::vector<float> left (64), right (64);
    for (size_t c = 0; c < 120; ++c)
    {
        const int count = chunks[c % std::size (chunks)];
        // Two plans: the first eight readers, then the rest.
        for (size_t first = 0; first < readers.size(); first += 8)
        {
            tovra::SampleReader* group[8] {};
            const size_t inGroup = std::min<size_t> (8, readers.size() - first);
            for (size_t i = 0; i < inGroup; ++i)
                group[i] = &readers[first + i];
            tovra::SampleReader::planWalks (group, (int) inGroup, count, plan);
            for (size_t i = 0; i < inGroup; ++i)
            {
                auto& r = readers[first + i];
                if (! r.isActive())
                    continue;
                const bool dropRight = (first + i) % 3 == 2;
                r.render (left.data(), dropRight ? nullptr : right.data(), count);
                for (int n = 0; n < count; ++n)
                {
                    out.push_back (left[(size_t) n]);
                    if (! dropRight)
                        out.push_back (right[(size_t) n]);
                }
                out.push_back (r.position);
                out.push_back (r.fraction);
            }
        }
    }
    return out;
}

// 511-frame windows of noise, tones, an impulse, full-scale square and tiny values, one at a time
// and in runs.
std::vector<double> halvingFilterOutputs()
{
    std::vector<float> signal (8192);
    Noise noise { 99u };
    for (size_t i = 0; i < signal.size(); ++i)
    {
        const double t = (double) i;
        if (i < 2048)
            signal[i] = (float) (2.0 * noise.next());
        else if (i < 4096)
            signal[i] = (float) (0.7 * std::sin (twoPi * 0.013 * t) + 0.3 * std::sin (twoPi * 0.24 * t));
        else if (i < 5120)
            signal[i] = i == 4600 ? 1.0f : 0.0f;
        else if (i < 6144)
            signal[i] = (i / 3) % 2 == 0 ? 1.0f : -1.0f;
        else
            signal[i] = (float) (1e-30 * noise.next());
    }

    std::vector<double> out;
    float one;
    for (size_t start = 0; start + 511 <= signal.size(); start += 3)
    {
        tovra::halvingFilter (signal.data() + start, 1, &one);
        out.push_back (one);
    }

    // Runs as the octave levels are built, each output two frames on from the last, of lengths
    // around the wide forms' steps, from starts of every alignment.
    const int runs[] = { 2, 7, 64, 300, 3 };
    std::vector<float> run (300);
    size_t start = 0;
    for (size_t k = 0;; ++k)
    {
        const int count = runs[k % std::size (runs)];
        if (start + 2 * (size_t) (count - 1) + 511 > signal.size())
            break;
        tovra::halvingFilter (signal.data() + start, count, run.data());
        out.insert (out.end(), run.begin(), run.begin() + count);
        start += 2 * (size_t) count + 1;
    }
    return out;
}

// The drive on loud, quiet, constant (the midpoint's tanh), silent, slowly rising (steps either
// side of the midpoint threshold) and very loud (past the exponent clamp) input, with drive below
// 1, the mix off for whole calls and calls of every length class around the four-value and
// 64-sample steps.
std::vector<double> saturatorOutputs()
{
    const int n = 6000;
    std::vector<float> left ((size_t) n), right ((size_t) n), drive ((size_t) n), mix ((size_t) n);
    Noise noise { 7u };
    for (int i = 0; i < n; ++i)
    {
        const auto k = (size_t) i;
        const double level = i < 1500 ? 3.0 : i < 3000 ? 0.01
                                          : i < 4500   ? 0.8
                                                       : 400.0;
        left[k] = (float) (level * std::sin (0.02 * i));
        right[k] = i >= 3200 && i < 3500 ? 0.25f : (float) (level * noise.next());
        if (i >= 3700 && i < 3800)
            left[k] = right[k] = 0.0f;
        // Driven steps just below and just above the midpoint threshold of 1e-6.
        if (i >= 3800 && i < 3900)
        {
            left[k] = (float) (0.001 + 1.75e-7 * (i - 3800));
            right[k] = (float) (0.001 + 3e-7 * (i - 3800));
        }
        // Held for a while, so that the constant right channel and the small steps stand as given.
        const bool held = (i >= 3100 && i < 3600) || (i >= 3800 && i < 3900);
        drive[k] = held ? 4.0f : (float) (0.5 + 15.0 * (0.5 + 0.5 * std::sin (0.001 * i)));
        mix[k] = i >= 1000 && i < 1300 ? 0.0f : (float) std::min (1.0, i / 2000.0);
    }

    Saturator saturator;
    saturator.reset (rate);
    const int lengths[] = { 64, 1, 3, 4, 37, 100, 256, 65 };
    std::vector<double> out;
    size_t call = 0;
    for (int start = 0; start < n; ++call)
    {
        const int count = std::min (lengths[call % std::size (lengths)], n - start);
        saturator.process (left.data() + start, right.data() + start, count, drive.data() + start, mix.data() + start);
        start += count;
    }
    for (int i = 0; i < n; ++i)
    {
        out.push_back (left[(size_t) i]);
        out.push_back (right[(size_t) i]);
    }
    for (double v : { saturator.previousLeft, saturator.previousRight, saturator.inputPower, saturator.outputPower })
        out.push_back (v);

    // A fresh drive switched on under a small steady input that then stops: the output's power, half
    // a sample behind, ends above the input's, so the make-up gain would fall below 1 but for its floor.
    Saturator fresh;
    fresh.reset (rate);
    const int m = 300;
    std::vector<float> steady ((size_t) m, 0.0f), steadyRight ((size_t) m, 0.0f), four ((size_t) m, 4.0f), on ((size_t) m, 1.0f);
    std::fill (steady.begin(), steady.begin() + 150, 2e-4f);
    std::fill (steadyRight.begin(), steadyRight.begin() + 150, -3e-4f);
    std::fill (on.begin(), on.begin() + 20, 0.0f);
    for (int start = 0; start < m; start += 20)
        fresh.process (steady.data() + start, steadyRight.data() + start, 20, four.data() + start, on.data() + start);
    for (int i = 0; i < m; ++i)
    {
        out.push_back (steady[(size_t) i]);
        out.push_back (steadyRight[(size_t) i]);
    }
    return out;
}

// The drive's log cosh on its own, written once for every register width: each count of pairs
// from 1 to 40, so that every value passes through each group size of the kernels (sixteen, four
// and single pairs), over the values at its edges: zeros of both signs, subnormals, the exponent
// clamp (|v| = 350), the largest doubles, infinities and NaN, and then spread values.
std::vector<double> logCoshOutputs()
{
    const double infinity = std::numeric_limits<double>::infinity();
    std::vector<double> values { 0.0, -0.0, 5e-324, -2.2250738585072014e-308, 1e-300, 1e-8, -3e-7, 0.5, -0.75, 1.0,
                                 3.0, -20.0, 349.9, 350.0, -350.1, 700.0, 1e300, -1.7976931348623157e308, infinity,
                                 -infinity, std::numeric_limits<double>::quiet_NaN() };
    Noise noise { 3u };
    while (values.size() < 80)
        values.push_back (40.0 * noise.next() * std::abs (noise.next()));

    std::vector<double> out;
    alignas (64) double in[80], result[80];
    for (int pairs = 1; pairs <= 40; ++pairs)
    {
        for (size_t i = 0; i < 80; ++i)
            in[i] = values[(i + (size_t) pairs) % values.size()];
        tovra::drive::logCoshPairs (tovra::simd::activeLevel(), in, result, pairs);
        out.insert (out.end(), result, result + 2 * pairs);
    }
    return out;
}

// The voice filter on both channels, per-sample slopes and the slope field, the cutoff and
// resonance moving between calls.
std::vector<double> voiceFilterOutputs()
{
    VoiceFilter filter;
    filter.prepare (rate);
    const int n = 2048;
    std::vector<float> left ((size_t) n), right ((size_t) n), slopes ((size_t) n);
    Noise noise { 5u };
    for (int i = 0; i < n; ++i)
    {
        left[(size_t) i] = (float) (0.8 * std::sin (0.03 * i));
        right[(size_t) i] = (float) noise.next();
        slopes[(size_t) i] = (float) i / (float) n;
    }

    for (int start = 0; start < n; start += 32)
    {
        filter.setCoefficients (60.0 * std::pow (2.0, start / 256.0), (start / 32) % 5 * 0.2);
        filter.slope = 0.25f;
        filter.process (left.data() + start, right.data() + start, 32, start % 64 == 0 ? slopes.data() + start : nullptr);
    }

    std::vector<double> out;
    for (int i = 0; i < n; ++i)
    {
        out.push_back (left[(size_t) i]);
        out.push_back (right[(size_t) i]);
    }
    for (const auto& channel : filter.state)
        out.insert (out.end(), std::begin (channel), std::end (channel));
    return out;
}

// Four filters at once, each with its own cutoffs and resonances moving every eight samples,
// over chunk lengths that end inside a four-sample step, against each filter run on its own.
std::vector<double> voiceFilterFourOutputs()
{
    constexpr int interval = 8;
    VoiceFilter filters[4];
    const int n = 1200;
    std::vector<float> channels[8];
    Noise noise { 11u };
    for (int c = 0; c < 8; ++c)
    {
        channels[c].resize ((size_t) n);
        for (int i = 0; i < n; ++i)
            channels[c][(size_t) i] = (float) (0.6 * std::sin (0.02 * (c + 1) * i) + 0.3 * noise.next());
    }
    std::vector<float> slopes ((size_t) n);
    for (int i = 0; i < n; ++i)
        slopes[(size_t) i] = (float) (0.5 + 0.5 * std::sin (0.005 * i));
    for (auto& f : filters)
        f.prepare (rate);

    const int lengths[] = { 64, 13, 64, 5, 37, 64, 1 };
    VoiceFilter::Coefficients sets[4][8];
    std::vector<double> out;
    for (int start = 0, call = 0; start < n; ++call)
    {
        const int count = std::min (lengths[call % (int) std::size (lengths)], n - start);
        VoiceFilter::Run runs[4];
        for (int v = 0; v < 4; ++v)
        {
            for (int j = 0; j * interval < count; ++j)
                sets[v][j] = filters[v].coefficientsFor (80.0 * std::pow (2.0, 0.3 * v + (start + j * interval) / 150.0),
                                                         0.2 * v + 0.1 * (j % 3));
            runs[v] = { &filters[v], channels[2 * v].data() + start, channels[2 * v + 1].data() + start, sets[v] };
        }
        VoiceFilter::processFour (runs, count, interval, slopes.data() + start);
        start += count;
    }
    for (const auto& c : channels)
        out.insert (out.end(), c.begin(), c.end());
    for (const auto& f : filters)
    {
        for (const auto& channel : f.state)
            out.insert (out.end(), std::begin (channel), std::end (channel));
        for (double v : { f.cutoff, f.stage1.a1, f.stage1.a2, f.stage1.a3, f.stage2.a1 })
            out.push_back (v);
    }
    return out;
}

// The gain and mix scans on every length up to 11 with one odd value at every place, NaN, and
// both zeros; each answer is checked against the plain definition as well.
std::vector<double> scanAnswers()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<double> out;
    for (int count = 0; count <= 11; ++count)
        for (int odd = -1; odd < count; ++odd)
            for (float oddValue : { 0.5f, nan, -0.0f, 1.0f })
                for (float v : { 0.0f, 1.0f })
                {
                    std::vector<float> values ((size_t) count + 1, v);
                    if (odd >= 0)
                        values[(size_t) odd] = oddValue;
                    values[(size_t) count] = 2.0f; // just past the end: must not be read

                    const float* first = values.data();
                    const bool equal = tovra::simd::allEqual (first, count, v);
                    const bool above = tovra::simd::anyAbove (first, count, v);
                    EXPECT_EQ (equal, std::all_of (first, first + count, [v] (float x) { return x == v; }));
                    EXPECT_EQ (above, std::any_of (first, first + count, [v] (float x) { return x > v; }));
                    out.push_back (equal);
                    out.push_back (above);
                }
    return out;
}

enum class Agreement
{
    bitForBit,
    withinOneFloatRounding,
    fusedAtAvx512, // bit for bit below AVX-512, within 2^-20 at it
};

struct Kernel
{
    const char* name;
    std::vector<double> (*run)();
    Agreement agreement;
};

const Kernel kernels[] = {
    { "SampleReaderRender", readerRenders, Agreement::fusedAtAvx512 },
    { "SampleReaderPair", readerPairRenders, Agreement::fusedAtAvx512 },
    { "SampleReaderPlanned", readerPlannedRenders, Agreement::fusedAtAvx512 },
    { "HalvingFilter", halvingFilterOutputs, Agreement::withinOneFloatRounding },
    { "Saturator", saturatorOutputs, Agreement::bitForBit },
    { "LogCosh", logCoshOutputs, Agreement::bitForBit },
    { "VoiceFilter", voiceFilterOutputs, Agreement::bitForBit },
    { "VoiceFilterFour", voiceFilterFourOutputs, Agreement::bitForBit },
    { "GainAndMixScans", scanAnswers, Agreement::bitForBit },
};

// Every kernel at every level above scalar that this machine has.
struct Case
{
    Kernel kernel;
    Level level;
};

void PrintTo (const Case& c, std::ostream* out)
{
    *out << c.kernel.name << " at " << tovra::simd::name (c.level);
}

std::vector<Case> everyKernelAtEveryLevel()
{
    std::vector<Case> cases;
    for (const auto& kernel : kernels)
        for (auto level : tovra::simd::allLevels)
            if (level > Level::scalar && level <= tovra::simd::detectedLevel())
                cases.push_back ({ kernel, level });
    return cases;
}

uint64_t bitsOf (double v) noexcept
{
    uint64_t bits;
    std::memcpy (&bits, &v, sizeof bits);
    return bits;
}

class SimdKernels : public testing::TestWithParam<Case>
{
};

TEST_P (SimdKernels, MatchTheScalarTwin)
{
    const auto& [kernel, level] = GetParam();

    std::vector<double> scalar, fast;
    {
        ScopedLevel scope (Level::scalar);
        ASSERT_EQ (tovra::simd::activeLevel(), Level::scalar);
        scalar = kernel.run();
    }
    {
        ScopedLevel scope (level);
        ASSERT_EQ (tovra::simd::activeLevel(), level);
        fast = kernel.run();
    }

    ASSERT_EQ (fast.size(), scalar.size());
    ASSERT_FALSE (scalar.empty());
    int differing = 0;
    for (size_t i = 0; i < scalar.size(); ++i)
    {
        if (kernel.agreement == Agreement::fusedAtAvx512 && level >= Level::avx512)
        {
            ASSERT_NEAR (fast[i], scalar[i], 0x1p-20) << "value " << i;
            differing += fast[i] != scalar[i] ? 1 : 0;
        }
        else if (kernel.agreement != Agreement::withinOneFloatRounding)
        {
            ASSERT_EQ (bitsOf (fast[i]), bitsOf (scalar[i])) << "value " << i << ": " << fast[i] << " against " << scalar[i];
        }
        else
        {
            const auto s = (float) scalar[i];
            const auto f = (float) fast[i];
            const float infinity = std::numeric_limits<float>::infinity();
            ASSERT_TRUE (f == s || f == std::nextafter (s, infinity) || f == std::nextafter (s, -infinity))
                << "value " << i << ": " << f << " against " << s;
            differing += f != s ? 1 : 0;
        }
    }
    if (kernel.agreement == Agreement::withinOneFloatRounding)
    {
        // Only a sum within a few double roundings of halfway between two floats can round the
        // other way: next to never.
        EXPECT_LE (differing, (int) scalar.size() / 1000);
    }
}

std::string caseName (const testing::TestParamInfo<Case>& info)
{
    std::string level = tovra::simd::name (info.param.level);
    level.erase (std::remove (level.begin(), level.end(), '-'), level.end());
    return std::string (info.param.kernel.name) + "_" + level;
}

INSTANTIATE_TEST_SUITE_P (EveryLevel, SimdKernels, testing::ValuesIn (everyKernelAtEveryLevel()), caseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (SimdKernels);

TEST (SimdLevel, ScopedLevelsNestNeverExceedTheMachineAndRestore)
{
    const auto detected = tovra::simd::detectedLevel();
    EXPECT_EQ (tovra::simd::activeLevel(), detected);
    {
        ScopedLevel widest (Level::avx512);
        EXPECT_EQ (widest.level(), std::min (Level::avx512, detected));
        EXPECT_EQ (tovra::simd::activeLevel(), widest.level());
        {
            ScopedLevel plain (Level::scalar);
            EXPECT_EQ (tovra::simd::activeLevel(), Level::scalar);
        }
        EXPECT_EQ (tovra::simd::activeLevel(), widest.level());
    }
    EXPECT_EQ (tovra::simd::activeLevel(), detected);
}
} // namespace

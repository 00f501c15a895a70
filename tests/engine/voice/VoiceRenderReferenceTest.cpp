// The voice path against figures rendered once by an earlier, straightforward build of it: a fixed
// scene of overlapping notes on both layers (root, pitched up and down, octave levels above 0,
// cached and per-frame kernels, mono and stereo zones, loop wraps, a muted stretch of layer A,
// drive fading in, moving cutoff with filter envelope and an LFO-like sweep, slope 1 then moving,
// voice steals with their tails and releases ending inside a chunk). Speed work on the voice must
// leave these figures alone.
#include "engine/Simd.h"
#include "engine/voice/Saturator.h"
#include "engine/voice/Synth.h"
#include "engine/voice/SynthSound.h"
#include "engine/voice/SynthVoice.h"
#include "engine/voice/VoiceFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using namespace tovra;

namespace
{
constexpr double rate = 48000.0;
constexpr int numVoices = 4;
constexpr int length = 30720;
constexpr int block = 1024;
constexpr int sampleStride = 577;
constexpr double twoPi = 6.283185307179586;

std::unique_ptr<tovra::Zone> makeZone (int channels, double fileRate, int rootNote, double fineTune, int frames,
                                       tovra::LoopPoints loop, double cacheRate)
{
    juce::AudioBuffer<float> audio (channels, frames);
    uint32_t noise = 12345u;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            noise = noise * 1664525u + 1013904223u;
            const double t = (double) i / fileRate;
            const double v = 0.3 * std::sin (twoPi * 220.0 * t + c) + 0.15 * std::sin (twoPi * 1330.0 * t)
                             + 0.05 * std::sin (twoPi * 7100.0 * t + 0.5 * c)
                             + 0.04 * ((double) (noise >> 8) / 16777216.0 - 0.5);
            audio.setSample (c, i, (float) v);
        }
    tovra::PatchValues values;
    values.rootNote = rootNote;
    values.fineTuneCents = fineTune;
    auto zone = tovra::prepareZone ("reference", values, audio, fileRate, loop, nullptr, nullptr);
    if (zone != nullptr)
    {
        zone->slot = rootNote; // any slot that shows a playhead
        tovra::rebuildKernelCache (*zone, cacheRate);
    }
    return zone;
}

void fillSlice (VoiceParams& p, int start)
{
    p.sliceStart = start;
    for (int k = 0; k < VoiceParams::sliceLength; ++k)
    {
        const double n = start + k;
        p.gainA[k] = n < 8192 ? 1.0f : n < 12288 ? 0.0f
                                                 : (float) (0.5 + 0.4 * std::sin (twoPi * n / 9000.0));
        p.gainB[k] = 0.8f;
        p.drive[k] = (float) (1.0 + 3.0 * (0.5 + 0.5 * std::sin (twoPi * n / 20000.0)));
        p.driveMix[k] = n < 4096 ? 0.0f : (float) std::min (1.0, (n - 4096.0) / 8192.0);
        p.cutoffLog2[k] = (float) std::log2 (1500.0);
        p.keyTrack[k] = 0.5f;
        p.resonance[k] = 0.6f;
        p.filterEnvAmount[k] = 3.0f;
        p.cutoffMod[k] = (float) (1.5 * std::sin (twoPi * n / 7000.0));
        p.slope[k] = n < 16384 ? 1.0f : (float) (0.5 + 0.5 * std::sin (twoPi * n / 5000.0));
    }
}

struct Summary
{
    std::vector<double> rms;         // per block: left, right
    std::vector<float> samples;      // left, every sampleStride samples
    std::vector<uint64_t> positions; // per 4096 samples: sum of the playheads' position fields
    juce::AudioBuffer<float> out;
};

// JUCE's own order: each voice renders its whole range before the next one starts.
struct VoiceAfterVoiceSynth : Synth
{
protected:
    using Synth::renderVoices;
    void renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override
    {
        juce::Synthesiser::renderVoices (buffer, startSample, numSamples);
    }
};

// cacheRateB: the output rate layer B's kernels are cached for; 44.1 kHz makes them per frame.
template <typename SynthType = Synth>
Summary renderScene (int outputChannels, double cacheRateB = 44100.0)
{
    auto zoneA = makeZone (1, 48000.0, 60, 0.0, 24000, { 6000, 20000, 500 }, rate);
    auto zoneB = makeZone (2, 44100.0, 57, 13.0, 22050, { 5000, 21000, 300 }, cacheRateB);
    EXPECT_NE (zoneA, nullptr);
    EXPECT_NE (zoneB, nullptr);

    VoiceParams params;
    params.ampAttackSeconds = 0.01f;
    params.ampReleaseSeconds = 0.05f;
    params.filterAttackSeconds = 0.02;
    params.filterDecaySeconds = 0.3;
    params.zones[0] = zoneA.get();
    params.zones[1] = zoneB.get();
    params.transposeB = 12;
    params.startPercent[1] = 30.0;

    SynthType synth;
    synth.setCurrentPlaybackSampleRate (rate);
    std::vector<SynthVoice*> voices;
    for (int v = 0; v < numVoices; ++v)
        voices.push_back (static_cast<SynthVoice*> (synth.addVoice (new SynthVoice (params))));
    synth.addSound (new SynthSound());
    synth.setNoteStealingEnabled (true);

    juce::MidiBuffer midi;
    auto on = [&] (int at, int note) { midi.addEvent (juce::MidiMessage::noteOn (1, note, 1.0f), at); };
    auto off = [&] (int at, int note) { midi.addEvent (juce::MidiMessage::noteOff (1, note), at); };
    on (0, 60);
    on (1000, 67);
    on (3000, 48);
    on (5000, 79);
    on (7003, 72); // takes a voice: its old note fades as a tail
    off (9000, 67);
    on (12000, 55);
    on (15000, 84);
    off (20000, 60);
    off (20000, 48);
    off (26000, 79);
    off (26000, 72);
    off (27000, 55);
    off (27000, 84);

    Summary s;
    s.out.setSize (outputChannels, length);
    s.out.clear();
    uint64_t positionSum = 0;
    for (int start = 0; start < length; start += VoiceParams::sliceLength)
    {
        fillSlice (params, start);
        synth.renderSlice (s.out, midi, start, VoiceParams::sliceLength, false);
        for (auto* v : voices)
            for (int layer = 0; layer < 2; ++layer)
                positionSum += v->playheadWord (layer) & 0xffffffffu;
        if ((start + VoiceParams::sliceLength) % 4096 == 0)
        {
            s.positions.push_back (positionSum);
            positionSum = 0;
        }
    }

    for (int b = 0; b < length; b += block)
        for (int c = 0; c < 2; ++c)
        {
            const float* x = s.out.getReadPointer (std::min (c, outputChannels - 1)) + b;
            double sum = 0.0;
            for (int i = 0; i < block; ++i)
                sum += (double) x[i] * x[i];
            s.rms.push_back (std::sqrt (sum / block));
        }
    for (int i = 0; i < length; i += sampleStride)
        s.samples.push_back (s.out.getSample (0, i));

    for (auto* v : voices)
        v->resetAll();
    return s;
}

// Rendered by the earlier build of the voice path: RMS per block (left, right), every 577th left
// sample, and the playheads' position sums.
// clang-format off
const double referenceRms[] = {
    0.255080546, 0.26043015, 0.39092701, 0.385893805, 0.45068247, 0.454406499, 0.505858588, 0.497061399,
    0.552330613, 0.542152307, 0.60509121, 0.630661684, 0.648910162, 0.64020936, 0.657254598, 0.646951058,
    0.424598202, 0.410550742, 0.338906886, 0.377846817, 0.369478049, 0.416647024, 0.376944593, 0.390891283,
    0.558493522, 0.559092565, 0.480016947, 0.460833628, 0.377165912, 0.405146466, 0.35695248, 0.383340068,
    0.377771465, 0.364133109, 0.467902697, 0.475645545, 0.56991358, 0.566955641, 0.499228719, 0.483670449,
    0.471005712, 0.476959489, 0.40124804, 0.392215568, 0.336033007, 0.336645971, 0.320923462, 0.321566518,
    0.308323112, 0.304230519, 0.301907908, 0.301209202, 0.221516702, 0.221989335, 0.0077347123,
    0.00820033777, 0.000105626032, 0.000112790409, 0, 0,
};
// clang-format on
// clang-format off
const float referenceSamples[] = {
    0.0f, -0.426741481f, 0.487278938f, 0.063996762f, -0.159532204f, 0.147975534f, 0.0119549334f, 0.211183697f,
    -0.118955307f, -0.529690981f, -1.1862638f, -0.795799494f, -1.00512052f, 0.147485763f, -0.208080575f,
    -0.623491049f, -0.155362919f, -0.106220387f, 0.210310757f, 0.404235482f, 0.47091803f, -0.248295546f,
    0.676748931f, 0.934554338f, 0.215880081f, 0.804169655f, 0.939014316f, -0.304058433f, 0.0745405555f,
    -0.00300651789f, 0.76105094f, 0.361692041f, 0.453256309f, 0.680764139f, 0.129512608f, 0.370283902f,
    0.553212523f, 0.433896005f, 0.0363459513f, -0.505041599f, -0.192917407f, 0.0205063522f, -0.321117997f,
    0.127019301f, -0.127904624f, 0.0701813623f, 0.0761458427f, -0.343182862f, 0.00328618381f,
    -0.00378506235f, 0.000116104115f, 0.0f, 0.0f, 0.0f,
};
// clang-format on
// clang-format off
const uint64_t referencePositions[] = {
    264403, 894467, 1278994, 1208651, 1529233, 1303785, 1072409,
};
// clang-format on
} // namespace

TEST (VoiceRenderReference, SceneMatchesTheFiguresOfTheEarlierBuild)
{
    const auto s = renderScene (2);

    ASSERT_EQ (s.rms.size(), std::size (referenceRms));
    for (size_t i = 0; i < s.rms.size(); ++i)
        EXPECT_NEAR (s.rms[i], referenceRms[i], 1e-6 * referenceRms[i] + 1e-9) << "block " << i / 2 << " channel " << i % 2;

    ASSERT_EQ (s.samples.size(), std::size (referenceSamples));
    for (size_t i = 0; i < s.samples.size(); ++i)
        EXPECT_NEAR (s.samples[i], referenceSamples[i], 2e-6) << "sample " << i * sampleStride;

    ASSERT_EQ (s.positions.size(), std::size (referencePositions));
    for (size_t i = 0; i < s.positions.size(); ++i)
        EXPECT_EQ (s.positions[i], referencePositions[i]) << "stretch " << i;
}

// The synthesiser runs its voices chunk by chunk in step, their filters four at a time and both
// layers' readers together: the same sound, to the bit, as one whole voice after another, with
// layer B on per-frame kernels and on cached ones.
TEST (VoiceRenderReference, VoicesInStepMatchOneVoiceAfterAnother)
{
    for (const double cacheRateB : { 44100.0, rate })
    {
        const auto inStep = renderScene (2, cacheRateB);
        const auto oneByOne = renderScene<VoiceAfterVoiceSynth> (2, cacheRateB);
        EXPECT_EQ (inStep.positions, oneByOne.positions);
        int differing = 0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                differing += inStep.out.getSample (c, i) != oneByOne.out.getSample (c, i) ? 1 : 0;
        EXPECT_EQ (differing, 0) << "kernels cached for " << cacheRateB;
    }
}

TEST (VoiceRenderReference, MonoOutputIsTheMeanOfTheStereoChannels)
{
    const auto stereo = renderScene (2);
    const auto mono = renderScene (1);
    const float* l = stereo.out.getReadPointer (0);
    const float* r = stereo.out.getReadPointer (1);
    const float* m = mono.out.getReadPointer (0);
    float worst = 0.0f;
    for (int i = 0; i < length; ++i)
        worst = std::max (worst, std::abs (m[i] - 0.5f * (l[i] + r[i])));
    EXPECT_LT (worst, 1e-6f);
}

// The block renderer takes its own route through the tables (wider steps, coefficients kept while
// the fraction stands still); it must give the frame-by-frame reading to the bit, across loop wraps,
// and land where the frame-by-frame steps land. At AVX-512 its moving tap sums are fused, within
// 2^-20 of the reading.
TEST (SampleReaderRender, BlocksEqualFrameByFrameReading)
{
    using tovra::simd::Level;
    const Level highest = tovra::simd::detectedLevel();
    for (const Level level : { std::min (highest, Level::avx2), highest })
    {
        SCOPED_TRACE (tovra::simd::name (level));
        tovra::simd::ScopedLevel scope (level);
        const float tolerance = level >= Level::avx512 ? 0x1p-20f : 0.0f;
        const tovra::LoopPoints loop { 200, 4201, 0 }; // odd length: level 1 wraps with half a frame
        struct Case
        {
            int channels;
            int note;
            double cacheRate;
        };
        const Case cases[] = {
            { 1, 60, rate }, { 2, 60, rate }, // the file's own speed: shared table, fraction fixed
            { 2, 55, rate },                  // pitched down: shared table
            { 1, 67, rate },
            { 2, 67, rate }, // cached table, 48 taps
            { 2, 72, rate }, // increment 2: 64 taps, fraction fixed
            { 1, 84, rate },
            { 2, 84, rate },    // level 1 at increment 2, fraction flips at wraps
            { 2, 79, rate },    // level 1, cached
            { 2, 67, 44100.0 }, // per-frame kernels
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.channels << " channels, note " << c.note);
            auto zone = makeZone (c.channels, rate, 60, 0.0, 6000, loop, c.cacheRate);
            ASSERT_NE (zone, nullptr);

            tovra::SampleReader blocks, frames;
            ASSERT_TRUE (blocks.start (zone.get(), c.note, rate, 333));
            frames = blocks;

            const int total = 20000;
            std::vector<float> left (total), right (total);
            for (int n = 0; n < total; n += 64)
                blocks.render (left.data() + n, right.data() + n, std::min (64, total - n));

            bool wrapped = false;
            for (int n = 0; n < total; ++n)
            {
                float l, r;
                frames.readFrame (l, r);
                ASSERT_NEAR (left[(size_t) n], l, tolerance) << "frame " << n;
                ASSERT_NEAR (right[(size_t) n], r, tolerance) << "frame " << n;
                const int before = frames.position;
                frames.step (frames.position, frames.fraction);
                wrapped = wrapped || frames.position < before;
            }
            EXPECT_TRUE (wrapped);
            EXPECT_EQ (blocks.position, frames.position);
            EXPECT_EQ (blocks.fraction, frames.fraction);
        }
    }
}

// Both channels go through the filter side by side; each must come out as it does alone.
TEST (VoiceFilterChannels, StereoEqualsEachChannelAlone)
{
    VoiceFilter both, leftOnly, rightOnly;
    for (auto* f : { &both, &leftOnly, &rightOnly })
        f->prepare (rate);

    uint32_t noise = 99u;
    std::vector<float> l (512), r (512), slopes (512);
    for (size_t i = 0; i < l.size(); ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        l[i] = (float) std::sin (0.03 * (double) i) * 0.8f;
        r[i] = (float) ((double) (noise >> 8) / 16777216.0 - 0.5);
        slopes[i] = (float) i / 512.0f;
    }
    auto bothL = l, bothR = r, aloneL = l, aloneR = r;

    for (int start = 0; start < 512; start += 8)
    {
        const double cutoff = 200.0 * std::pow (2.0, start / 64.0), resonance = 0.7;
        for (auto* f : { &both, &leftOnly, &rightOnly })
            f->setCoefficients (cutoff, resonance);
        const float* s = start < 256 ? slopes.data() + start : nullptr; // per-sample slopes, then the field
        both.process (bothL.data() + start, bothR.data() + start, 8, s);
        leftOnly.process (aloneL.data() + start, nullptr, 8, s);
        rightOnly.process (aloneR.data() + start, nullptr, 8, s);
    }
    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_EQ (bothL[i], aloneL[i]) << i;
        ASSERT_EQ (bothR[i], aloneR[i]) << i;
    }
}

// The drive's shaper works out exp and log1p itself; against the library's functions in the plain
// formula it must agree far below audio precision, for loud, quiet, constant and silent input.
TEST (SaturatorShape, MatchesThePlainFormulaWithTheLibraryFunctions)
{
    const int n = 4096;
    std::vector<float> left (n), right (n), drive (n), mix (n);
    uint32_t noise = 7u;
    for (int i = 0; i < n; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        const double level = i < 1024 ? 3.0 : i < 2048 ? 0.01
                                                       : 0.8;
        left[(size_t) i] = (float) (level * std::sin (0.02 * i));
        right[(size_t) i] = i >= 3000 && i < 3300 ? 0.25f : (float) (level * ((double) (noise >> 8) / 16777216.0 - 0.5));
        if (i >= 3600 && i < 3700)
            left[(size_t) i] = right[(size_t) i] = 0.0f;
        drive[(size_t) i] = (float) (1.0 + 15.0 * (0.5 + 0.5 * std::sin (0.001 * i)));
        mix[(size_t) i] = (float) std::min (1.0, i / 2000.0);
    }

    auto logCosh = [] (double v) { return std::abs (v) + std::log1p (std::exp (-2.0 * std::abs (v))) - 0.6931471805599453; };
    auto shape = [&] (double u, double p) { return std::abs (u - p) < 1e-6 ? std::tanh ((p + u) / 2) : (logCosh (u) - logCosh (p)) / (u - p); };

    Saturator saturator;
    saturator.reset (rate);
    const double c = saturator.coefficient;
    auto outL = left, outR = right;
    for (int start = 0; start < n; start += 64)
        saturator.process (outL.data() + start, outR.data() + start, 64, drive.data() + start, mix.data() + start);

    double pl = 0.0, pr = 0.0, inPower = 0.0, outPower = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double x = left[(size_t) i], y = right[(size_t) i], d = std::max (1.0, (double) drive[(size_t) i]);
        if (i < 64) // the first call has no mix: only the memory moves on
        {
            pl = (double) left[63] * drive[63];
            pr = (double) right[63] * drive[63];
            i = 63;
            continue;
        }
        const double sl = shape (d * x, pl) / d, sr = shape (d * y, pr) / d;
        pl = d * x;
        pr = d * y;
        inPower += c * ((x * x + y * y) / 2 - inPower);
        outPower += c * ((sl * sl + sr * sr) / 2 - outPower);
        const double gain = std::clamp (std::sqrt ((inPower + 1e-20) / (outPower + 1e-20)), 1.0, d);
        const double m = mix[(size_t) i];
        // Within rounding to float of the exact formula's value.
        const double l = x + m * (gain * sl - x), r = y + m * (gain * sr - y);
        ASSERT_NEAR (outL[(size_t) i], l, 1e-12 + 1.2e-7 * std::abs (l)) << i;
        ASSERT_NEAR (outR[(size_t) i], r, 1e-12 + 1.2e-7 * std::abs (r)) << i;
    }
}

/*
 * Turns a decoded file and its loop into a playable Zone. prepareZone checks the values, channel
 * count, rate and loop, then writes level 0 as the file with the crossfade baked in and the loop
 * repeated past its end. It fills each further level from the one above with the 511-tap halving
 * filter, through halveRun's choice of AVX2, AVX-512 or scalar form. Each level keeps a silent
 * pad, a wrap limit and a loop length scaled by 2^k, and the zone gets min/max peaks of the raw
 * file.
 */
#include "engine/sampling/Zone.h"

#include "engine/FailureText.h"
#include "engine/Simd.h"
#include "engine/sampling/ZoneKernels.h"

#include <cmath>
#include <new>

namespace tovra
{
namespace
{
constexpr double halfPi = 1.5707963267948966192313216916398;
constexpr int stopCheckFrames = 4096;
constexpr int levelGuard = 48;   // frames kept beyond each level's wrap limit
constexpr int filterReach = 256; // extra frames the halving filter needs in the level above

constexpr const char* loopDoesNotFitText = "the loop doesn't fit the audio";
constexpr const char* tooLongText = "the audio file is too long";

float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

juce::int64 ceilDiv (juce::int64 a, juce::int64 b) noexcept { return (a + b - 1) / b; }

// Each level takes the filter reach off the pad above and halves the rest: 9472, 4608, 2176, 960,
// 352, 48 for k = 0 to 5.
int padOfLevel (int k) noexcept
{
    int pad = levelZeroPad;
    for (int i = 0; i < k; ++i)
        pad = (pad - filterReach) / 2;
    return pad;
}

// Lengths after the pad, from level 5 up: each level reaches 48 frames past its wrap limit and
// holds what the halving filter needs for the level below.
void levelLengths (juce::int64 loopEnd, juce::int64* len)
{
    const auto reach = loopEnd + wrapReach;
    len[5] = ceilDiv (reach, 32) + levelGuard;

    for (int k = 4; k >= 1; --k)
        len[k] = juce::jmax (ceilDiv (reach, juce::int64 (1) << k) + levelGuard, 2 * len[k + 1] + filterReach);

    len[0] = juce::jmax (loopEnd + wrapReach + levelGuard, 2 * len[1] + filterReach);
}

// The wide kernels add p[255] to itself as their centre pair, so the centre coefficient is halved
// to match; aligned to 64 bytes as those kernels require.
struct alignas (64) HalfCentreCoefficients
{
    double c[decimatorHalfTaps];

    HalfCentreCoefficients()
    {
        const auto* d = decimatorCoefficients();
        for (int i = 0; i < decimatorHalfTaps; ++i)
            c[i] = d[i];
        c[decimatorHalfTaps - 1] *= 0.5;
    }
};

const double* halfCentreCoefficients()
{
    static const HalfCentreCoefficients table;
    return table.c;
}

// `count` outputs of the halving filter at `level`, output j over first[2j .. 2j + 510]. The wide
// forms take the coefficients with the centre halved.
void halveRun (simd::Level level, const float* first, int count, float* out) noexcept
{
#if TOVRA_SIMD_X86
    if (level >= simd::Level::avx2)
    {
        if (level >= simd::Level::avx512)
            halving::halveAvx512 (first, count, out, halfCentreCoefficients());
        else
            halving::halveAvx2 (first, count, out, halfCentreCoefficients());
        return;
    }
#else
    juce::ignoreUnused (level);
#endif
    const auto* coefficients = decimatorCoefficients();
    for (int j = 0; j < count; ++j)
        out[j] = symmetricFir511 (first + 2 * j, coefficients);
}

// Fills one channel of level k from level k - 1; false when told to stop.
bool halveChannel (const float* above, int abovePad, float* out, int pad, int total, const std::atomic<bool>* stop)
{
    const auto level = simd::activeLevel();

    for (int block = 0; block < total; block += stopCheckFrames)
    {
        if (stop != nullptr && stop->load (std::memory_order_relaxed))
            return false;

        const int blockEnd = juce::jmin (total, block + stopCheckFrames);
        // Output i of this level is centred on frame abovePad + 2(i - pad) above, so its first tap
        // sits 255 before it: for level 1 output 0 that is 9472 - 2·4608 - 255 = 1, never below 0.
        // len[k - 1] ≥ 2 len[k] + 256 keeps the last tap inside.
        halveRun (level, above + abovePad + 2 * (block - pad) - (decimatorHalfTaps - 1), blockEnd - block, out + block);
    }

    return true;
}

std::unique_ptr<Zone> failWith (juce::String* error, const char* text)
{
    storeFailureText (error, text);
    return nullptr;
}
} // namespace

double Zone::playbackIncrement (double note, double outputRate) const noexcept
{
    if (! hasAudio() || ! (outputRate > 0.0))
        return 0.0;

    // A note 12 above the root, no fine tune, a 44100 Hz file at 48000 Hz out: 2 · 44100 / 48000 =
    // 1.8375.
    return std::pow (2.0, values.fineTuneCents / 1200.0 + (note - values.rootNote) / 12.0) * fileRate / outputRate;
}

float symmetricFir511 (const float* p, const double* c) noexcept
{
    double sum = 0.0;
    // Taps i and 510 - i share c[i] for i < 255; the centre is added once, all in double.
    for (int i = 0; i < decimatorHalfTaps - 1; ++i)
        sum += (static_cast<double> (p[i]) + static_cast<double> (p[510 - i])) * c[i];
    sum += static_cast<double> (p[255]) * c[255];
    return static_cast<float> (sum);
}

void halvingFilter (const float* first, int count, float* out) noexcept
{
    halveRun (simd::activeLevel(), first, count, out);
}

void writeLoopedChannel (const float* source, const LoopPoints& loop, float* destination, juce::int64 count)
{
    const auto S = loop.start, E = loop.end, X = loop.crossfade, L = E - S;

    // Non-finite file samples become 0, here and in the crossfade.
    for (juce::int64 i = 0, n = juce::jmin (count, E); i < n; ++i)
        destination[i] = finiteOrZero (source[i]);

    // The frames before the loop end fade into the frames before the loop start, so the frame
    // after the loop end continues the frame at the loop start.
    for (juce::int64 i = 0; i < X && E - X + i < count; ++i)
    {
        // The angle runs from 0 to (X - 1)/X of π/2, so sine raises the frames before the loop
        // start as cosine lowers those before the loop end. Reading S - X + i needs X ≤ S, which
        // prepareZone checks; with X = 0 nothing runs.
        const double angle = static_cast<double> (i) * (halfPi / static_cast<double> (X));
        destination[E - X + i] = static_cast<float> (std::sin (angle) * finiteOrZero (source[S - X + i])
                                                     + std::cos (angle) * finiteOrZero (source[E - X + i]));
    }

    // Each frame from E on copies the one a loop length back: with S = 1000, E = 3000 and X = 100,
    // frame 3000 repeats frame 1000 and the crossfaded 2900..2999 recur at 4900..4999.
    if (L > 0 && E < count)
        for (juce::int64 k = E; k < count; ++k)
            destination[k] = destination[k - L];
}

std::unique_ptr<Zone> prepareZone (const juce::String& name,
                                   const PatchValues& values,
                                   const juce::AudioBuffer<float>& audio,
                                   double fileRate,
                                   const LoopPoints& loop,
                                   juce::String* error,
                                   const std::atomic<bool>* stop)
{
    // The audio thread must never build these.
    sincTable();
    prototypeKernel();
    decimatorCoefficients();

    if (! values.isValid())
        return failWith (error, "patch.json values are out of range");

    const int channels = audio.getNumChannels();
    if (channels != 1 && channels != 2)
        return failWith (error, "the audio must be mono or stereo");

    if (! std::isfinite (fileRate) || fileRate < minFileRate || fileRate > maxFileRate)
        return failWith (error, "the audio's sample rate isn't usable");

    const juce::int64 frames = audio.getNumSamples();
    const auto S = loop.start, E = loop.end, X = loop.crossfade;

    if (S < 0 || E > frames || E - S < 1)
        return failWith (error, loopDoesNotFitText);

    // The crossfade needs X frames before the loop start and may not be longer than the loop.
    if (X < 0 || X > S || X > E - S)
        return failWith (error, loopDoesNotFitText);

    if (frames > maxZoneFrames)
        return failWith (error, tooLongText);

    juce::int64 len[zoneLevels];
    levelLengths (E, len);

    // Level 0 is the largest level, so this bound keeps every level's size within 2^30 - 1 for the
    // int casts below.
    if (levelZeroPad + len[0] > maxLevelFrames)
        return failWith (error, tooLongText);

    try
    {
        auto zone = std::make_unique<Zone>();
        zone->name = name;
        zone->values = values;
        zone->loop = loop;
        zone->fileRate = fileRate;
        zone->channels = channels;
        zone->frames = frames;
        zone->gain = static_cast<float> (std::pow (10.0, values.levelTrimDb / 20.0));

        for (int k = 0; k < zoneLevels; ++k)
            zone->levels[k].pad = padOfLevel (k);

        {
            auto& level = zone->levels[0];
            level.samples.setSize (channels, static_cast<int> (level.pad + len[0]));
            // Only level 0 is cleared, to keep its pad silent; halveChannel writes every frame of
            // levels 1 to 5, pad included.
            level.samples.clear();

            for (int c = 0; c < channels; ++c)
                writeLoopedChannel (audio.getReadPointer (c), loop, level.samples.getWritePointer (c) + level.pad, len[0]);
        }

        for (int k = 1; k < zoneLevels; ++k)
        {
            auto& level = zone->levels[k];
            const auto& above = zone->levels[k - 1];
            const int total = static_cast<int> (level.pad + len[k]);
            level.samples.setSize (channels, total);

            for (int c = 0; c < channels; ++c)
                if (! halveChannel (above.samples.getReadPointer (c), above.pad, level.samples.getWritePointer (c),
                                    level.pad, total, stop))
                    return failWith (error, "stopped");
        }

        const auto L = E - S;
        for (int k = 0; k < zoneLevels; ++k)
        {
            auto& level = zone->levels[k];
            // loopWhole plus loopFraction is L / 2^k exactly: L = 1001 at k = 2 gives 250 and
            // 0.25.
            const auto scale = static_cast<double> (juce::int64 (1) << k);
            level.wrapLimit = static_cast<double> (E + wrapReach) / scale;
            level.loopWhole = static_cast<int> (L >> k);
            level.loopFraction = static_cast<double> (L & ((juce::int64 (1) << k) - 1)) / scale;
        }

        const juce::int64 n = juce::jmax<juce::int64> (frames, 1);
        zone->peaks.assign (2 * peakBuckets, 0.0f);

        for (int b = 0; b < peakBuckets; ++b)
        {
            // With fewer frames than buckets, to is raised to from + 1 so each bucket reads a
            // frame, and neighbours share it: with 512 frames, buckets 0 and 1 both read frame 0.
            // lo and hi start at 0, so each range includes silence.
            const auto from = b * n / peakBuckets;
            const auto to = juce::jmax (from + 1, (b + 1) * n / peakBuckets);
            float lo = 0.0f, hi = 0.0f;

            for (int c = 0; c < channels; ++c)
            {
                const auto* data = audio.getReadPointer (c);
                for (auto i = from; i < juce::jmin (to, frames); ++i)
                {
                    const auto v = finiteOrZero (data[i]);
                    lo = juce::jmin (lo, v);
                    hi = juce::jmax (hi, v);
                }
            }

            zone->peaks[(size_t) (2 * b)] = lo;
            zone->peaks[(size_t) (2 * b + 1)] = hi;
        }

        return zone;
    }
    catch (const std::bad_alloc&)
    {
        // A file within the limits can still be more than the machine can hold.
        return failWith (error, tooLongText);
    }
}
} // namespace tovra

#pragma once

#include "engine/sampling/KernelTables.h"
#include "engine/sampling/PatchValues.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace tovra
{
// A loop in frames of the source: end is exclusive.
struct LoopPoints
{
    juce::int64 start = 0;
    juce::int64 end = 0;
    juce::int64 crossfade = 0;

    bool operator== (const LoopPoints& o) const noexcept
    {
        return start == o.start && end == o.end && crossfade == o.crossfade;
    }
    bool operator!= (const LoopPoints& o) const noexcept { return ! operator== (o); }
};

// One octave of the pyramid: the audio at 1 / 2^k of the file rate, after a silent lead-in.
struct ZoneLevel
{
    juce::AudioBuffer<float> samples;
    int pad = 0;               // silent frames before the level's first file frame
    double wrapLimit = 0.0;    // where a reader jumps back by one loop length
    int loopWhole = 0;         // loop length in frames of this level: whole part
    double loopFraction = 0.0; // and the rest
};

inline constexpr int zoneLevels = 6;
inline constexpr int peakBuckets = 1024;

// The prepared, playable form of one patch for one layer. Built on the loader thread, then only read.
struct Zone
{
    juce::String name;
    PatchValues values;
    LoopPoints loop;
    double fileRate = 0.0;
    int channels = 0; // 1 or 2; 0 is the empty zone, which never sounds
    juce::int64 frames = 0;
    float gain = 1.0f;
    int slot = -1;
    int layer = 0;
    ZoneLevel levels[zoneLevels];
    KernelCache kernelCache;
    std::vector<float> peaks; // peakBuckets pairs (minimum, maximum)

    bool hasAudio() const noexcept { return channels != 0; }

    // Level-0 frames advanced per output frame for `note`; 0 without audio or a usable rate.
    double playbackIncrement (double note, double outputRate) const noexcept;
};

// Zone limits.
inline constexpr double minFileRate = 1000.0;
inline constexpr double maxFileRate = 768000.0;
inline constexpr juce::int64 maxZoneFrames = 536870911;   // 2^29 - 1
inline constexpr juce::int64 maxLevelFrames = 1073741823; // 2^30 - 1
inline constexpr int levelZeroPad = 9472;
inline constexpr int wrapReach = 8993; // file frames a reader may run past the loop end

// Builds the zone; nothing on failure, with the reason stored into `error`. Honours `stop` (may be
// null) every 4096 frames of levels 1 to 5.
std::unique_ptr<Zone> prepareZone (const juce::String& name,
                                   const PatchValues& values,
                                   const juce::AudioBuffer<float>& audio,
                                   double fileRate,
                                   const LoopPoints& loop,
                                   juce::String* error,
                                   const std::atomic<bool>* stop);

// Writes level 0 of one channel: the file up to the loop end with the crossfade baked in, then the
// loop repeated up to `count` frames.
void writeLoopedChannel (const float* source, const LoopPoints& loop, float* destination, juce::int64 count);

// One output sample of the 511-tap halving filter over p[0..510] (p[255] is the centre).
float symmetricFir511 (const float* p, const double* coefficients) noexcept;

// The same at the dispatch level in force, as the octave levels are built: `count` outputs, output j
// over first[2j .. 2j + 510]. The wide forms add in another order, fused, so their double sum
// differs from symmetricFir511's by far less than the float it is rounded to: they agree within one
// unit in the last place.
void halvingFilter (const float* first, int count, float* out) noexcept;
} // namespace tovra

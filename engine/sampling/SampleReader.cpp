/*
 * Reads a zone's octave pyramid for one voice. start picks the pyramid level, the increment, the
 * kernel length and the kernel source: the shared sinc table, a table cached per zone, or a kernel
 * built on each frame. render then writes interpolated frames while step moves position and
 * fraction on, wrapping at the loop. On x86, render hands table readers to the AVX kernels through
 * a TableReader and copies the walked position back; otherwise it reads frame by frame. planWalks
 * walks several readers ahead together, and each planned reader's next render or advance must
 * cover the same frame count.
 */
#include "engine/sampling/SampleReader.h"

#include "engine/Simd.h"
#include "engine/sampling/SampleReaderKernels.h"
#include "engine/sampling/SampleReaderWalk.h"

#include <algorithm>
#include <cmath>

namespace tovra
{
namespace
{
constexpr double fullLevelSemitones = 48.0; // no fade up to this distance from the root
constexpr double silentSemitones = 60.0;    // silent from here on
constexpr int maxLevel = zoneLevels - 1;
// start halves the increment and moves one level down the pyramid while the increment is above
// this, so a pitched-up kernel is stretched by at most 2.
constexpr double maxLevelIncrement = 2.0;
constexpr double maxIncrement = 8.0;

// sum over m of (k[m] + w x d[m]) x data[m] for taps a multiple of 4: eight running sums, the
// last four taps added to the first four, then the halves added and summed (s0 + s2) + (s1 + s3).
// The SSE2 form keeps the eight sums in two registers and gives the same values to the bit.
inline void dotProductScalar (const float* k, const float* d, float w, const float* left, const float* right,
                              int taps, float& outLeft, float& outRight) noexcept
{
    float l[8] = {}, r[8] = {};
    int m = 0;
    for (; m + 8 <= taps; m += 8)
        for (int j = 0; j < 8; ++j)
        {
            const float c = k[m + j] + w * d[m + j];
            l[j] += c * left[m + j];
            if (right != nullptr)
                r[j] += c * right[m + j];
        }
    // Taps is a multiple of 4, so after the groups of eight either 0 or 4 taps are left, and they
    // go into accumulators 0-3.
    for (int j = 0; m + j < taps; ++j)
    {
        const float c = k[m + j] + w * d[m + j];
        l[j] += c * left[m + j];
        if (right != nullptr)
            r[j] += c * right[m + j];
    }

    auto horizontal = [] (const float* v) {
        return ((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]));
    };
    outLeft = horizontal (l);
    // A mono reader gives the left sum on both outputs.
    outRight = right != nullptr ? horizontal (r) : outLeft;
}

inline void dotProduct (const float* k, const float* d, float w, const float* left, const float* right,
                        int taps, float& outLeft, float& outRight) noexcept
{
#if TOVRA_SIMD_X86
    if (simd::activeLevel() >= simd::Level::sse2)
    {
        reader::dotProductSse2 (k, d, w, left, right, taps, outLeft, outRight);
        return;
    }
#endif
    dotProductScalar (k, d, w, left, right, taps, outLeft, outRight);
}

// The AVX kernels size their coefficient buffers by reader::maxTaps, so it must cover the longest
// kernel that start can choose.
static_assert (reader::maxTaps == maxKernelTaps);

// The moving sums for a reader that takes them: a table (not per frame), a fraction that moves,
// the AVX level; the wide, fused ones at AVX-512.
reader::MovingSums movingSumsFor (const SampleReader& r) noexcept
{
#if TOVRA_SIMD_X86
    // With a whole-number increment the fraction only changes at wraps, and renderTableAvx reuses
    // the coefficients for that case instead; per-frame readers have no table to read from.
    if (r.perFrame || r.increment == static_cast<double> (static_cast<int> (r.increment))
        || simd::activeLevel() < simd::Level::avx)
        return { nullptr, nullptr };
    using Table = reader::MovingSumsTable;
    if (r.taps < Table::shortest || r.taps > Table::longest || r.taps % Table::step != 0)
        return { nullptr, nullptr };
    const Table& table = simd::activeLevel() >= simd::Level::avx512 ? reader::movingSumsAvx512 : reader::movingSumsAvx;
    // Entries are indexed by stereo or mono and by how many steps the kernel length lies above the
    // shortest one.
    return table.byTaps[r.dataRight != nullptr ? 1 : 0][(r.taps - Table::shortest) / Table::step];
#else
    juce::ignoreUnused (r);
    return { nullptr, nullptr };
#endif
}

// What the kernels read of a table reader, and where they leave it.
reader::TableReader tableReaderOf (const SampleReader& r) noexcept
{
    // clang-format off
    return { { r.kernelTable, r.deltaTable, r.phases, r.dataLeft, r.dataRight, r.gain },
             r.taps,
             { r.increment, r.wrapLimit, r.loopWhole, r.loopFraction, r.position, r.fraction } };
    // clang-format on
}

// A walk only moves position and fraction; the rest of the reader stays as it was.
void keepWalk (SampleReader& r, const reader::TableReader& walked) noexcept
{
    r.position = walked.walk.position;
    r.fraction = walked.walk.fraction;
}
} // namespace

namespace reader
{
void startLanes (SampleReader* const* lanes, LaneValues& start) noexcept
{
    for (int l = 0; l < WalkPlan::lanes; ++l)
    {
        if (lanes[l] != nullptr)
        {
            const TableWalk w = startWalk (*lanes[l]);
            const double laneValues[LaneValues::count] = { w.increment, (double) w.wholeFrames, (double) w.wholeFrames + 1.0, w.fraction,
                                                           (double) w.position, (double) w.wrapFrom, lanes[l]->phases };
            for (int k = 0; k < LaneValues::count; ++k)
                start.values[k][l] = laneValues[k];
            start.taps[l] = lanes[l]->taps;
            start.wrapLimit[l] = lanes[l]->wrapLimit;
            start.loopFraction[l] = lanes[l]->loopFraction;
            start.loopWhole[l] = lanes[l]->loopWhole;
        }
        else
        {
            // An empty lane walks by 0.5 from position 0 with a wrap point of 1e18, so its
            // fraction stays below 1 and no wrap ever comes due; its taps of 0 make each of its
            // planned rows 0.
            const double standIn[LaneValues::count] = { 0.5, 0.0, 1.0, 0.0, 0.0, 1.0e18, 1.0 };
            for (int k = 0; k < LaneValues::count; ++k)
                start.values[k][l] = standIn[k];
            start.taps[l] = 0;
            start.wrapLimit[l] = standIn[LaneValues::wrapFrom];
            start.loopFraction[l] = 0.0;
            start.loopWhole[l] = 0;
        }
    }
}

void finishLanes (SampleReader* const* lanes, const double* positions, const double* fractions) noexcept
{
    for (int l = 0; l < WalkPlan::lanes; ++l)
        if (lanes[l] != nullptr)
        {
            lanes[l]->position = static_cast<int> (positions[l]);
            lanes[l]->fraction = fractions[l];
        }
}
} // namespace reader

bool SampleReader::start (const Zone* newZone, double note, double outputRate, juce::int64 startFrame) noexcept
{
    // Deactivating first makes every false return below leave the reader inactive.
    deactivate();

    if (newZone == nullptr || ! newZone->hasAudio())
        return false;

    double inc = newZone->playbackIncrement (note, outputRate);
    if (! (inc > 0.0) || ! std::isfinite (inc))
        return false;

    // The distance in semitones between the note and the fine-tuned root: note 110 with root 60
    // and 0 cents gives 50.
    const double distance = std::abs (note - newZone->values.rootNote + newZone->values.fineTuneCents / 100.0);
    double fade = 1.0;

    if (distance >= silentSemitones)
        return false;

    if (distance > fullLevelSemitones)
    {
        // A raised-cosine fade from 48 to 60 semitones: 50 gives (1 + cos(pi / 6)) / 2, about
        // 0.93, and 54 gives 0.5.
        fade = (1.0 + std::cos (juce::MathConstants<double>::pi * (distance - fullLevelSemitones) / (silentSemitones - fullLevelSemitones))) / 2.0;
        if (fade <= 0.0)
            return false;
    }

    int newLevel = 0;
    // An increment of 5 becomes 2.5 at level 1 and 1.25 at level 2; once the last level is
    // reached, whatever is still above 8 is capped at 8.
    while (inc > maxLevelIncrement && newLevel < maxLevel)
    {
        inc *= 0.5;
        ++newLevel;
    }
    inc = juce::jmin (inc, maxIncrement);

    taps = kernelTaps (inc);
    levelFade = static_cast<float> (fade);
    gain = fade == 1.0 ? newZone->gain : static_cast<float> (newZone->gain * fade);

    if (inc > 1.0)
    {
        bandwidthRatio = juce::jmin (inc, 2.0);
        // The stretched kernel sums to about the ratio.
        gain = static_cast<float> (newZone->gain * fade / bandwidthRatio);

        const auto& cache = newZone->kernelCache;
        // If the cache was built for another output rate, or has no matching entry, the reader
        // builds its kernel on every frame with makeKernel.
        const KernelCache::Entry* entry = cache.sampleRate == outputRate ? cache.find (bandwidthRatio, taps) : nullptr;

        if (entry != nullptr)
        {
            kernelTable = entry->kernels.data();
            deltaTable = entry->deltas.data();
            phases = KernelCache::phases;
            perFrame = false;
        }
        else
        {
            kernelTable = nullptr;
            deltaTable = nullptr;
            phases = 0.0;
            perFrame = true;
        }
    }
    else
    {
        // Increments up to 1 need no band-limiting, so the reader uses the shared 32-tap table
        // with 256 phases.
        const auto& table = sincTable();
        kernelTable = table.kernels;
        deltaTable = table.deltas;
        phases = sincPhases;
        perFrame = false;
        bandwidthRatio = 1.0;
        taps = sincTaps;
    }

    const auto& lv = newZone->levels[newLevel];
    // Kernel tap taps / 2 - 1 lands on frame `position`: with 32 taps a frame reads frames
    // position - 15 to position + 16 of the level, and the frames before the level's start come
    // from its pad.
    const int offset = lv.pad - (taps / 2 - 1);
    dataLeft = lv.samples.getReadPointer (0) + offset;
    dataRight = newZone->channels == 2 ? lv.samples.getReadPointer (1) + offset : nullptr;

    // The start frame is clamped to [0, loop.start] and then scaled to the level: frame 1001 at
    // level 2 gives 250.25, which is position 250 with fraction 0.25.
    const auto clamped = juce::jlimit<juce::int64> (0, newZone->loop.start, startFrame);
    const double scaled = static_cast<double> (clamped) / static_cast<double> (juce::int64 (1) << newLevel);
    const double whole = std::floor (scaled);

    level = newLevel;
    position = static_cast<int> (whole);
    fraction = scaled - whole;
    increment = inc;
    wrapLimit = lv.wrapLimit;
    loopWhole = lv.loopWhole;
    loopFraction = lv.loopFraction;
    zone = newZone;
    return true;
}

void SampleReader::readFrame (float& left, float& right) const noexcept
{
    alignas (16) float scratch[maxKernelTaps];
    const float* kernel;
    const float* delta;
    float weight;

    if (perFrame)
    {
        // A per-frame kernel is exact for this fraction, so its weight is 0 and the deltas add
        // nothing.
        makeKernel (bandwidthRatio, taps, fraction, scratch);
        kernel = scratch;
        delta = scratch;
        weight = 0.0f;
    }
    else
    {
        // With 256 phases and fraction 0.3, q = 76.8: row 76, weighted 0.8 toward row 77.
        const double q = phases * fraction;
        const int i = static_cast<int> (q);
        weight = static_cast<float> (q - i);
        kernel = kernelTable + i * taps;
        delta = deltaTable + i * taps;
    }

    dotProduct (kernel, delta, weight, dataLeft + position, dataRight != nullptr ? dataRight + position : nullptr,
                taps, left, right);
    left *= gain;
    right *= gain;
}

void SampleReader::render (float* left, float* right, int count) noexcept
{
#if TOVRA_SIMD_X86
    // planWalks has already moved position and fraction past these frames, so only the sums are
    // left, and the plan is dropped once it has been used.
    if (plan != nullptr && takePlan (count))
    {
        // The plan interleaves its lanes, so this reader's entries start at its own lane and lie
        // WalkPlan::lanes apart.
        const reader::PlanView view { plan->positions + planLane, plan->rows + planLane, plan->weights + planLane, WalkPlan::lanes };
        reader::renderPlannedAvx (tableReaderOf (*this).source, view, movingSumsFor (*this), left, right, count);
        plan = nullptr;
        return;
    }
    if (const auto sums = movingSumsFor (*this); sums.eight != nullptr)
    {
        auto walked = tableReaderOf (*this);
        reader::renderMovingAvx (walked, sums, left, right, count);
        keepWalk (*this, walked);
        return;
    }
    if (! perFrame && simd::activeLevel() >= simd::Level::avx)
    {
        auto walked = tableReaderOf (*this);
        reader::renderTableAvx (walked, left, right, count);
        keepWalk (*this, walked);
        return;
    }
#endif

    // The portable path reads one frame and then takes one step; it serves per-frame kernels and
    // machines without AVX.
    for (int n = 0; n < count; ++n)
    {
        float l, r;
        readFrame (l, r);
        left[n] = l;
        if (right != nullptr)
            right[n] = r;
        step (position, fraction);
    }
}

void SampleReader::renderPair (SampleReader& a, float* aLeft, float* aRight, SampleReader& b, float* bLeft,
                               float* bRight, int count) noexcept
{
#if TOVRA_SIMD_X86
    if (a.plan != nullptr || b.plan != nullptr)
    {
        // A planned walk is already taken: nothing is left to interleave.
        a.render (aLeft, aRight, count);
        b.render (bLeft, bRight, count);
        return;
    }
    const auto sumsA = movingSumsFor (a);
    const auto sumsB = movingSumsFor (b);
    // Interleaving needs both readers on the moving sums; otherwise each reader renders on its
    // own.
    if (sumsA.eight != nullptr && sumsB.eight != nullptr)
    {
        auto walkedA = tableReaderOf (a), walkedB = tableReaderOf (b);
        reader::renderMovingPairAvx (walkedA, sumsA, aLeft, aRight, walkedB, sumsB, bLeft, bRight, count);
        keepWalk (a, walkedA);
        keepWalk (b, walkedB);
        return;
    }
#endif
    a.render (aLeft, aRight, count);
    b.render (bLeft, bRight, count);
}

void SampleReader::advance (int count) noexcept
{
    // A planned walk has already moved the reader, so advancing only has to drop the plan.
    if (plan != nullptr && takePlan (count))
    {
        plan = nullptr;
        return;
    }
    int p = position;
    double f = fraction;
    for (int n = 0; n < count; ++n)
        step (p, f);
    position = p;
    fraction = f;
}

bool SampleReader::takePlan (int count) noexcept
{
    if (count == plannedCount)
        return true;
    // Planned for another length: back to where the plan began, and on without it.
    jassertfalse;
    position = plannedFromPosition;
    fraction = plannedFromFraction;
    plan = nullptr;
    return false;
}

void SampleReader::planWalks (SampleReader* const* readers, int count, int frames, WalkPlan& plan) noexcept
{
#if TOVRA_SIMD_X86
    // A frame count the plan can't hold means nothing is planned, and the readers then render on
    // their own.
    if (frames <= 0 || frames > WalkPlan::frames)
        return;

    SampleReader* lanes[WalkPlan::lanes] {};
    int used = 0;
    for (int i = 0; i < count && used < WalkPlan::lanes; ++i)
    {
        auto* r = readers[i];
        // A reader that is already in a plan is passed over, so no reader takes two lanes; a
        // reader without moving sums can't use a lane.
        if (r == nullptr || ! r->isActive() || r->plan != nullptr || movingSumsFor (*r).eight == nullptr)
            continue;
        r->plan = &plan;
        r->planLane = used;
        r->plannedCount = frames;
        // Where the reader stood, so that takePlan can put it back if the next call is for another
        // length.
        r->plannedFromPosition = r->position;
        r->plannedFromFraction = r->fraction;
        lanes[used++] = r;
    }
    if (used == 0)
        return;
    if (simd::activeLevel() >= simd::Level::avx512)
        reader::planWalksAvx512 (lanes, frames, plan);
    else
        reader::planWalksAvx (lanes, frames, plan);
#else
    juce::ignoreUnused (readers, count, frames, plan);
#endif
}

KernelCache buildKernelCache (const Zone& zone, double outputRate)
{
    KernelCache cache;
    // The rate is set even when the cache stays empty, so start sees a matching rate, finds no
    // entry and builds kernels per frame.
    cache.sampleRate = outputRate;

    if (! zone.hasAudio() || ! (outputRate > 0.0))
        return cache;

    for (int step = 0; step < 12; ++step)
    {
        // Each semitone above the root gives one increment, folded by octaves into (1, 2]: 0.75
        // becomes 1.5 and 5 becomes 1.25. The loops stop after 64 halvings or doublings, and any
        // increment still outside (1, 2] is skipped.
        double a = zone.playbackIncrement (zone.values.rootNote + step, outputRate);
        if (! (a > 0.0) || ! std::isfinite (a))
            continue;

        for (int i = 0; i < 64 && a > 2.0; ++i)
            a *= 0.5;
        for (int i = 0; i < 64 && a <= 1.0; ++i)
            a *= 2.0;
        if (a <= 1.0 || a > 2.0)
            continue;

        const int taps = kernelTaps (a);
        // Semitones that fold onto a ratio already built share that entry.
        if (cache.find (a, taps) != nullptr)
            continue;

        KernelCache::Entry entry;
        entry.ratio = a;
        entry.taps = taps;
        entry.kernels.resize (static_cast<size_t> ((KernelCache::phases + 1) * taps));
        entry.deltas.resize (static_cast<size_t> (KernelCache::phases * taps));

        // Phases run from 0 to 512 inclusive, 513 rows in all, so the deltas of phase 511 have a
        // next row to subtract from.
        for (int p = 0; p <= KernelCache::phases; ++p)
            makeKernel (a, taps, p / double (KernelCache::phases), entry.kernels.data() + p * taps);

        for (size_t i = 0; i < entry.deltas.size(); ++i)
            entry.deltas[i] = entry.kernels[i + (size_t) taps] - entry.kernels[i];

        cache.entries.push_back (std::move (entry));
    }

    return cache;
}

void rebuildKernelCache (Zone& zone, double outputRate)
{
    // Readers started from the old cache point into its entries, and this assignment releases
    // them.
    zone.kernelCache = buildKernelCache (zone, outputRate);
}
} // namespace tovra

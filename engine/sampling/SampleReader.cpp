#include "engine/sampling/SampleReader.h"

#include "engine/Simd.h"

#include <cmath>

namespace tovra
{
namespace
{
constexpr double fullLevelSemitones = 48.0; // no fade up to this distance from the root
constexpr double silentSemitones = 60.0;    // silent from here on
constexpr int maxLevel = zoneLevels - 1;
constexpr double maxLevelIncrement = 2.0;
constexpr double maxIncrement = 8.0;

// sum over m of (k[m] + w x d[m]) x data[m] for taps a multiple of 4: eight running sums, the
// last four taps added to the first four, then the halves added and summed (s0 + s2) + (s1 + s3).
// The SSE2 form below keeps the eight sums in two registers and gives the same values to the bit.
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
    for (int j = 0; m + j < taps; ++j)
    {
        const float c = k[m + j] + w * d[m + j];
        l[j] += c * left[m + j];
        if (right != nullptr)
            r[j] += c * right[m + j];
    }

    auto horizontal = [] (const float* v)
    {
        return ((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]));
    };
    outLeft = horizontal (l);
    outRight = right != nullptr ? horizontal (r) : outLeft;
}

#if TOVRA_SIMD_X86
inline void dotProductSse2 (const float* k, const float* d, float w, const float* left, const float* right,
                            int taps, float& outLeft, float& outRight) noexcept
{
    const __m128 weight = _mm_set1_ps (w);
    __m128 l0 = _mm_setzero_ps(), l1 = _mm_setzero_ps();
    __m128 r0 = _mm_setzero_ps(), r1 = _mm_setzero_ps();
    int m = 0;

    if (right != nullptr)
    {
        for (; m + 8 <= taps; m += 8)
        {
            const __m128 c0 = _mm_add_ps (_mm_loadu_ps (k + m), _mm_mul_ps (weight, _mm_loadu_ps (d + m)));
            const __m128 c1 = _mm_add_ps (_mm_loadu_ps (k + m + 4), _mm_mul_ps (weight, _mm_loadu_ps (d + m + 4)));
            l0 = _mm_add_ps (l0, _mm_mul_ps (c0, _mm_loadu_ps (left + m)));
            l1 = _mm_add_ps (l1, _mm_mul_ps (c1, _mm_loadu_ps (left + m + 4)));
            r0 = _mm_add_ps (r0, _mm_mul_ps (c0, _mm_loadu_ps (right + m)));
            r1 = _mm_add_ps (r1, _mm_mul_ps (c1, _mm_loadu_ps (right + m + 4)));
        }
        if (m < taps)
        {
            const __m128 c0 = _mm_add_ps (_mm_loadu_ps (k + m), _mm_mul_ps (weight, _mm_loadu_ps (d + m)));
            l0 = _mm_add_ps (l0, _mm_mul_ps (c0, _mm_loadu_ps (left + m)));
            r0 = _mm_add_ps (r0, _mm_mul_ps (c0, _mm_loadu_ps (right + m)));
        }
    }
    else
    {
        for (; m + 8 <= taps; m += 8)
        {
            const __m128 c0 = _mm_add_ps (_mm_loadu_ps (k + m), _mm_mul_ps (weight, _mm_loadu_ps (d + m)));
            const __m128 c1 = _mm_add_ps (_mm_loadu_ps (k + m + 4), _mm_mul_ps (weight, _mm_loadu_ps (d + m + 4)));
            l0 = _mm_add_ps (l0, _mm_mul_ps (c0, _mm_loadu_ps (left + m)));
            l1 = _mm_add_ps (l1, _mm_mul_ps (c1, _mm_loadu_ps (left + m + 4)));
        }
        if (m < taps)
        {
            const __m128 c0 = _mm_add_ps (_mm_loadu_ps (k + m), _mm_mul_ps (weight, _mm_loadu_ps (d + m)));
            l0 = _mm_add_ps (l0, _mm_mul_ps (c0, _mm_loadu_ps (left + m)));
        }
    }

    auto horizontal = [] (__m128 v)
    {
        const __m128 high = _mm_movehl_ps (v, v);
        const __m128 pair = _mm_add_ps (v, high);
        return _mm_cvtss_f32 (_mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1)));
    };

    outLeft = horizontal (_mm_add_ps (l0, l1));
    outRight = right != nullptr ? horizontal (_mm_add_ps (r0, r1)) : outLeft;
}
#endif

inline void dotProduct (const float* k, const float* d, float w, const float* left, const float* right,
                        int taps, float& outLeft, float& outRight) noexcept
{
#if TOVRA_SIMD_X86
    if (simd::activeLevel() >= simd::Level::sse2)
    {
        dotProductSse2 (k, d, w, left, right, taps, outLeft, outRight);
        return;
    }
#endif
    dotProductScalar (k, d, w, left, right, taps, outLeft, outRight);
}

#if TOVRA_SIMD_X86
// Eight taps per step in one 256-bit register. The same sums as dotProduct, to the bit: lanes 0-3
// of an accumulator are its first four-tap accumulator and lanes 4-7 its second, the final step
// of four adds to the first, and the halves are added before the same horizontal sum. No fused
// multiply-add, which would round differently.
TOVRA_TARGET_AVX_INLINE __m256 coefficients8 (const float* k, const float* d, __m256 w) noexcept
{
    return _mm256_add_ps (_mm256_loadu_ps (k), _mm256_mul_ps (w, _mm256_loadu_ps (d)));
}

TOVRA_TARGET_AVX_INLINE __m128 coefficients4 (const float* k, const float* d, __m256 w) noexcept
{
    return _mm_add_ps (_mm_loadu_ps (k), _mm_mul_ps (_mm256_castps256_ps128 (w), _mm_loadu_ps (d)));
}

TOVRA_TARGET_AVX_INLINE __m256 multiplyAdd (__m256 acc, __m256 c, const float* x) noexcept
{
    return _mm256_add_ps (acc, _mm256_mul_ps (c, _mm256_loadu_ps (x)));
}

TOVRA_TARGET_AVX_INLINE __m256 multiplyAdd4 (__m256 acc, __m128 c, const float* x) noexcept
{
    const __m128 low = _mm_add_ps (_mm256_castps256_ps128 (acc), _mm_mul_ps (c, _mm_loadu_ps (x)));
    return _mm256_insertf128_ps (acc, low, 0);
}

// What a table render reads from the reader, copied once, out of reach of the output's stores.
struct TableSource
{
    const float* kernels;
    const float* deltas;
    double phases;
    const float* dataLeft;
    const float* dataRight;
    float gain;
};

// The kernel row for a fraction: the table's phase below it and the weight of the next one.
struct KernelRow
{
    const float* k;
    const float* d;
    __m256 w;
};

TOVRA_TARGET_AVX_INLINE KernelRow kernelRow (const TableSource& source, double fraction, int taps) noexcept
{
    const double q = source.phases * fraction;
    const int i = static_cast<int> (q);
    return { source.kernels + i * taps, source.deltas + i * taps, _mm256_set1_ps (static_cast<float> (q - i)) };
}

// The interpolated coefficients of a row, kept for the frames that share its fraction.
TOVRA_TARGET_AVX_INLINE void keepCoefficients (const KernelRow& row, int taps, float* coefficients) noexcept
{
    const int eights = taps & ~7;
    for (int m = 0; m < eights; m += 8)
        _mm256_store_ps (coefficients + m, coefficients8 (row.k + m, row.d + m, row.w));
    if ((taps & 4) != 0)
        _mm_store_ps (coefficients + eights, coefficients4 (row.k + eights, row.d + eights, row.w));
}

// One frame's taps from kept coefficients, into an accumulator per channel.
template <bool stereo>
TOVRA_TARGET_AVX_INLINE void sumKeptTaps (const float* coefficients, const float* l, const float* r, int taps,
                                          __m256& accLeft, __m256& accRight) noexcept
{
    const int eights = taps & ~7;
    for (int m = 0; m < eights; m += 8)
    {
        const __m256 c = _mm256_load_ps (coefficients + m);
        accLeft = multiplyAdd (accLeft, c, l + m);
        if (stereo)
            accRight = multiplyAdd (accRight, c, r + m);
    }
    if ((taps & 4) != 0)
    {
        const __m128 c = _mm_load_ps (coefficients + eights);
        accLeft = multiplyAdd4 (accLeft, c, l + eights);
        if (stereo)
            accRight = multiplyAdd4 (accRight, c, r + eights);
    }
}

// One frame's taps, the coefficients interpolated on the way.
template <bool stereo>
TOVRA_TARGET_AVX_INLINE void sumTaps (const KernelRow& row, const float* l, const float* r, int taps,
                                      __m256& accLeft, __m256& accRight) noexcept
{
    const int eights = taps & ~7;
    for (int m = 0; m < eights; m += 8)
    {
        const __m256 c = coefficients8 (row.k + m, row.d + m, row.w);
        accLeft = multiplyAdd (accLeft, c, l + m);
        if (stereo)
            accRight = multiplyAdd (accRight, c, r + m);
    }
    if ((taps & 4) != 0)
    {
        const __m128 c = coefficients4 (row.k + eights, row.d + eights, row.w);
        accLeft = multiplyAdd4 (accLeft, c, l + eights);
        if (stereo)
            accRight = multiplyAdd4 (accRight, c, r + eights);
    }
}

// Both channels' horizontal sums, (v0 + v2) + (v1 + v3) of each half-sum, times the gain, stored.
TOVRA_TARGET_AVX_INLINE void finish (__m256 l, __m256 r, __m128 gain, float* left, float* right) noexcept
{
    const __m128 a = _mm_add_ps (_mm256_castps256_ps128 (l), _mm256_extractf128_ps (l, 1));
    const __m128 b = _mm_add_ps (_mm256_castps256_ps128 (r), _mm256_extractf128_ps (r, 1));
    const __m128 pairs = _mm_add_ps (_mm_movelh_ps (a, b), _mm_movehl_ps (b, a)); // a0+a2 a1+a3 b0+b2 b1+b3
    const __m128 sums = _mm_mul_ps (_mm_add_ps (pairs, _mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (2, 3, 0, 1))), gain);
    _mm_store_ss (left, sums);
    if (right != nullptr)
        _mm_store_ss (right, _mm_movehl_ps (sums, sums));
}

TOVRA_TARGET_AVX_INLINE float finishMono (__m256 l, float gain) noexcept
{
    const __m128 a = _mm_add_ps (_mm256_castps256_ps128 (l), _mm256_extractf128_ps (l, 1));
    const __m128 pair = _mm_add_ps (a, _mm_movehl_ps (a, a));
    return _mm_cvtss_f32 (_mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1))) * gain;
}

// Frame n of the output, from a stereo zone's two sums or a mono zone's one (given to both).
template <bool stereo>
TOVRA_TARGET_AVX_INLINE void writeFrame (__m256 accLeft, __m256 accRight, float gain, float* left, float* right, int n) noexcept
{
    if (stereo)
    {
        finish (accLeft, accRight, _mm_set1_ps (gain), left + n, right != nullptr ? right + n : nullptr);
    }
    else
    {
        const float v = finishMono (accLeft, gain);
        left[n] = v;
        if (right != nullptr)
            right[n] = v;
    }
}

// With a whole-number increment, a fraction that the step gives back unchanged stays so: each frame
// then only moves the position by the increment, until the loop wraps.
TOVRA_TARGET_AVX_INLINE bool standsStill (double increment, double fraction) noexcept
{
    const double s = increment + fraction;
    return s < increment + 1.0 && s - increment == fraction;
}

// Where a table render stands, moved on one output frame at a time as SampleReader::step moves it.
struct TableWalk
{
    double increment;
    int wholeFrames;
    bool wholeIncrement;
    int wrapFrom; // position + fraction >= wrapLimit needs position > wrapLimit - 1
    int position;
    double fraction;
    bool still;
};

TOVRA_TARGET_AVX_INLINE TableWalk startWalk (const SampleReader& reader) noexcept
{
    const bool wholeIncrement = reader.increment == static_cast<double> (static_cast<int> (reader.increment));
    return { reader.increment,
             static_cast<int> (reader.increment),
             wholeIncrement,
             static_cast<int> (std::floor (reader.wrapLimit - 1.0)) + 1,
             reader.position,
             reader.fraction,
             wholeIncrement && standsStill (reader.increment, reader.fraction) };
}

// The step of SampleReader::step with a shorter chain from one fraction to the next:
// s = increment + fraction lies in [whole, whole + 2), so floor (s) is whole or whole + 1 and both
// differences below are exact.
TOVRA_TARGET_AVX_INLINE void stepFraction (TableWalk& walk) noexcept
{
    const __m128d sum = _mm_add_sd (_mm_set1_pd (walk.increment), _mm_set1_pd (walk.fraction));
    const __m128d rest = _mm_sub_sd (sum, _mm_set1_pd (static_cast<double> (walk.wholeFrames)));
    const __m128d restLessOne = _mm_sub_sd (rest, _mm_set1_pd (1.0));
    const int below = _mm_movemask_pd (restLessOne) & 1; // rest < 1 (sign of rest - 1)
    walk.fraction = _mm_cvtsd_f64 (_mm_blendv_pd (restLessOne, rest, restLessOne));
    walk.position += walk.wholeFrames + 1 - below;

    if (walk.fraction >= 1.0) // only from a fraction already at 1, which a wrap's carry can leave
    {
        walk.position -= walk.wholeFrames + 1 - below;
        walk.fraction = _mm_cvtsd_f64 (sum) - std::floor (_mm_cvtsd_f64 (sum));
        walk.position += static_cast<int> (std::floor (_mm_cvtsd_f64 (sum)));
    }
    walk.still = walk.wholeIncrement && standsStill (walk.increment, walk.fraction);
}

// Past the wrap limit, back by whole loop lengths; only due once the position reaches wrapFrom.
TOVRA_TARGET_AVX_INLINE void wrapIfDue (TableWalk& walk, const SampleReader& reader) noexcept
{
    if (walk.position < walk.wrapFrom)
        return;

    while (walk.position + walk.fraction >= reader.wrapLimit)
    {
        walk.fraction -= reader.loopFraction;
        walk.position -= reader.loopWhole;
        if (walk.fraction < 0.0)
        {
            walk.fraction += 1.0;
            walk.position -= 1;
        }
    }
    walk.still = walk.wholeIncrement && standsStill (walk.increment, walk.fraction);
}

// One output frame on: by the increment, and back by the loop length past the wrap limit.
TOVRA_TARGET_AVX_INLINE void nextFrame (TableWalk& walk, const SampleReader& reader) noexcept
{
    if (walk.still)
        walk.position += walk.wholeFrames;
    else
        stepFraction (walk);
    wrapIfDue (walk, reader);
}

// Table kernels, stereo or mono data. fixedTaps: the kernel length, so that the loops unroll (0:
// taken from the reader).
template <bool stereo, int fixedTaps>
TOVRA_TARGET_AVX void renderTableAvx (SampleReader& reader, float* left, float* right, int count) noexcept
{
    const int taps = fixedTaps != 0 ? fixedTaps : reader.taps;
    const TableSource source { reader.kernelTable, reader.deltaTable, reader.phases,
                               reader.dataLeft,    reader.dataRight,  reader.gain };
    TableWalk walk = startWalk (reader);

    if (walk.wholeIncrement)
    {
        // The fraction only changes at loop wraps, so the interpolated coefficients are kept.
        alignas (32) float coefficients[maxKernelTaps + 8];
        double coefficientFraction = -1.0; // none worked out yet

        for (int n = 0; n < count; ++n)
        {
            if (walk.fraction != coefficientFraction)
            {
                keepCoefficients (kernelRow (source, walk.fraction, taps), taps, coefficients);
                coefficientFraction = walk.fraction;
            }
            __m256 accLeft = _mm256_setzero_ps(), accRight = _mm256_setzero_ps();
            sumKeptTaps<stereo> (coefficients, source.dataLeft + walk.position,
                                 stereo ? source.dataRight + walk.position : nullptr, taps, accLeft, accRight);
            writeFrame<stereo> (accLeft, accRight, source.gain, left, right, n);
            nextFrame (walk, reader);
        }
    }
    else
    {
        for (int n = 0; n < count; ++n)
        {
            __m256 accLeft = _mm256_setzero_ps(), accRight = _mm256_setzero_ps();
            sumTaps<stereo> (kernelRow (source, walk.fraction, taps), source.dataLeft + walk.position,
                             stereo ? source.dataRight + walk.position : nullptr, taps, accLeft, accRight);
            writeFrame<stereo> (accLeft, accRight, source.gain, left, right, n);
            nextFrame (walk, reader);
        }
    }

    reader.position = walk.position;
    reader.fraction = walk.fraction;
}

template <bool stereo>
void renderTableAvxWithTaps (SampleReader& reader, float* left, float* right, int count) noexcept
{
    switch (reader.taps)
    {
        case 32: renderTableAvx<stereo, 32> (reader, left, right, count); break;
        case 36: renderTableAvx<stereo, 36> (reader, left, right, count); break;
        case 40: renderTableAvx<stereo, 40> (reader, left, right, count); break;
        case 44: renderTableAvx<stereo, 44> (reader, left, right, count); break;
        case 48: renderTableAvx<stereo, 48> (reader, left, right, count); break;
        case 52: renderTableAvx<stereo, 52> (reader, left, right, count); break;
        case 56: renderTableAvx<stereo, 56> (reader, left, right, count); break;
        case 60: renderTableAvx<stereo, 60> (reader, left, right, count); break;
        case 64: renderTableAvx<stereo, 64> (reader, left, right, count); break;
        default: renderTableAvx<stereo, 0> (reader, left, right, count); break;
    }
}

void renderTableAvx (SampleReader& reader, float* left, float* right, int count) noexcept
{
    if (reader.dataRight != nullptr)
        renderTableAvxWithTaps<true> (reader, left, right, count);
    else
        renderTableAvxWithTaps<false> (reader, left, right, count);
}
#endif
} // namespace

bool SampleReader::start (const Zone* newZone, double note, double outputRate, juce::int64 startFrame) noexcept
{
    deactivate();

    if (newZone == nullptr || ! newZone->hasAudio())
        return false;

    double inc = newZone->playbackIncrement (note, outputRate);
    if (! (inc > 0.0) || ! std::isfinite (inc))
        return false;

    const double distance = std::abs (note - newZone->values.rootNote + newZone->values.fineTuneCents / 100.0);
    double fade = 1.0;

    if (distance >= silentSemitones)
        return false;

    if (distance > fullLevelSemitones)
    {
        fade = (1.0 + std::cos (juce::MathConstants<double>::pi * (distance - fullLevelSemitones) / (silentSemitones - fullLevelSemitones))) / 2.0;
        if (fade <= 0.0)
            return false;
    }

    int newLevel = 0;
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
        const auto& table = sincTable();
        kernelTable = table.kernels;
        deltaTable = table.deltas;
        phases = sincPhases;
        perFrame = false;
        bandwidthRatio = 1.0;
        taps = sincTaps;
    }

    const auto& lv = newZone->levels[newLevel];
    const int offset = lv.pad - (taps / 2 - 1);
    dataLeft = lv.samples.getReadPointer (0) + offset;
    dataRight = newZone->channels == 2 ? lv.samples.getReadPointer (1) + offset : nullptr;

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
        makeKernel (bandwidthRatio, taps, fraction, scratch);
        kernel = scratch;
        delta = scratch;
        weight = 0.0f;
    }
    else
    {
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
    if (! perFrame && simd::activeLevel() >= simd::Level::avx)
    {
        renderTableAvx (*this, left, right, count);
        return;
    }
#endif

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

void SampleReader::advance (int count) noexcept
{
    int p = position;
    double f = fraction;
    for (int n = 0; n < count; ++n)
        step (p, f);
    position = p;
    fraction = f;
}

KernelCache buildKernelCache (const Zone& zone, double outputRate)
{
    KernelCache cache;
    cache.sampleRate = outputRate;

    if (! zone.hasAudio() || ! (outputRate > 0.0))
        return cache;

    for (int step = 0; step < 12; ++step)
    {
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
        if (cache.find (a, taps) != nullptr)
            continue;

        KernelCache::Entry entry;
        entry.ratio = a;
        entry.taps = taps;
        entry.kernels.resize (static_cast<size_t> ((KernelCache::phases + 1) * taps));
        entry.deltas.resize (static_cast<size_t> (KernelCache::phases * taps));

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
    zone.kernelCache = buildKernelCache (zone, outputRate);
}
} // namespace tovra

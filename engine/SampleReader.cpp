#include "engine/SampleReader.h"

#include <cmath>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
 #include <xmmintrin.h>
 #define TOVRA_SSE 1
#endif

namespace tovra
{
namespace
{
constexpr double pi = 3.1415926535897932384626433832795;
constexpr double fullLevelSemitones = 48.0; // no fade up to this distance from the root
constexpr double silentSemitones = 60.0;    // silent from here on
constexpr int maxLevel = zoneLevels - 1;
constexpr double maxLevelIncrement = 2.0;
constexpr double maxIncrement = 8.0;

// sum over m of (k[m] + w x d[m]) x data[m], eight taps per step, then a final step of four.
// taps is a multiple of 4.
inline void dotProduct (const float* k, const float* d, float w, const float* left, const float* right,
                        int taps, float& outLeft, float& outRight) noexcept
{
#if TOVRA_SSE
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
#else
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
    outLeft = ((l[0] + l[4]) + (l[1] + l[5])) + ((l[2] + l[6]) + (l[3] + l[7]));
    outRight = right != nullptr ? ((r[0] + r[4]) + (r[1] + r[5])) + ((r[2] + r[6]) + (r[3] + r[7])) : outLeft;
#endif
}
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
        fade = (1.0 + std::cos (pi * (distance - fullLevelSemitones) / (silentSemitones - fullLevelSemitones))) / 2.0;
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
    for (int n = 0; n < count; ++n)
    {
        float l, r;
        readFrame (l, r);
        left[n] = l;
        if (right != nullptr)
            right[n] = r;

        const double s = increment + fraction;
        const double whole = std::floor (s);
        position += static_cast<int> (whole);
        fraction = s - whole;

        // Past the wrap limit, jump back by exactly one loop length; the loop's fraction carries.
        while (position + fraction >= wrapLimit)
        {
            fraction -= loopFraction;
            position -= loopWhole;
            if (fraction < 0.0)
            {
                fraction += 1.0;
                position -= 1;
            }
        }
    }
}

void SampleReader::advance (int count) noexcept
{
    for (int n = 0; n < count; ++n)
    {
        const double s = increment + fraction;
        const double whole = std::floor (s);
        position += static_cast<int> (whole);
        fraction = s - whole;

        while (position + fraction >= wrapLimit)
        {
            fraction -= loopFraction;
            position -= loopWhole;
            if (fraction < 0.0)
            {
                fraction += 1.0;
                position -= 1;
            }
        }
    }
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

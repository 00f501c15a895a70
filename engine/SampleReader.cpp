/*
 * Plays a zone's audio at a note's pitch by band-limited interpolation: each output frame is a
 * kernel's dot product with a window of samples at the read position. start chooses a level of the
 * zone by halving the increment while it exceeds 2, picks a kernel source and a fade for notes far
 * from the root, and sets the position. render writes frames while moving position and fraction;
 * advance moves without writing. Kernels come from the shared sinc table for increments up to 1,
 * otherwise from the zone's KernelCache, or are built per frame when the cache has no match.
 */
#include "engine/SampleReader.h"

#include <cmath>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
 #include <xmmintrin.h>
 #define TOVRA_SSE 1
#endif

// Eight taps per step fit one 256-bit register; chosen at run time where the processor has it.
#if TOVRA_SSE && defined(__GNUC__) && defined(__x86_64__)
 #include <immintrin.h>
 #define TOVRA_AVX 1
 #define TOVRA_AVX_FUNCTION __attribute__ ((target ("avx")))
 #define TOVRA_AVX_INLINE __attribute__ ((target ("avx"), always_inline)) inline
#endif

namespace tovra
{
namespace
{
// The level fades with distance from the root in semitones: full level up to 48, then a
// half-cosine down to silence at 60.
constexpr double fullLevelSemitones = 48.0; // no fade up to this distance from the root
constexpr double silentSemitones = 60.0;    // silent from here on
constexpr int maxLevel = zoneLevels - 1;
// A further level is taken while the increment is above 2. Whatever remains at the last level is
// capped at 8.
constexpr double maxLevelIncrement = 2.0;
constexpr double maxIncrement = 8.0;

// sum over m of (k[m] + w x d[m]) x data[m], eight taps per step, then a final step of four.
// taps is a multiple of 4.
inline void dotProduct (const float* k, const float* d, float w, const float* left, const float* right,
                        int taps, float& outLeft, float& outRight) noexcept
{
#if TOVRA_SSE
    // SSE: per channel, two four-lane accumulators take the eight-tap steps and the closing four
    // taps go into the first. The mono branch repeats the loop without the right channel, so right
    // is not tested for each tap.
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

    // Adds the four lanes as (v0 + v2) + (v1 + v3).
    auto horizontal = [] (__m128 v)
    {
        const __m128 high = _mm_movehl_ps (v, v);
        const __m128 pair = _mm_add_ps (v, high);
        return _mm_cvtss_f32 (_mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1)));
    };

    outLeft = horizontal (_mm_add_ps (l0, l1));
    // Mono data gives the same sum to both outputs.
    outRight = right != nullptr ? horizontal (_mm_add_ps (r0, r1)) : outLeft;
#else
    // Without SSE there are eight scalar accumulators per channel, and the final four taps add
    // into slots 0 to 3.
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

#if TOVRA_AVX
// Decided once when the library loads, so the audio thread never asks.
const bool hasAvx = []
{
    // GCC asks for __builtin_cpu_init before __builtin_cpu_supports in code that may run before
    // constructors, as this initialiser can.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

// The same sums as dotProduct, to the bit: lanes 0-3 of an accumulator are its first four-tap
// accumulator and lanes 4-7 its second, the final step of four adds to the first, and the halves
// are added before the same horizontal sum. No fused multiply-add, which would round differently.
TOVRA_AVX_INLINE __m256 coefficients8 (const float* k, const float* d, __m256 w) noexcept
{
    return _mm256_add_ps (_mm256_loadu_ps (k), _mm256_mul_ps (w, _mm256_loadu_ps (d)));
}

TOVRA_AVX_INLINE __m128 coefficients4 (const float* k, const float* d, __m256 w) noexcept
{
    return _mm_add_ps (_mm_loadu_ps (k), _mm_mul_ps (_mm256_castps256_ps128 (w), _mm_loadu_ps (d)));
}

TOVRA_AVX_INLINE __m256 multiplyAdd (__m256 acc, __m256 c, const float* x) noexcept
{
    return _mm256_add_ps (acc, _mm256_mul_ps (c, _mm256_loadu_ps (x)));
}

// Adds four taps into the low half only, as dotProduct's final step adds into its first
// accumulator; the high half is kept.
TOVRA_AVX_INLINE __m256 multiplyAdd4 (__m256 acc, __m128 c, const float* x) noexcept
{
    const __m128 low = _mm_add_ps (_mm256_castps256_ps128 (acc), _mm_mul_ps (c, _mm_loadu_ps (x)));
    return _mm256_insertf128_ps (acc, low, 0);
}

// Both channels' horizontal sums, (v0 + v2) + (v1 + v3) of each half-sum, times the gain, stored.
TOVRA_AVX_INLINE void finish (__m256 l, __m256 r, __m128 gain, float* left, float* right) noexcept
{
    const __m128 a = _mm_add_ps (_mm256_castps256_ps128 (l), _mm256_extractf128_ps (l, 1));
    const __m128 b = _mm_add_ps (_mm256_castps256_ps128 (r), _mm256_extractf128_ps (r, 1));
    const __m128 pairs = _mm_add_ps (_mm_movelh_ps (a, b), _mm_movehl_ps (b, a)); // a0+a2 a1+a3 b0+b2 b1+b3
    // The shuffle swaps neighbouring lanes, so lane 0 holds (a0 + a2) + (a1 + a3) and lane 2 holds
    // the same for the right channel. The gain is applied after the sums, as readFrame applies it.
    const __m128 sums = _mm_mul_ps (_mm_add_ps (pairs, _mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (2, 3, 0, 1))), gain);
    _mm_store_ss (left, sums);
    if (right != nullptr)
        _mm_store_ss (right, _mm_movehl_ps (sums, sums));
}

TOVRA_AVX_INLINE float finishMono (__m256 l, float gain) noexcept
{
    const __m128 a = _mm_add_ps (_mm256_castps256_ps128 (l), _mm256_extractf128_ps (l, 1));
    const __m128 pair = _mm_add_ps (a, _mm_movehl_ps (a, a));
    return _mm_cvtss_f32 (_mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1))) * gain;
}

// With a whole-number increment, a fraction that the step gives back unchanged stays so: each frame
// then only moves the position by the increment, until the loop wraps.
TOVRA_AVX_INLINE bool standsStill (double increment, double fraction) noexcept
{
    // Example: increment 2 and fraction 0.25 give s = 2.25, which is below 3, and 2.25 - 2 is
    // exactly 0.25, so the fraction stands still. A fraction of 1e-17 is lost in s = 2, so it does
    // not.
    const double s = increment + fraction;
    return s < increment + 1.0 && s - increment == fraction;
}

// Table kernels, stereo or mono data. When the fraction is unchanged from the frame before (a
// whole-number increment between loop wraps) the interpolated coefficients are reused.
// fixedTaps: the kernel length, so that the loops unroll (0: taken from the reader).
template <bool stereo, int fixedTaps>
TOVRA_AVX_FUNCTION void renderTableAvx (SampleReader& reader, float* left, float* right, int count) noexcept
{
    // Eight floats of headroom past the longest kernel, aligned to 32 bytes for the aligned loads
    // and stores below.
    alignas (32) float coefficients[maxKernelTaps + 8];
    const float* const kernels = reader.kernelTable;
    const float* const deltas = reader.deltaTable;
    const float* const dataLeft = reader.dataLeft;
    const float* const dataRight = reader.dataRight;
    const int taps = fixedTaps != 0 ? fixedTaps : reader.taps;
    // taps 36 gives eights 32 plus a step of four; taps 40 gives eights 40 and no step of four.
    // taps is taken to be a multiple of 4.
    const int eights = taps & ~7;
    const bool four = (taps & 4) != 0;
    const double phases = reader.phases;
    const float gain = reader.gain;
    const __m128 gains = _mm_set1_ps (gain);
    // True when the increment has no fractional part; only then can the fraction repeat from frame
    // to frame.
    const bool wholeIncrement = reader.increment == static_cast<double> (static_cast<int> (reader.increment));
    int position = reader.position;
    double fraction = reader.fraction;
    double coefficientFraction = -1.0; // none computed yet
    const int wholeFrames = static_cast<int> (reader.increment);
    const __m128d wholeStep = _mm_set1_pd (static_cast<double> (wholeFrames));
    const __m128d one = _mm_set1_pd (1.0);
    // position + fraction >= wrapLimit needs position > wrapLimit - 1.
    const int wrapFrom = static_cast<int> (std::floor (reader.wrapLimit - 1.0)) + 1;
    bool still = wholeIncrement && standsStill (reader.increment, fraction);

    for (int n = 0; n < count; ++n)
    {
        const float* const l = dataLeft + position;
        const float* const r = stereo ? dataRight + position : nullptr;
        __m256 accLeft = _mm256_setzero_ps(), accRight = _mm256_setzero_ps();

        if (wholeIncrement)
        {
            // The first frame always computes, because -1 is never a fraction. Later frames
            // recompute only when the fraction has changed, for example after a loop wrap.
            if (fraction != coefficientFraction)
            {
                // The whole part of q picks the kernel row, and its remainder weights the delta
                // towards the next row.
                const double q = phases * fraction;
                const int i = static_cast<int> (q);
                const __m256 w = _mm256_set1_ps (static_cast<float> (q - i));
                const float* const k = kernels + i * taps;
                const float* const d = deltas + i * taps;
                for (int m = 0; m < eights; m += 8)
                    _mm256_store_ps (coefficients + m, coefficients8 (k + m, d + m, w));
                if (four)
                    _mm_store_ps (coefficients + eights, coefficients4 (k + eights, d + eights, w));
                coefficientFraction = fraction;
            }

            for (int m = 0; m < eights; m += 8)
            {
                const __m256 c = _mm256_load_ps (coefficients + m);
                accLeft = multiplyAdd (accLeft, c, l + m);
                if (stereo)
                    accRight = multiplyAdd (accRight, c, r + m);
            }
            if (four)
            {
                const __m128 c = _mm_load_ps (coefficients + eights);
                accLeft = multiplyAdd4 (accLeft, c, l + eights);
                if (stereo)
                    accRight = multiplyAdd4 (accRight, c, r + eights);
            }
        }
        else
        {
            // A non-whole increment changes the fraction every frame, so the coefficients are
            // formed inline rather than stored.
            const double q = phases * fraction;
            const int i = static_cast<int> (q);
            const __m256 w = _mm256_set1_ps (static_cast<float> (q - i));
            const float* const k = kernels + i * taps;
            const float* const d = deltas + i * taps;

            for (int m = 0; m < eights; m += 8)
            {
                const __m256 c = coefficients8 (k + m, d + m, w);
                accLeft = multiplyAdd (accLeft, c, l + m);
                if (stereo)
                    accRight = multiplyAdd (accRight, c, r + m);
            }
            if (four)
            {
                const __m128 c = coefficients4 (k + eights, d + eights, w);
                accLeft = multiplyAdd4 (accLeft, c, l + eights);
                if (stereo)
                    accRight = multiplyAdd4 (accRight, c, r + eights);
            }
        }

        if (stereo)
        {
            finish (accLeft, accRight, gains, left + n, right != nullptr ? right + n : nullptr);
        }
        else
        {
            // With mono data, the one sum also goes to the right output when there is a right
            // buffer.
            const float v = finishMono (accLeft, gain);
            left[n] = v;
            if (right != nullptr)
                right[n] = v;
        }

        if (still)
        {
            // The fraction is unchanged, so only the whole step is added.
            position += wholeFrames;
        }
        else
        {
            // The step of SampleReader::step with a shorter chain from one fraction to the next:
            // s = increment + fraction lies in [whole, whole + 2), so floor (s) is whole or whole + 1
            // and both differences below are exact. The loop wrap can only be due once the whole
            // position reaches wrapFrom.
            const __m128d sum = _mm_add_sd (_mm_set1_pd (reader.increment), _mm_set1_pd (fraction));
            const __m128d rest = _mm_sub_sd (sum, wholeStep);
            const __m128d restLessOne = _mm_sub_sd (rest, one);
            const int below = _mm_movemask_pd (restLessOne) & 1; // rest < 1 (sign of rest - 1)
            // blendv picks by the sign bit of restLessOne: rest when that is negative, otherwise
            // rest - 1. Example: increment 1.75 and fraction 0.5 give sum 2.25 and rest 1.25; rest
            // - 1 = 0.25 is not negative, so the fraction becomes 0.25 and the position moves 2.
            fraction = _mm_cvtsd_f64 (_mm_blendv_pd (restLessOne, rest, restLessOne));
            position += wholeFrames + 1 - below;

            if (fraction >= 1.0) // only from a fraction already at 1, which a wrap's carry can leave
            {
                position -= wholeFrames + 1 - below;
                fraction = _mm_cvtsd_f64 (sum) - std::floor (_mm_cvtsd_f64 (sum));
                position += static_cast<int> (std::floor (_mm_cvtsd_f64 (sum)));
            }
            still = wholeIncrement && standsStill (reader.increment, fraction);
        }

        if (position >= wrapFrom)
        {
            // Subtracts the loop length, whole and fractional parts, until the position is back
            // before wrapLimit, borrowing a frame when the fraction goes negative. Example: a loop
            // of 500.25 from position 1000, fraction 0.1 gives fraction -0.15, then 0.85 at
            // position 499.
            while (position + fraction >= reader.wrapLimit)
            {
                fraction -= reader.loopFraction;
                position -= reader.loopWhole;
                if (fraction < 0.0)
                {
                    fraction += 1.0;
                    position -= 1;
                }
            }
            // A wrap changes the fraction, so whether it stands still is decided again.
            still = wholeIncrement && standsStill (reader.increment, fraction);
        }
    }

    // The loop works on locals, and the reader is written back once at the end.
    reader.position = position;
    reader.fraction = fraction;
}

template <bool stereo>
void renderTableAvxWithTaps (SampleReader& reader, float* left, float* right, int count) noexcept
{
    // Kernel lengths from 32 to 64 in steps of 4 get fixed-length copies so the inner loops
    // unroll. Other lengths read taps at run time.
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
    // Stereo or mono is chosen once per call, by whether the zone has a right channel.
    if (reader.dataRight != nullptr)
        renderTableAvxWithTaps<true> (reader, left, right, count);
    else
        renderTableAvxWithTaps<false> (reader, left, right, count);
}
#endif
} // namespace

bool SampleReader::start (const Zone* newZone, double note, double outputRate, juce::int64 startFrame) noexcept
{
    // Deactivated first, so every early false return leaves the reader inactive.
    deactivate();

    if (newZone == nullptr || ! newZone->hasAudio())
        return false;

    double inc = newZone->playbackIncrement (note, outputRate);
    // !(inc > 0) also rejects NaN.
    if (! (inc > 0.0) || ! std::isfinite (inc))
        return false;

    // Example: root 60, fine tune +50 cents and note 72 give a distance of 12.5.
    const double distance = std::abs (note - newZone->values.rootNote + newZone->values.fineTuneCents / 100.0);
    double fade = 1.0;

    if (distance >= silentSemitones)
        return false;

    if (distance > fullLevelSemitones)
    {
        // Example: distance 54 gives (1 + cos (pi x 6 / 12)) / 2 = 0.5.
        fade = (1.0 + std::cos (juce::MathConstants<double>::pi * (distance - fullLevelSemitones) / (silentSemitones - fullLevelSemitones))) / 2.0;
        if (fade <= 0.0)
            return false;
    }

    int newLevel = 0;
    // Example: increment 5 becomes 2.5 at level 1 and 1.25 at level 2.
    while (inc > maxLevelIncrement && newLevel < maxLevel)
    {
        inc *= 0.5;
        ++newLevel;
    }
    inc = juce::jmin (inc, maxIncrement);

    // taps follows the increment here; the sinc branch below replaces it with sincTaps.
    taps = kernelTaps (inc);
    levelFade = static_cast<float> (fade);
    gain = fade == 1.0 ? newZone->gain : static_cast<float> (newZone->gain * fade);

    if (inc > 1.0)
    {
        // The increment is above 2 only at the last level; the kernel's stretch stops at 2.
        bandwidthRatio = juce::jmin (inc, 2.0);
        // The stretched kernel sums to about the ratio.
        gain = static_cast<float> (newZone->gain * fade / bandwidthRatio);

        const auto& cache = newZone->kernelCache;
        // Cache entries are used only when built for this output rate. Otherwise readFrame builds
        // kernels per frame and render takes the frame-by-frame path.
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
        // Increments up to 1 need no stretched kernel, so every zone uses the shared table.
        const auto& table = sincTable();
        kernelTable = table.kernels;
        deltaTable = table.deltas;
        phases = sincPhases;
        perFrame = false;
        bandwidthRatio = 1.0;
        taps = sincTaps;
    }

    const auto& lv = newZone->levels[newLevel];
    // Shifts the data so that the window at position p reads the level's samples from pad + p -
    // (taps/2 - 1) through pad + p + taps/2. Example: with taps 32, that is pad + p - 15 through
    // pad + p + 16.
    const int offset = lv.pad - (taps / 2 - 1);
    dataLeft = lv.samples.getReadPointer (0) + offset;
    dataRight = newZone->channels == 2 ? lv.samples.getReadPointer (1) + offset : nullptr;

    // The start is clamped to [0, loop start] and then scaled to the chosen level: 1001 at level 1
    // gives position 500 and fraction 0.5.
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
    // With perFrame, the kernel is built for this exact fraction, so the weight is 0 and the
    // delta, which only aliases the kernel, adds nothing.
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
        // Example with 64 phases: fraction 0.3 gives q = 19.2, which is row 19 with weight 0.2
        // towards row 20.
        const double q = phases * fraction;
        const int i = static_cast<int> (q);
        weight = static_cast<float> (q - i);
        kernel = kernelTable + i * taps;
        delta = deltaTable + i * taps;
    }

    dotProduct (kernel, delta, weight, dataLeft + position, dataRight != nullptr ? dataRight + position : nullptr,
                taps, left, right);
    // The gain is applied after the sum; for mono data both outputs carry the left sum.
    left *= gain;
    right *= gain;
}

void SampleReader::render (float* left, float* right, int count) noexcept
{
#if TOVRA_AVX
    // The AVX loop handles only table kernels. Per-frame kernels, and processors without AVX, go
    // frame by frame below.
    if (! perFrame && hasAvx)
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
    // Moves count frames through step without reading any data.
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

    // With no audio or no positive rate, the cache stays empty but keeps the rate.
    if (! zone.hasAudio() || ! (outputRate > 0.0))
        return cache;

    // One ratio for each of the twelve semitone steps from the root upward.
    for (int step = 0; step < 12; ++step)
    {
        double a = zone.playbackIncrement (zone.values.rootNote + step, outputRate);
        if (! (a > 0.0) || ! std::isfinite (a))
            continue;

        // Each ratio is folded into (1, 2] by halving and doubling, at most 64 times each: 3.3
        // becomes 1.65, 0.6 becomes 1.2 and exactly 1 becomes 2. Ratios still outside, such as
        // ones too small for 64 doublings, are skipped.
        for (int i = 0; i < 64 && a > 2.0; ++i)
            a *= 0.5;
        for (int i = 0; i < 64 && a <= 1.0; ++i)
            a *= 2.0;
        if (a <= 1.0 || a > 2.0)
            continue;

        const int taps = kernelTaps (a);
        // Semitones that fold to the same ratio and kernel length are stored once.
        if (cache.find (a, taps) != nullptr)
            continue;

        KernelCache::Entry entry;
        entry.ratio = a;
        entry.taps = taps;
        // There is one more kernel row than delta rows, because delta row p is row p + 1 minus row
        // p and so the last delta row needs row phases.
        entry.kernels.resize (static_cast<size_t> ((KernelCache::phases + 1) * taps));
        entry.deltas.resize (static_cast<size_t> (KernelCache::phases * taps));

        // Row p is the kernel for fraction p / phases, so row phases is the kernel at fraction 1.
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

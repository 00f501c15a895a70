#pragma once

// What the AVX and AVX-512 kernel files share of the moving sums, written once: eight frames'
// sums and their reduction, single frames, and the table of sums by kernel length. Each file
// gives its own frame sums (`Frame`); the rest is the same. Internal linkage, as in
// engine/SimdLanes.h: each kernel file keeps its own copy, built with its own flags.

#include "engine/SimdLanes.h"
#include "engine/sampling/SampleReaderKernels.h"

#if TOVRA_SIMD_X86
 #ifndef __AVX__
  #error "for kernel files built with the AVX flags or wider"
 #endif

namespace tovra::reader
{
namespace
{
TOVRA_STEP __m256 multiplyAdd (__m256 acc, __m256 c, const float* x) noexcept
{
    return _mm256_add_ps (acc, _mm256_mul_ps (c, _mm256_loadu_ps (x)));
}

// A last step of four taps adds to the first four-tap accumulator (lanes 0-3).
TOVRA_STEP __m256 multiplyAdd4 (__m256 acc, __m128 c, const float* x) noexcept
{
    const __m128 low = _mm_add_ps (_mm256_castps256_ps128 (acc), _mm_mul_ps (c, _mm_loadu_ps (x)));
    return _mm256_insertf128_ps (acc, low, 0);
}

// Both channels' horizontal sums, (v0 + v2) + (v1 + v3) of each half-sum, times the gain, stored.
TOVRA_STEP void finish (__m256 l, __m256 r, __m128 gain, float* left, float* right) noexcept
{
    const __m128 a = _mm_add_ps (_mm256_castps256_ps128 (l), _mm256_extractf128_ps (l, 1));
    const __m128 b = _mm_add_ps (_mm256_castps256_ps128 (r), _mm256_extractf128_ps (r, 1));
    const __m128 pairs = _mm_add_ps (_mm_movelh_ps (a, b), _mm_movehl_ps (b, a)); // a0+a2 a1+a3 b0+b2 b1+b3
    const __m128 sums = _mm_mul_ps (_mm_add_ps (pairs, _mm_shuffle_ps (pairs, pairs, _MM_SHUFFLE (2, 3, 0, 1))), gain);
    _mm_store_ss (left, sums);
    if (right != nullptr)
        _mm_store_ss (right, _mm_movehl_ps (sums, sums));
}

TOVRA_STEP float finishMono (__m256 l, float gain) noexcept
{
    const __m128 a = _mm_add_ps (_mm256_castps256_ps128 (l), _mm256_extractf128_ps (l, 1));
    const __m128 pair = _mm_add_ps (a, _mm_movehl_ps (a, a));
    return _mm_cvtss_f32 (_mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1))) * gain;
}

// Frame n of the output, from a stereo zone's two sums or a mono zone's one (given to both).
template <bool stereo>
TOVRA_STEP void writeFrame (__m256 accLeft, __m256 accRight, float gain, float* left, float* right, int n) noexcept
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

// Eight frames' sums at once, each accumulator reduced in the order of the scalar dot product:
// lane j plus lane j + 4, then (0 + 2) + (1 + 3). The sums come out in lane order F0 F2 F4 F6 F1
// F3 F5 F7.
TOVRA_STEP __m256 reduceEight (__m256 f0, __m256 f1, __m256 f2, __m256 f3, __m256 f4, __m256 f5, __m256 f6, __m256 f7) noexcept
{
    const __m256 v01 = _mm256_add_ps (_mm256_permute2f128_ps (f0, f1, 0x20), _mm256_permute2f128_ps (f0, f1, 0x31));
    const __m256 v23 = _mm256_add_ps (_mm256_permute2f128_ps (f2, f3, 0x20), _mm256_permute2f128_ps (f2, f3, 0x31));
    const __m256 v45 = _mm256_add_ps (_mm256_permute2f128_ps (f4, f5, 0x20), _mm256_permute2f128_ps (f4, f5, 0x31));
    const __m256 v67 = _mm256_add_ps (_mm256_permute2f128_ps (f6, f7, 0x20), _mm256_permute2f128_ps (f6, f7, 0x31));
    // Per half: [e, o] of two frames, e = lanes 0 + 2, o = lanes 1 + 3.
    const __m256 r0123 = _mm256_add_ps (_mm256_shuffle_ps (v01, v23, _MM_SHUFFLE (1, 0, 1, 0)),
                                        _mm256_shuffle_ps (v01, v23, _MM_SHUFFLE (3, 2, 3, 2)));
    const __m256 r4567 = _mm256_add_ps (_mm256_shuffle_ps (v45, v67, _MM_SHUFFLE (1, 0, 1, 0)),
                                        _mm256_shuffle_ps (v45, v67, _MM_SHUFFLE (3, 2, 3, 2)));
    return _mm256_add_ps (_mm256_shuffle_ps (r0123, r4567, _MM_SHUFFLE (2, 0, 2, 0)),
                          _mm256_shuffle_ps (r0123, r4567, _MM_SHUFFLE (3, 1, 3, 1)));
}

// Frames n to n + 7 of a plan: their sums are independent of each other, and eight (or four
// stereo ones) share one reduction. Frame<stereo, taps>::sums gives one frame's eight running
// sums per channel.
template <template <bool, int> class Frame, bool stereo, int taps>
void sumEight (const TableSource& source, const PlanView& plan, int n, float* left, float* right) noexcept
{
    const __m256 gain = _mm256_set1_ps (source.gain);
    if (stereo)
    {
        for (int half = n; half < n + 8; half += 4)
        {
            __m256 acc[8];
            for (int f = 0; f < 4; ++f)
                Frame<stereo, taps>::sums (source, plan, half + f, acc[2 * f], acc[2 * f + 1]);
            // Lanes L0 L1 L2 L3 R0 R1 R2 R3.
            const __m256 sums = _mm256_mul_ps (reduceEight (acc[0], acc[1], acc[2], acc[3], acc[4], acc[5], acc[6], acc[7]), gain);
            _mm_storeu_ps (left + half, _mm256_castps256_ps128 (sums));
            if (right != nullptr)
                _mm_storeu_ps (right + half, _mm256_extractf128_ps (sums, 1));
        }
    }
    else
    {
        __m256 acc[8], unused;
        for (int f = 0; f < 8; ++f)
            Frame<stereo, taps>::sums (source, plan, n + f, acc[f], unused);
        const __m256 sums = _mm256_mul_ps (reduceEight (acc[0], acc[4], acc[1], acc[5], acc[2], acc[6], acc[3], acc[7]), gain);
        _mm256_storeu_ps (left + n, sums);
        if (right != nullptr)
            _mm256_storeu_ps (right + n, sums);
    }
}

// Frames from to to - 1 of a plan, one at a time: the ends that don't fill eight.
template <template <bool, int> class Frame, bool stereo, int taps>
void sumSingles (const TableSource& source, const PlanView& plan, int from, int to, float* left, float* right) noexcept
{
    for (int n = from; n < to; ++n)
    {
        __m256 accLeft, accRight;
        Frame<stereo, taps>::sums (source, plan, n, accLeft, accRight);
        writeFrame<stereo> (accLeft, accRight, source.gain, left, right, n);
    }
}

template <template <bool, int> class Frame, bool stereo, int taps>
constexpr MovingSums sumsOf { sumEight<Frame, stereo, taps>, sumSingles<Frame, stereo, taps> };

template <template <bool, int> class Frame, bool stereo>
constexpr MovingSums sumsByTaps[] = { sumsOf<Frame, stereo, 32>, sumsOf<Frame, stereo, 36>, sumsOf<Frame, stereo, 40>,
                                      sumsOf<Frame, stereo, 44>, sumsOf<Frame, stereo, 48>, sumsOf<Frame, stereo, 52>,
                                      sumsOf<Frame, stereo, 56>, sumsOf<Frame, stereo, 60>, sumsOf<Frame, stereo, 64> };

// Every length's sums, mono then stereo, for a file's MovingSumsTable.
template <template <bool, int> class Frame>
constexpr MovingSumsTable movingSumsTable { { { sumsByTaps<Frame, false>[0], sumsByTaps<Frame, false>[1], sumsByTaps<Frame, false>[2],
                                                sumsByTaps<Frame, false>[3], sumsByTaps<Frame, false>[4], sumsByTaps<Frame, false>[5],
                                                sumsByTaps<Frame, false>[6], sumsByTaps<Frame, false>[7], sumsByTaps<Frame, false>[8] },
                                              { sumsByTaps<Frame, true>[0], sumsByTaps<Frame, true>[1], sumsByTaps<Frame, true>[2],
                                                sumsByTaps<Frame, true>[3], sumsByTaps<Frame, true>[4], sumsByTaps<Frame, true>[5],
                                                sumsByTaps<Frame, true>[6], sumsByTaps<Frame, true>[7], sumsByTaps<Frame, true>[8] } } };
} // namespace
} // namespace tovra::reader
#endif

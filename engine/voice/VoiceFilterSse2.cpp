// The voice filter's SSE2 kernel (the x86-64 baseline): both channels of a voice in one register.

#include "engine/voice/VoiceFilterKernels.h"
#include "engine/voice/VoiceFilterStep.h"

#if TOVRA_SIMD_X86
namespace tovra::voiceFilter
{
namespace
{
using simd::F64x2;

// Lane 0 the left channel, lane 1 the right.
TOVRA_STEP F64x2 pairOf (double left, double right) noexcept
{
    // _mm_set_pd takes the high lane first, so left lands in lane 0.
    return _mm_set_pd (right, left);
}

TOVRA_STEP void storePair (F64x2 v, double& left, double& right) noexcept
{
    alignas (16) double lanes[2];
    _mm_store_pd (lanes, v.v);
    left = lanes[0];
    right = lanes[1];
}
} // namespace

void processStereoSse2 (VoiceFilter& filter, float* left, float* right, int count, const float* slopes) noexcept
{
    // One coefficient set for the whole call, read from the filter's stages.
    const auto& one = filter.stage1;
    const auto& two = filter.stage2;
    const Coefficients<F64x2> c { one.a1, one.a2, one.a3, two.a1, two.a2, two.a3 };
    auto& state = filter.state;
    Lanes<F64x2> v { pairOf (state[0][0], state[1][0]), pairOf (state[0][1], state[1][1]),
                     pairOf (state[0][2], state[1][2]), pairOf (state[0][3], state[1][3]) };
    const float slope = filter.slope;

    for (int i = 0; i < count; ++i)
    {
        // Loads one float from each channel, interleaves them to put left in lane 0 and right in
        // lane 1, and widens the low two to doubles.
        const F64x2 x = _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)));
        const F64x2 m (slopes != nullptr ? (double) slopes[i] : (double) slope);
        const __m128 out = _mm_cvtpd_ps (step (v, c, x, m).v);
        _mm_store_ss (left + i, out);
        // The shuffle moves lane 1, the right result, down to lane 0 for the single-float store.
        _mm_store_ss (right + i, _mm_shuffle_ps (out, out, 1));
    }

    // The states go back only after the loop, in the per-channel order s1, s2, t1, t2.
    storePair (v.s1, state[0][0], state[1][0]);
    storePair (v.s2, state[0][1], state[1][1]);
    storePair (v.t1, state[0][2], state[1][2]);
    storePair (v.t2, state[0][3], state[1][3]);
}
} // namespace tovra::voiceFilter
#endif

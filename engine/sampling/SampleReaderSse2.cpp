// The sample reader's SSE2 kernel (the x86-64 baseline): one frame's tap sums, the eight running
// sums of the scalar dot product in two registers, to the bit.

#include "engine/sampling/SampleReaderKernels.h"

#if TOVRA_SIMD_X86
namespace tovra::reader
{
// Each tap's coefficient is the kernel value plus w times its delta, and that coefficient times
// the sample goes into running sums. The sums sit in eight lanes: l0 takes taps m to m+3 and l1
// takes m+4 to m+7 of each eight-tap step, which fixes the order of the adds.
void dotProductSse2 (const float* k, const float* d, float w, const float* left, const float* right, int taps,
                     float& outLeft, float& outRight) noexcept
{
    const __m128 weight = _mm_set1_ps (w);
    __m128 l0 = _mm_setzero_ps(), l1 = _mm_setzero_ps();
    __m128 r0 = _mm_setzero_ps(), r1 = _mm_setzero_ps();
    int m = 0;

    // A null right channel means mono. The loop then skips the right loads and sums, and outRight
    // receives the left result.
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
        // What is left after the eight-tap steps gets one four-wide step, into l0 and r0 only. It
        // always loads four floats from m.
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

    // Folds four lanes as (v0 + v2) + (v1 + v3). With lanes 1, 2, 3, 4 that gives 4 + 6 = 10.
    auto horizontal = [] (__m128 v) {
        const __m128 high = _mm_movehl_ps (v, v);
        const __m128 pair = _mm_add_ps (v, high);
        return _mm_cvtss_f32 (_mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1)));
    };

    // The two registers add lane by lane before the fold, so lane j holds every tap whose index is
    // j mod 4, as two partial sums.
    outLeft = horizontal (_mm_add_ps (l0, l1));
    outRight = right != nullptr ? horizontal (_mm_add_ps (r0, r1)) : outLeft;
}
} // namespace tovra::reader
#endif

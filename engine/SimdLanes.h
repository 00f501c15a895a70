#pragma once

// Lane types of one, two, four and eight doubles, so that a piece of maths is written once, as a
// template, and runs on a plain double and on every register width with the same steps, and so
// the same values to the bit. For the scalar forms and the kernel files only.
//
// Everything here has internal linkage (an unnamed namespace): a kernel file built with a wider
// instruction set's flags keeps its own copies, and none of them can stand in for the copy of a
// caller built without those flags. Each width exists only where the file's flags allow it. Only
// the instruction sets' own intrinsics are called, never an inline function of the standard
// library, which each file would otherwise emit for the linker to pick one of.

#include "engine/Simd.h"

#include <cstdint>
#include <cstring>

// The small steps a kernel is built of, inlined even in a debug build.
#define TOVRA_STEP __attribute__ ((always_inline)) inline

namespace tovra::simd
{
namespace
{
// std::min for counts, which the kernel files use instead.
TOVRA_STEP int lesser (int a, int b) noexcept
{
    return b < a ? b : a;
}

// One lane: the scalar twin.
struct F64x1
{
    static constexpr int width = 1;
    double v;

    TOVRA_STEP F64x1() noexcept = default;
    TOVRA_STEP F64x1 (double x) noexcept : v (x) {}
    TOVRA_STEP static F64x1 load (const double* p) noexcept { return *p; }
    TOVRA_STEP void store (double* p) const noexcept { *p = v; }
};

TOVRA_STEP F64x1 operator+ (F64x1 a, F64x1 b) noexcept { return a.v + b.v; }
TOVRA_STEP F64x1 operator- (F64x1 a, F64x1 b) noexcept { return a.v - b.v; }
TOVRA_STEP F64x1 operator* (F64x1 a, F64x1 b) noexcept { return a.v * b.v; }
TOVRA_STEP F64x1 operator/ (F64x1 a, F64x1 b) noexcept { return a.v / b.v; }
// As the registers' maximum: the second operand unless the first is greater, so NaN gives b.
TOVRA_STEP F64x1 max (F64x1 a, F64x1 b) noexcept { return a.v > b.v ? a.v : b.v; }
TOVRA_STEP F64x1 abs (F64x1 a) noexcept { return __builtin_fabs (a.v); }

// A whole number per lane, nearest (ties to even, as the registers convert by default) to a
// value within the int range, and 2 raised to it. Adding 1.5 x 2^52 rounds to a whole number.
TOVRA_STEP int nearestWhole (F64x1 a) noexcept
{
    constexpr double roundingShift = 6755399441055744.0;
    return static_cast<int> ((a.v + roundingShift) - roundingShift);
}
TOVRA_STEP F64x1 toLanes (int k) noexcept { return static_cast<double> (k); }
// 2^k from the exponent bits, for k above -1023 and below 1024.
TOVRA_STEP F64x1 powerOfTwo (int k) noexcept
{
    const auto bits = static_cast<std::uint64_t> (k + 1023) << 52;
    double scale;
    std::memcpy (&scale, &bits, sizeof scale);
    return scale;
}

#if TOVRA_SIMD_X86
// Two lanes: SSE2, the x86-64 baseline.
struct F64x2
{
    static constexpr int width = 2;
    __m128d v;

    TOVRA_STEP F64x2() noexcept = default;
    TOVRA_STEP F64x2 (__m128d x) noexcept : v (x) {}
    TOVRA_STEP F64x2 (double x) noexcept : v (_mm_set1_pd (x)) {}
    TOVRA_STEP static F64x2 load (const double* p) noexcept { return _mm_loadu_pd (p); }
    TOVRA_STEP void store (double* p) const noexcept { _mm_storeu_pd (p, v); }
};

TOVRA_STEP F64x2 operator+ (F64x2 a, F64x2 b) noexcept { return _mm_add_pd (a.v, b.v); }
TOVRA_STEP F64x2 operator- (F64x2 a, F64x2 b) noexcept { return _mm_sub_pd (a.v, b.v); }
TOVRA_STEP F64x2 operator* (F64x2 a, F64x2 b) noexcept { return _mm_mul_pd (a.v, b.v); }
TOVRA_STEP F64x2 operator/ (F64x2 a, F64x2 b) noexcept { return _mm_div_pd (a.v, b.v); }
TOVRA_STEP F64x2 max (F64x2 a, F64x2 b) noexcept { return _mm_max_pd (a.v, b.v); }
TOVRA_STEP F64x2 abs (F64x2 a) noexcept { return _mm_andnot_pd (_mm_set1_pd (-0.0), a.v); }

struct I32x2
{
    __m128i v;
};
TOVRA_STEP I32x2 nearestWhole (F64x2 a) noexcept { return { _mm_cvtpd_epi32 (a.v) }; }
TOVRA_STEP F64x2 toLanes (I32x2 k) noexcept { return _mm_cvtepi32_pd (k.v); }
TOVRA_STEP F64x2 powerOfTwo (I32x2 k) noexcept
{
    const __m128i biased = _mm_add_epi32 (k.v, _mm_set1_epi32 (1023));
    return _mm_castsi128_pd (_mm_slli_epi64 (_mm_unpacklo_epi32 (biased, _mm_setzero_si128()), 52));
}
#endif

#if TOVRA_SIMD_X86 && defined(__AVX__)
// Four lanes: AVX (no 256-bit integer steps, which came with AVX2).
struct F64x4
{
    static constexpr int width = 4;
    __m256d v;

    TOVRA_STEP F64x4() noexcept = default;
    TOVRA_STEP F64x4 (__m256d x) noexcept : v (x) {}
    TOVRA_STEP F64x4 (double x) noexcept : v (_mm256_set1_pd (x)) {}
    TOVRA_STEP static F64x4 load (const double* p) noexcept { return _mm256_loadu_pd (p); }
    // Four floats, widened.
    TOVRA_STEP static F64x4 loadWidened (const float* p) noexcept { return _mm256_cvtps_pd (_mm_loadu_ps (p)); }
    TOVRA_STEP void store (double* p) const noexcept { _mm256_storeu_pd (p, v); }
};

TOVRA_STEP F64x4 operator+ (F64x4 a, F64x4 b) noexcept { return _mm256_add_pd (a.v, b.v); }
TOVRA_STEP F64x4 operator- (F64x4 a, F64x4 b) noexcept { return _mm256_sub_pd (a.v, b.v); }
TOVRA_STEP F64x4 operator* (F64x4 a, F64x4 b) noexcept { return _mm256_mul_pd (a.v, b.v); }
TOVRA_STEP F64x4 operator/ (F64x4 a, F64x4 b) noexcept { return _mm256_div_pd (a.v, b.v); }
TOVRA_STEP F64x4 max (F64x4 a, F64x4 b) noexcept { return _mm256_max_pd (a.v, b.v); }
TOVRA_STEP F64x4 abs (F64x4 a) noexcept { return _mm256_andnot_pd (_mm256_set1_pd (-0.0), a.v); }

struct I32x4
{
    __m128i v;
};
TOVRA_STEP I32x4 nearestWhole (F64x4 a) noexcept { return { _mm256_cvtpd_epi32 (a.v) }; }
TOVRA_STEP F64x4 toLanes (I32x4 k) noexcept { return _mm256_cvtepi32_pd (k.v); }
TOVRA_STEP F64x4 powerOfTwo (I32x4 k) noexcept
{
    const __m128i biased = _mm_add_epi32 (k.v, _mm_set1_epi32 (1023));
    const __m128i low = _mm_slli_epi64 (_mm_unpacklo_epi32 (biased, _mm_setzero_si128()), 52);
    const __m128i high = _mm_slli_epi64 (_mm_unpackhi_epi32 (biased, _mm_setzero_si128()), 52);
    return _mm256_insertf128_pd (_mm256_castpd128_pd256 (_mm_castsi128_pd (low)), _mm_castsi128_pd (high), 1);
}

// The sum of the lanes: the low half and the high one added, then the two lanes that are left.
TOVRA_STEP double sumOfLanes (F64x4 a) noexcept
{
    const __m128d pair = _mm_add_pd (_mm256_castpd256_pd128 (a.v), _mm256_extractf128_pd (a.v, 1));
    return _mm_cvtsd_f64 (_mm_add_sd (pair, _mm_unpackhi_pd (pair, pair)));
}
#endif

#if TOVRA_SIMD_X86 && defined(__AVX2__) && defined(__FMA__)
// With AVX2 and FMA: the lanes in reverse order and a fused multiply-add.
TOVRA_STEP F64x4 reversed (F64x4 a) noexcept { return _mm256_permute4x64_pd (a.v, 0x1b); }
TOVRA_STEP F64x4 multiplyAddFused (F64x4 a, F64x4 b, F64x4 c) noexcept { return _mm256_fmadd_pd (a.v, b.v, c.v); }
#endif

#if TOVRA_SIMD_X86 && defined(__AVX512F__)
// Eight lanes: the AVX-512 foundation set.
struct F64x8
{
    static constexpr int width = 8;
    __m512d v;

    TOVRA_STEP F64x8() noexcept = default;
    TOVRA_STEP F64x8 (__m512d x) noexcept : v (x) {}
    TOVRA_STEP F64x8 (double x) noexcept : v (_mm512_set1_pd (x)) {}
    TOVRA_STEP static F64x8 load (const double* p) noexcept { return _mm512_loadu_pd (p); }
    TOVRA_STEP static F64x8 loadWidened (const float* p) noexcept { return _mm512_cvtps_pd (_mm256_loadu_ps (p)); }
    TOVRA_STEP void store (double* p) const noexcept { _mm512_storeu_pd (p, v); }
};

TOVRA_STEP F64x8 operator+ (F64x8 a, F64x8 b) noexcept { return _mm512_add_pd (a.v, b.v); }
TOVRA_STEP F64x8 operator- (F64x8 a, F64x8 b) noexcept { return _mm512_sub_pd (a.v, b.v); }
TOVRA_STEP F64x8 operator* (F64x8 a, F64x8 b) noexcept { return _mm512_mul_pd (a.v, b.v); }
TOVRA_STEP F64x8 operator/ (F64x8 a, F64x8 b) noexcept { return _mm512_div_pd (a.v, b.v); }
TOVRA_STEP F64x8 max (F64x8 a, F64x8 b) noexcept { return _mm512_max_pd (a.v, b.v); }
TOVRA_STEP F64x8 abs (F64x8 a) noexcept { return _mm512_abs_pd (a.v); }

struct I32x8
{
    __m256i v;
};
TOVRA_STEP I32x8 nearestWhole (F64x8 a) noexcept { return { _mm512_cvtpd_epi32 (a.v) }; }
TOVRA_STEP F64x8 toLanes (I32x8 k) noexcept { return _mm512_cvtepi32_pd (k.v); }
// Sign-extended before 1023 is added: the same bits as the zero extension of the narrower forms
// for every k above -1023.
TOVRA_STEP F64x8 powerOfTwo (I32x8 k) noexcept
{
    const __m512i biased = _mm512_add_epi64 (_mm512_cvtepi32_epi64 (k.v), _mm512_set1_epi64 (1023));
    return _mm512_castsi512_pd (_mm512_slli_epi64 (biased, 52));
}

TOVRA_STEP F64x8 reversed (F64x8 a) noexcept
{
    return _mm512_permutexvar_pd (_mm512_set_epi64 (0, 1, 2, 3, 4, 5, 6, 7), a.v);
}
TOVRA_STEP F64x8 multiplyAddFused (F64x8 a, F64x8 b, F64x8 c) noexcept { return _mm512_fmadd_pd (a.v, b.v, c.v); }
// The high half added to the low one, then as four lanes.
TOVRA_STEP double sumOfLanes (F64x8 a) noexcept
{
    return sumOfLanes (F64x4 (_mm512_extractf64x4_pd (a.v, 1)) + F64x4 (_mm512_castpd512_pd256 (a.v)));
}
#endif
} // namespace
} // namespace tovra::simd

/*
 * Finds the processor's instruction level once, stores it in a process-wide atomic when the
 * library loads, and lets ScopedLevel lower it for a while and then restore it. The two scans read
 * that level on each call, take four floats per SSE2 step when it allows, and finish the remainder
 * (or everything) in a scalar loop.
 */
#include "engine/Simd.h"

#include <algorithm>

namespace tovra::simd
{
namespace
{
Level askTheProcessor() noexcept
{
#if TOVRA_SIMD_X86
    // The builtins read cpuid and, for the wide registers, whether the system saves them.
    __builtin_cpu_init();
    const bool avx = __builtin_cpu_supports ("avx");
    // A processor with avx512f but without avx2 and fma reports avx, since each level requires the
    // one below it.
    const bool avx2 = avx && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    const bool avx512 = avx2 && __builtin_cpu_supports ("avx512f");
    return avx512 ? Level::avx512 : avx2 ? Level::avx2
                                : avx    ? Level::avx
                                         : Level::sse2;
#else
    return Level::scalar;
#endif
}
} // namespace

const char* name (Level level) noexcept
{
    switch (level)
    {
        case Level::scalar: return "scalar";
        case Level::sse2: return "SSE2";
        case Level::avx: return "AVX";
        case Level::avx2: return "AVX2";
        case Level::avx512: return "AVX-512";
    }
    return "?";
}

Level detectedLevel() noexcept
{
    // A function-local static, so the cpuid query runs once even when several threads call first
    // at the same time.
    static const Level detected = askTheProcessor();
    return detected;
}

namespace detail
{
std::atomic<Level> activeLevel { Level::scalar };

namespace
{
// Before any audio can run: set while the library loads.
[[maybe_unused]] const bool activeLevelSet = [] {
    activeLevel.store (detectedLevel(), std::memory_order_relaxed);
    return true;
}();
} // namespace
} // namespace detail

// std::min follows the enum's order: wanting avx512 on an avx2 machine gives avx2. Nested scopes
// must end in reverse order, or an outer one restores a stale level.
ScopedLevel::ScopedLevel (Level wanted) noexcept
    : previous (activeLevel()), inForce (std::min (wanted, detectedLevel()))
{
    detail::activeLevel.store (inForce, std::memory_order_relaxed);
}

ScopedLevel::~ScopedLevel()
{
    detail::activeLevel.store (previous, std::memory_order_relaxed);
}

// Four values per step from SSE2 on; the scalar loop finishes what is left, or does it all.
bool allEqual (const float* values, int count, float v) noexcept
{
    int i = 0;
#if TOVRA_SIMD_X86
    if (activeLevel() >= Level::sse2)
    {
        const __m128 target = _mm_set1_ps (v);
        __m128 differs = _mm_setzero_ps();
        // With count 7, i stops at 4 and the scalar loop checks the last three values.
        for (; i + 4 <= count; i += 4)
            differs = _mm_or_ps (differs, _mm_cmpneq_ps (_mm_loadu_ps (values + i), target));
        if (_mm_movemask_ps (differs) != 0)
            return false;
    }
#endif
    for (; i < count; ++i)
        if (values[i] != v)
            return false;
    return true;
}

bool anyAbove (const float* values, int count, float v) noexcept
{
    int i = 0;
#if TOVRA_SIMD_X86
    if (activeLevel() >= Level::sse2)
    {
        const __m128 threshold = _mm_set1_ps (v);
        __m128 above = _mm_setzero_ps();
        for (; i + 4 <= count; i += 4)
            above = _mm_or_ps (above, _mm_cmpgt_ps (_mm_loadu_ps (values + i), threshold));
        if (_mm_movemask_ps (above) != 0)
            return true;
    }
#endif
    for (; i < count; ++i)
        if (values[i] > v)
            return true;
    return false;
}
} // namespace tovra::simd

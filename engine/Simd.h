#pragma once

// The one place that knows the processor. Every fast path has a scalar twin that is always
// compiled; the level in force picks between them when the kernel is called. The processor is
// asked once, when the library loads; tests lower the level to run each twin on the same input.
// Kernels sit in files of their own per instruction set (VoiceFilterAvx512.cpp), built with that
// set's flags and written over the lane types of engine/SimdLanes.h where the steps are the same
// on every width.

#include <atomic>

// The fast paths use GCC's and Clang's x86-64 intrinsics; elsewhere only the scalar twins exist.
#if defined(__GNUC__) && defined(__x86_64__)
 #define TOVRA_SIMD_X86 1
// GCC 12's AVX-512 headers start some results from a register left undefined on purpose, which
// its own -Wuninitialized then reports wherever they are inlined into our kernels.
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wuninitialized"
 #include <immintrin.h>
 #pragma GCC diagnostic pop
#else
 #define TOVRA_SIMD_X86 0
#endif

namespace tovra::simd
{
// Each level includes the ones below it: sse2 is the x86-64 baseline, avx2 comes with fma, and
// avx512 is its foundation set (avx512f), all the halving filter uses.
enum class Level : int
{
    scalar,
    sse2,
    avx,
    avx2,
    avx512
};

inline constexpr Level allLevels[] = { Level::scalar, Level::sse2, Level::avx, Level::avx2, Level::avx512 };

const char* name (Level level) noexcept;

// The highest level this processor (and its operating system) offers, found once.
Level detectedLevel() noexcept;

namespace detail
{
// Written when the library loads and by ScopedLevel; until the first, the scalar twins run.
extern std::atomic<Level> activeLevel;
} // namespace detail

// The level the kernels use now. Read once per kernel call (a relaxed load, no lock).
inline Level activeLevel() noexcept { return detail::activeLevel.load (std::memory_order_relaxed); }

// Lowers the level in force for the life of the object, never above what the machine has (a
// level it lacks gives the highest one below). Process-wide: meant for tests and benchmarks that
// run their kernels on the thread that holds it.
class ScopedLevel
{
public:
    explicit ScopedLevel (Level wanted) noexcept;
    ~ScopedLevel();

    ScopedLevel (const ScopedLevel&) = delete;
    ScopedLevel& operator= (const ScopedLevel&) = delete;

    Level level() const noexcept { return inForce; }

private:
    Level previous;
    Level inForce;
};

// Scans of a slice's per-sample values, shared by the voice (its layer gains) and the drive (its mix).
// True when every one of `count` values equals v; NaN equals nothing.
bool allEqual (const float* values, int count, float v) noexcept;
// True when any of `count` values is above v; NaN is above nothing.
bool anyAbove (const float* values, int count, float v) noexcept;
} // namespace tovra::simd

#pragma once

// The sample reader's kernels, one file per instruction set (SampleReaderSse2.cpp,
// SampleReaderAvx.cpp, SampleReaderAvx512.cpp), each built with its set's flags. SampleReader.cpp
// holds the scalar twins and calls these only once the level in force has the set. What passes
// between them is plain data: the kernel files include nothing that brings code of its own (JUCE's
// headers would add a static initialiser, run at load time on any processor).

#include "engine/Simd.h"
#include "engine/sampling/WalkPlan.h"

namespace tovra
{
struct SampleReader;
}

namespace tovra::reader
{
// The longest kernel (maxKernelTaps).
inline constexpr int maxTaps = 64;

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

// A reader's walk through its level: its increment, its loop and where it stands (the fields of
// SampleReader of the same names). What a table render walks, and each lane of a lane walk.
struct LoopWalk
{
    double increment;
    double wrapLimit;
    int loopWhole;
    double loopFraction;
    int position;
    double fraction;
};

// A reader that sums from a kernel table: its source, its kernel length and its walk.
struct TableReader
{
    TableSource source;
    int taps;
    LoopWalk walk;
};

// The frames a table render sums, `stride` entries apart: 1 in a reader's own plan, the lane
// count in a plan shared by several readers.
struct PlanView
{
    const int* positions;
    const int* rows;
    const float* weights;
    int stride;
};

// The sums of a reader whose fraction moves: frames n to n + 7 of a plan, and the frames from a
// plan's `from` up to `to` one at a time (the ends that don't fill eight).
struct MovingSums
{
    void (*eight) (const TableSource&, const PlanView&, int n, float* left, float* right) noexcept;
    void (*singles) (const TableSource&, const PlanView&, int from, int to, float* left, float* right) noexcept;
};

// The moving sums of each kernel length, mono and stereo: byTaps[stereo][(taps - 32) / 4] for the
// nine lengths from 32 to 64 taps. A table, not a function, so that a render looks them up
// without a call.
struct MovingSumsTable
{
    static constexpr int shortest = 32, longest = 64, step = 4;
    MovingSums byTaps[2][(longest - shortest) / step + 1];
};

// Up to eight readers' walks side by side in the lanes of registers, each lane stepped as the
// single walk steps its reader, to the bit. Lanes without a reader (taps 0) walk a stand-in that
// never wraps. What each lane starts from, for the AVX form (two registers of four lanes) and the
// AVX-512 one (one register of eight), and each reader's loop for the lane's rare steps.
struct LaneValues
{
    enum
    {
        increment,
        whole,
        wholePlusOne,
        fraction,
        position,
        wrapFrom,
        phases,
        count
    };
    alignas (64) double values[count][WalkPlan::lanes];
    alignas (32) int taps[WalkPlan::lanes];
    double wrapLimit[WalkPlan::lanes];
    double loopFraction[WalkPlan::lanes];
    int loopWhole[WalkPlan::lanes];
};

// In SampleReader.cpp, the lane walks' scalar parts: their start, and every lane's reader left
// where its walk ended.
void startLanes (SampleReader* const* lanes, LaneValues& start) noexcept;
void finishLanes (SampleReader* const* lanes, const double* positions, const double* fractions) noexcept;

#if TOVRA_SIMD_X86
// SSE2: one frame's tap sums, as SampleReader.cpp's dotProductScalar.
void dotProductSse2 (const float* k, const float* d, float w, const float* left, const float* right, int taps,
                     float& outLeft, float& outRight) noexcept;

// AVX: the renders from a table, which leave the reader's position and fraction where they end.
// The plain one, for any table reader.
void renderTableAvx (TableReader& reader, float* left, float* right, int count) noexcept;
// A moving reader walking its own plan eight frames ahead of its sums; two of them in step.
void renderMovingAvx (TableReader& reader, const MovingSums& sums, float* left, float* right, int count) noexcept;
void renderMovingPairAvx (TableReader& a, const MovingSums& sumsA, float* aLeft, float* aRight, TableReader& b,
                          const MovingSums& sumsB, float* bLeft, float* bRight, int count) noexcept;
// A planned reader: only the sums are left.
void renderPlannedAvx (const TableSource& source, const PlanView& plan, const MovingSums& sums, float* left, float* right,
                       int count) noexcept;
extern const MovingSumsTable movingSumsAvx;
void planWalksAvx (SampleReader* const* lanes, int frames, WalkPlan& plan) noexcept;

// AVX-512: the wide, fused moving sums, and the lane walk in one register.
extern const MovingSumsTable movingSumsAvx512;
void planWalksAvx512 (SampleReader* const* lanes, int frames, WalkPlan& plan) noexcept;
#endif
} // namespace tovra::reader

#pragma once

#include "engine/sampling/WalkPlan.h"
#include "engine/sampling/Zone.h"

namespace tovra
{
// Plays a zone's octave pyramid at a constant increment through a windowed-sinc interpolator.
// Audio thread: allocates nothing.
struct SampleReader
{
    const Zone* zone = nullptr;         // null = inactive
    const float* kernelTable = nullptr; // first phase of the table in use (none when per frame)
    const float* deltaTable = nullptr;
    double phases = 0.0; // 256 shared table, 512 cached table, 0 per frame
    bool perFrame = false;
    double bandwidthRatio = 1.0;
    const float* dataLeft = nullptr;  // (taps / 2 - 1) frames before the level's first file frame
    const float* dataRight = nullptr; // null for a mono zone
    int taps = sincTaps;
    int level = 0;
    int position = 0;
    double fraction = 0.0;
    double increment = 0.0;
    double wrapLimit = 0.0;
    int loopWhole = 0;
    double loopFraction = 0.0;
    float gain = 0.0f;
    float levelFade = 0.0f;

    // Set by planWalks: this reader's lane in a plan for its next render (or advance) of
    // plannedCount frames, and where it stood before the plan moved it on.
    const WalkPlan* plan = nullptr;
    int planLane = 0;
    int plannedCount = 0;
    int plannedFromPosition = 0;
    double plannedFromFraction = 0.0;

    bool isActive() const noexcept { return zone != nullptr; }
    void deactivate() noexcept
    {
        zone = nullptr;
        plan = nullptr;
    }

    // Starts playing `zone` at `note`; false (and inactive) when the note can't sound.
    bool start (const Zone* zone, double note, double outputRate, juce::int64 startFrame) noexcept;

    // One interpolated frame at the current position (mono zones give the same value to both).
    void readFrame (float& left, float& right) const noexcept;

    // Writes `count` frames and advances; right may be null to drop it.
    void render (float* left, float* right, int count) noexcept;

    // Renders `a` and then `b`, each over `count` frames; the same as two render calls, with the
    // two readers' work interleaved where their kernels allow.
    static void renderPair (SampleReader& a, float* aLeft, float* aRight, SampleReader& b, float* bLeft,
                            float* bRight, int count) noexcept;

    // Advances by `count` output frames without reading, wrapping as render does.
    void advance (int count) noexcept;

    // Walks the readers that take a table whose fraction moves (at most WalkPlan::lanes of the
    // `count` given; null or inactive ones are passed over) `frames` frames on together, into `plan`.
    // Each one's next render or advance of `frames` frames then only sums or only forgets the
    // plan; one of another length first puts the reader back where it stood. The plan must
    // outlive that call. Without the processor's AVX, nothing is planned.
    static void planWalks (SampleReader* const* readers, int count, int frames, WalkPlan& plan) noexcept;

    // One output frame's advance of (p, f): past the wrap limit, jump back by exactly one loop
    // length; the loop's fraction carries.
    void step (int& p, double& f) const noexcept
    {
        const double s = increment + f;
        const int whole = static_cast<int> (s); // s is never negative: truncation is the floor
        p += whole;
        f = s - whole;

        while (p + f >= wrapLimit)
        {
            f -= loopFraction;
            p -= loopWhole;
            if (f < 0.0)
            {
                f += 1.0;
                p -= 1;
            }
        }
    }

private:
    // True when the plan is for `count` frames; else the reader is put back and the plan dropped.
    bool takePlan (int count) noexcept;
};

// Kernels for the twelve pitch classes above the root, for one output rate.
KernelCache buildKernelCache (const Zone& zone, double outputRate);
void rebuildKernelCache (Zone& zone, double outputRate);
} // namespace tovra

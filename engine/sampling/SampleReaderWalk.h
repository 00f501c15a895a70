#pragma once

// A table reader's walk as SampleReader::step moves it, for the lane walks' start in
// SampleReader.cpp, their rare steps and the AVX render. `Reader` is a SampleReader or a
// reader::LoopWalk (the fields of the same names). Internal linkage and no inline function of the
// standard library, as in engine/SimdLanes.h: a kernel file keeps its own copy.

#include "engine/SimdLanes.h"
#include "engine/sampling/SampleReaderKernels.h"

#include <cmath>

namespace tovra::reader
{
namespace
{
// With a whole-number increment, a fraction that the step gives back unchanged stays so: each frame
// then only moves the position by the increment, until the loop wraps.
TOVRA_STEP bool standsStill (double increment, double fraction) noexcept
{
    const double s = increment + fraction;
    return s < increment + 1.0 && s - increment == fraction;
}

// Where a table render stands, moved on one output frame at a time.
struct TableWalk
{
    double increment;
    int wholeFrames;
    bool wholeIncrement;
    int wrapFrom; // position + fraction >= wrapLimit needs position > wrapLimit - 1
    int position;
    double fraction;
    bool still;
};

template <typename Reader>
TOVRA_STEP TableWalk startWalk (const Reader& reader) noexcept
{
    const bool wholeIncrement = reader.increment == static_cast<double> (static_cast<int> (reader.increment));
    return { reader.increment,
             static_cast<int> (reader.increment),
             wholeIncrement,
             static_cast<int> (std::floor (reader.wrapLimit - 1.0)) + 1,
             reader.position,
             reader.fraction,
             wholeIncrement && standsStill (reader.increment, reader.fraction) };
}

// Past the wrap limit, back by whole loop lengths; only due once the position reaches wrapFrom.
template <typename Reader>
TOVRA_STEP void wrapIfDue (TableWalk& walk, const Reader& reader) noexcept
{
    if (walk.position < walk.wrapFrom)
        return;

    while (walk.position + walk.fraction >= reader.wrapLimit)
    {
        walk.fraction -= reader.loopFraction;
        walk.position -= reader.loopWhole;
        if (walk.fraction < 0.0)
        {
            walk.fraction += 1.0;
            walk.position -= 1;
        }
    }
    walk.still = walk.wholeIncrement && standsStill (walk.increment, walk.fraction);
}

// The rare steps (a fraction at 1, a wrap) of the lanes in `due`, from each lane's position and
// fraction after the fast step, and that step's sum and whole frames: each as the single walk's
// rare step takes it.
inline void rareLaneSteps (const LaneValues& start, int due, double* positions, double* fractions, const double* sums,
                           const double* wholes) noexcept
{
    for (int l = 0; l < WalkPlan::lanes; ++l)
    {
        if ((due & (1 << l)) == 0 || start.taps[l] == 0)
            continue;
        const LoopWalk lane { start.values[LaneValues::increment][l], start.wrapLimit[l], start.loopWhole[l],
                              start.loopFraction[l], static_cast<int> (positions[l]), fractions[l] };
        TableWalk walk = startWalk (lane);
        if (walk.fraction >= 1.0)
        {
            // The frames this step moved: whole, or whole + 1 when the sum reached it.
            const int frames = static_cast<int> (wholes[l]) + (sums[l] - (wholes[l] + 1.0) < 0.0 ? 0 : 1);
            walk.position += static_cast<int> (std::floor (sums[l])) - frames;
            walk.fraction = sums[l] - std::floor (sums[l]);
        }
        wrapIfDue (walk, lane);
        positions[l] = walk.position;
        fractions[l] = walk.fraction;
    }
}
} // namespace
} // namespace tovra::reader

/*
 * Checks that PatchValues::isValid accepts roots 0 to 127, fine tune within ±1200 cents and trim
 * within ±24, with both ends allowed.
 */
#include "engine/sampling/PatchValues.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tovra;

using tovra::PatchValues;

TEST (PatchValues, ValidityBoundsAreInclusive)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // clang-format off
    const struct { int root; double cents, trim; bool valid; } cases[] = {
        { 0, -1200.0, -24.0, true },  { 127, 1200.0, 24.0, true }, { 128, 0.0, 0.0, false },
        { -1, 0.0, 0.0, false },      { 60, 1200.5, 0.0, false },  { 60, 0.0, -24.5, false },
        { 60, nan, 0.0, false },      { 60, 0.0, inf, false },
    };
    // clang-format on

    for (const auto& c : cases)
        EXPECT_EQ ((PatchValues { c.root, c.cents, c.trim }.isValid()), c.valid) << c.root << " " << c.cents << " " << c.trim;
}

/*
 * Pins platform::approximatelyEqual to JUCE 8's default float tolerance: values one ulp apart at 1
 * are equal and four epsilons apart are not. Near zero the comparison uses an absolute margin,
 * infinity equals only itself, and NaN does not equal even itself.
 */
#include "platform/ApproximatelyEqual.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tovra;

TEST (ApproximatelyEqual, UsesJuce8DefaultTolerance)
{
    const auto inf = std::numeric_limits<float>::infinity();
    EXPECT_TRUE (tovra::platform::approximatelyEqual (1.0f, std::nextafter (1.0f, 2.0f)));
    EXPECT_FALSE (tovra::platform::approximatelyEqual (1.0f, 1.0f + 4.0f * std::numeric_limits<float>::epsilon()));
    EXPECT_TRUE (tovra::platform::approximatelyEqual (0.0f, 1e-39f));
    EXPECT_FALSE (tovra::platform::approximatelyEqual (0.0f, 1e-30f));
    EXPECT_TRUE (tovra::platform::approximatelyEqual (inf, inf));
    EXPECT_FALSE (tovra::platform::approximatelyEqual (inf, 1.0f));
    EXPECT_FALSE (tovra::platform::approximatelyEqual (std::nanf (""), std::nanf ("")));
}

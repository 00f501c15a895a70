/*
 * Checks the kernel tables against formulas rebuilt here in double precision from the standard
 * library's Bessel function: the shared 32-tap table of phases and its deltas, the stretched
 * prototype and its differences, the decimator coefficients, makeKernel, kernelTaps and
 * KernelCache::find. The helpers sinc, kaiser and prototypeAt produce the expected values, and
 * each test compares the library's tables to them within a tolerance.
 */
#include "engine/sampling/KernelTables.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tovra;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Normalised sinc, returning 1 near zero so the division never becomes 0 / 0.
double sinc (double x) { return std::abs (x) < 1e-12 ? 1.0 : std::sin (pi * x) / (pi * x); }

// Independent of the code under test: the standard library's Bessel function.
double kaiser (double t, double beta)
{
    if (std::abs (t) > 1.0)
        return 0.0;
    return std::cyl_bessel_i (0.0, beta * std::sqrt (1.0 - t * t)) / std::cyl_bessel_i (0.0, beta);
}

double prototypeAt (double x, double scale)
{
    // A Kaiser-windowed sinc with cutoff 0.86, half-width 16 and beta 9.6, which is zero for |x|
    // >= 16.
    return std::abs (x) < 16.0 ? scale * 0.86 * sinc (0.86 * x) * kaiser (x / 16.0, 9.6) : 0.0;
}

double prototypeScale()
{
    // Samples 18433 points, 512 per unit from x = -18 to 18 since 18432 / 512 = 36, and scales
    // them so their sum is 512, which gives the kernel unit area.
    double sum = 0.0;
    for (int i = 0; i <= 18432; ++i)
        sum += prototypeAt (i / 512.0 - 18.0, 1.0);
    return 512.0 / sum;
}

TEST (KernelTables, BesselMatchesTheLibrary)
{
    for (double x : { 0.0, 0.5, 1.0, 5.0, 9.6, 10.06, 12.27, 30.0, 100.0 })
        EXPECT_NEAR (tovra::besselI0 (x) / std::cyl_bessel_i (0.0, x), 1.0, 1e-14) << x;
}

TEST (KernelTables, SharedTableMatchesTheFormula)
{
    const auto& table = tovra::sincTable();
    // The table must start on a 64-byte boundary.
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (&table) % 64, 0u);

    double worst = 0.0;
    for (int j = 0; j <= 256; ++j)
    {
        double h[32], sum = 0.0;
        for (int k = 0; k < 32; ++k)
        {
            // Phase j moves the centre by j / 256 of a frame, so j = 0 centres on tap 15 and j =
            // 256 on tap 16.
            const double x = k - 15 - j / 256.0;
            h[k] = sinc (x) * kaiser (x / 16.0, 10.06);
            sum += h[k];
        }
        double tableSum = 0.0;
        for (int k = 0; k < 32; ++k)
        {
            worst = std::max (worst, std::abs (table.kernels[j * 32 + k] - h[k] / sum));
            tableSum += table.kernels[j * 32 + k];
        }
        ASSERT_NEAR (tableSum, 1.0, 1e-6) << "phase " << j; // unity gain at every phase
    }
    EXPECT_LT (worst, 1e-7);

    // Phase 0 is the identity; phase 256 is the identity one frame later.
    for (int k = 0; k < 32; ++k)
    {
        EXPECT_NEAR (table.kernels[k], k == 15 ? 1.0 : 0.0, 1e-7);
        EXPECT_NEAR (table.kernels[256 * 32 + k], k == 16 ? 1.0 : 0.0, 1e-7);
    }
    for (int i = 0; i < 256 * 32; ++i)
        ASSERT_EQ (table.deltas[i], table.kernels[i + 32] - table.kernels[i]);
}

TEST (KernelTables, PrototypeMatchesTheFormula)
{
    const auto& proto = tovra::prototypeKernel();
    const double scale = prototypeScale();
    double worst = 0.0, sum = 0.0;

    for (int i = 0; i <= 18432; ++i)
    {
        worst = std::max (worst, std::abs (proto.points[i] - prototypeAt (i / 512.0 - 18.0, scale)));
        sum += proto.points[i];
    }
    EXPECT_LT (worst, 1e-6);
    EXPECT_NEAR (sum, 512.0, 1e-3);
    // One extra zero follows the last point, so differences[18432] is defined.
    EXPECT_EQ (proto.points[18433], 0.0f);
    EXPECT_EQ (proto.points[0], 0.0f); // x = -18 is outside the window
    for (int i = 0; i < 18433; ++i)
        ASSERT_EQ (proto.differences[i], proto.points[i + 1] - proto.points[i]);
}

TEST (KernelTables, DecimatorMatchesTheFormulaWithUnitGain)
{
    const double* c = tovra::decimatorCoefficients();
    double raw[256], side = 0.0;
    for (int i = 0; i < 256; ++i)
    {
        // Only the half from n = -255 to 0 is stored; a symmetric filter's gain is twice the side
        // sum plus the centre tap.
        const double n = i - 255;
        raw[i] = 0.3847 * sinc (0.3847 * n) * kaiser (n / 256.0, 12.27);
        if (i < 255)
            side += raw[i];
    }
    const double gain = 2.0 * side + raw[255];

    double built[256];
    tovra::buildDecimatorCoefficients (built);
    for (int i = 0; i < 256; ++i)
    {
        EXPECT_NEAR (c[i], raw[i] / gain, 1e-15) << i;
        EXPECT_EQ (c[i], built[i]);
    }

    double total = c[255];
    for (int i = 0; i < 255; ++i)
        total += 2.0 * c[i];
    EXPECT_NEAR (total, 1.0, 1e-14);
}

TEST (KernelTables, MakeKernelSamplesTheStretchedPrototype)
{
    const double scale = prototypeScale();
    float kernel[64];

    for (double ratio : { 1.0000001, 1.05, 1.3348398541700344, 1.5, 1.887748625363387, 2.0 })
        for (double fraction : { 0.0, 0.123, 0.5, 0.999, 1.0 })
        {
            const int taps = tovra::kernelTaps (ratio);
            tovra::makeKernel (ratio, taps, fraction, kernel);
            double sum = 0.0;

            for (int m = 0; m < taps; ++m)
            {
                // The tap position is divided by the ratio; for example, 48 taps, m = 23 and
                // fraction 0.5 give x = -0.5 / 1.5 ≈ -0.333.
                const double x = (m - (taps / 2 - 1) - fraction) / ratio;
                ASSERT_NEAR (kernel[m], prototypeAt (x, scale), 1e-5) << ratio << " " << fraction << " tap " << m;
                sum += kernel[m];
            }
            // With unit area sampled every 1 / ratio, the taps sum to about the ratio.
            EXPECT_NEAR (sum, ratio, 1e-3) << ratio << " " << fraction; // the reader divides it out
        }
}

// Taps appear to be 32 times the ratio rounded up to a multiple of 4, held between 32 and 64:
// 1.126 × 32 = 36.03 gives 40.
TEST (KernelTables, TapsGrowWithTheRatio)
{
    // clang-format off
    const struct { double ratio; int taps; } cases[] = {
        { 0.25, 32 }, { 1.0, 32 }, { 1.0000001, 36 }, { 1.125, 36 }, { 1.126, 40 },
        { 1.5, 48 }, { 1.99, 64 }, { 2.0, 64 }, { 8.0, 64 },
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ (tovra::kernelTaps (c.ratio), c.taps) << c.ratio;
}

TEST (KernelTables, CacheFindsWithinItsTolerance)
{
    tovra::KernelCache cache;
    cache.entries.resize (2);
    cache.entries[0].ratio = 1.5;
    cache.entries[0].taps = 48;
    cache.entries[1].ratio = 2.0;
    cache.entries[1].taps = 64;

    EXPECT_EQ (cache.find (1.5, 48), &cache.entries[0]);
    // A relative difference of 0.9e-9 still matches, while 2e-9 does not, and a different tap
    // count never matches.
    EXPECT_EQ (cache.find (1.5 * (1 + 0.9e-9), 48), &cache.entries[0]);
    EXPECT_EQ (cache.find (1.5 * (1 + 2e-9), 48), nullptr);
    EXPECT_EQ (cache.find (1.5, 52), nullptr);
    EXPECT_EQ (cache.find (2.0, 64), &cache.entries[1]);
}
} // namespace

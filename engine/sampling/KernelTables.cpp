/*
 * Builds the interpolation kernels: a 32-tap Kaiser-windowed sinc at 257 fractional phases with
 * their differences, a prototype sampled 512 times per unit of x from which longer stretched
 * kernels are read, and the halving filter's coefficients. Each table lives in a function-local
 * static, so it is built on the first call and shared after that. makeKernel walks the prototype
 * in 32.32 fixed point and interpolates linearly between its points.
 */
#include "engine/sampling/KernelTables.h"

#include <cmath>

namespace tovra
{
namespace
{
constexpr double sincBeta = 10.06;
constexpr double sincWindowHalfWidth = 16.0;
constexpr double prototypeBeta = 9.6;
constexpr double prototypeCutoff = 0.86;
constexpr double decimatorBeta = 12.27;
constexpr double decimatorCutoff = 0.3847;

double sinc (double x)
{
    if (std::abs (x) < 1e-12)
        return 1.0;
    const double piX = juce::MathConstants<double>::pi * x;
    return std::sin (piX) / piX;
}

double kaiser (double t, double beta)
{
    const double a = std::abs (t);
    if (a < 1.0)
        return besselI0 (beta * std::sqrt (1.0 - t * t)) / besselI0 (beta);
    if (a == 1.0)
        return 1.0 / besselI0 (beta);
    return 0.0;
}

struct SincTableBuilder : SincTable
{
    SincTableBuilder()
    {
        // j runs to sincPhases inclusive, giving 257 phases, so the deltas can take phase j + 1
        // for every j up to 255.
        for (int j = 0; j <= sincPhases; ++j)
        {
            double h[sincTaps];
            double sum = 0.0;

            for (int k = 0; k < sincTaps; ++k)
            {
                // Tap k lies at distance k - 15 - j/256 from the read point, so phase 128 puts tap
                // 15 at -0.5 and tap 16 at +0.5.
                const double x = k - 15 - j / double (sincPhases);
                h[k] = sinc (x) * kaiser (x / sincWindowHalfWidth, sincBeta);
                sum += h[k];
            }

            // Each phase is divided by its own sum, so every phase passes DC at exactly 1.
            for (int k = 0; k < sincTaps; ++k)
                kernels[j * sincTaps + k] = static_cast<float> (h[k] / sum);
        }

        for (int i = 0; i < sincPhases * sincTaps; ++i)
            deltas[i] = kernels[i + sincTaps] - kernels[i];
    }
};

struct PrototypeBuilder : PrototypeKernel
{
    PrototypeBuilder()
    {
        std::vector<double> p (prototypePoints);
        double sum = 0.0;

        for (int i = 0; i < prototypePoints; ++i)
        {
            // Point i lies at x = i/512 - 18, so point 9216 is x = 0 and point 18432 is x = +18;
            // beyond |x| = 16 the points are 0.
            const double x = i / double (prototypeSpacing) - prototypeHalfWidth;
            p[(size_t) i] = std::abs (x) < sincWindowHalfWidth
                                ? prototypeCutoff * sinc (prototypeCutoff * x) * kaiser (x / sincWindowHalfWidth, prototypeBeta)
                                : 0.0;
            sum += p[(size_t) i];
        }

        // After this the points sum to 512, about 1 per unit of x, so a kernel sampled every
        // 1/ratio units sums to about ratio.
        const double scale = prototypeSpacing / sum;
        for (int i = 0; i < prototypePoints; ++i)
            points[i] = static_cast<float> (p[(size_t) i] * scale);
        points[prototypePoints] = 0.0f;

        for (int i = 0; i < prototypePoints; ++i)
            differences[i] = points[i + 1] - points[i];
    }
};

struct alignas (64) DecimatorTable
{
    double c[decimatorHalfTaps];
    DecimatorTable() { buildDecimatorCoefficients (c); }
};
} // namespace

double besselI0 (double x)
{
    const double half = x / 2.0;
    double term = 1.0;
    double sum = 1.0;

    // Power series of I0: each term is the previous one times (x / 2k)^2, and the loop stops once
    // a term falls below 1e-21 of the sum, or after 199 terms.
    for (int k = 1; k <= 199; ++k)
    {
        const double r = half / k;
        term *= r * r;
        sum += term;
        if (term < 1e-21 * sum)
            break;
    }

    return sum;
}

void buildDecimatorCoefficients (double* out)
{
    for (int i = 0; i < decimatorHalfTaps; ++i)
    {
        // n runs from -255 to 0, so out holds one half and the centre tap; the other half is their
        // mirror.
        const double n = i - (decimatorHalfTaps - 1);
        out[i] = decimatorCutoff * sinc (decimatorCutoff * n) * kaiser (n / 256.0, decimatorBeta);
    }

    double sideSum = 0.0;
    for (int i = 0; i < decimatorHalfTaps - 1; ++i)
        sideSum += out[i];

    // The full symmetric filter counts the 255 side taps twice and the centre once, so dividing by
    // that sum gives unit DC gain.
    const double dcGain = 2.0 * sideSum + out[decimatorHalfTaps - 1];
    for (int i = 0; i < decimatorHalfTaps; ++i)
        out[i] /= dcGain;
}

const SincTable& sincTable()
{
    static const SincTableBuilder table;
    return table;
}

const PrototypeKernel& prototypeKernel()
{
    static const PrototypeBuilder table;
    return table;
}

const double* decimatorCoefficients()
{
    static const DecimatorTable table;
    return table.c;
}

int kernelTaps (double ratio) noexcept
{
    if (! (ratio > 1.0))
        return sincTaps;

    // Ratio 1.3 gives ceil(41.6) = 42, which rounds up to 44; any ratio of 2 or more gives 64.
    auto taps = static_cast<int> (std::ceil (juce::jmin (ratio, 2.0) * 32.0));
    taps = (taps + 3) / 4 * 4;
    return juce::jmin (taps, maxKernelTaps);
}

void makeKernel (double ratio, int taps, double fraction, float* output) noexcept
{
    const auto& proto = prototypeKernel();
    constexpr double fixedOne = 4294967296.0; // 2^32

    const auto step = static_cast<juce::int64> (std::llround ((prototypeSpacing / ratio) * fixedOne));
    // Tap m lands at x = (m - (taps/2 - 1) - fraction) / ratio, which is the sinc table's layout
    // stretched; the cast truncates to a 32.32 position.
    auto position = static_cast<juce::int64> (
        ((-fraction - (taps / 2 - 1)) * prototypeSpacing / ratio + prototypeCentre) * fixedOne);

    for (int m = 0; m < taps; ++m)
    {
        // Valid ratios and fractions stay inside the prototype; the clamp only guards its ends.
        const auto i = juce::jlimit<juce::int64> (0, prototypePoints - 1, position >> 32);
        const float t = static_cast<float> (static_cast<juce::uint32> (position & 0xffffffff)) * (1.0f / 4294967296.0f);
        output[m] = proto.points[i] + t * proto.differences[i];
        position += step;
    }
}

const KernelCache::Entry* KernelCache::find (double ratio, int taps) const noexcept
{
    for (const auto& entry : entries)
        if (entry.taps == taps && std::abs (entry.ratio - ratio) <= ratio * 1e-9)
            return &entry;

    return nullptr;
}
} // namespace tovra

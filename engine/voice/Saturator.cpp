#include "engine/voice/Saturator.h"

#include "engine/Simd.h"
#include "engine/voice/SaturatorKernels.h"
#include "engine/voice/SaturatorSteps.h"

#include <algorithm>
#include <cmath>

namespace tovra
{
namespace drive
{
namespace
{
using simd::Level;

constexpr double powerTimeSeconds = 0.2;

// The driven inputs and their log cosh are worked out this many samples ahead of the power
// smoothing: they don't depend on each other, so they run in parallel, unlike the smoothing.
constexpr int stretch = 64;

// The driven inputs, left and right interleaved.
void driveInputs (Level level, const float* left, const float* right, const float* driveFactors, int length, double* driven) noexcept
{
#if TOVRA_SIMD_X86
    if (level >= Level::sse2)
    {
        driveInputsSse2 (left, right, driveFactors, length, driven);
        return;
    }
#else
    (void) level;
#endif
    for (int j = 0; j < length; ++j)
    {
        const double dj = driveFactor (driveFactors[j]);
        driven[2 * j] = dj * (double) left[j];
        driven[2 * j + 1] = dj * (double) right[j];
    }
}

// One anti-aliased tanh value between the previous driven input p (whose log cosh is fp) and u.
inline double shape (double u, double fu, double p, double fp) noexcept
{
    const double diff = u - p;
    if (std::abs (diff) < midpointThreshold)
        return std::tanh ((p + u) * 0.5);
    return (fu - fp) / diff;
}
} // namespace

// Up to thirty-two values per call where the registers allow. Every form takes the same steps in
// the same order, so they give the same values to the bit.
void logCoshPairs (simd::Level level, const double* v, double* out, int pairs) noexcept
{
    int j = 0;
#if TOVRA_SIMD_X86
    if (level >= Level::avx512)
        j += logCoshesAvx512 (v, out, pairs);
    if (level >= Level::avx)
        j += logCoshesAvx (v + 2 * j, out + 2 * j, pairs - j);
    if (level >= Level::sse2)
        j += logCoshesSse2 (v + 2 * j, out + 2 * j, pairs - j);
#else
    (void) level;
#endif
    for (int i = 2 * j; i < 2 * pairs; ++i)
        logCoshes<simd::F64x1, 1> (v + i, out + i);
}

void shapeScalar (Saturator& s, float* left, float* right, const float* drive, const float* mix, int length,
                  const double* driven, const double* logCoshOfDriven, double* previous, double* logCoshOfPrevious) noexcept
{
    for (int j = 0; j < length; ++j)
    {
        const double uLeft = driven[2 * j], uRight = driven[2 * j + 1];
        const double fuLeft = logCoshOfDriven[2 * j], fuRight = logCoshOfDriven[2 * j + 1];
        const double shapedLeft = shape (uLeft, fuLeft, previous[0], logCoshOfPrevious[0]);
        const double shapedRight = shape (uRight, fuRight, previous[1], logCoshOfPrevious[1]);
        previous[0] = uLeft;
        previous[1] = uRight;
        logCoshOfPrevious[0] = fuLeft;
        logCoshOfPrevious[1] = fuRight;

        blend (s, shapedLeft, shapedRight, driveFactor (drive[j]), mix[j], left[j], right[j]);
    }
}
} // namespace drive

void Saturator::reset (double sampleRate) noexcept
{
    previousLeft = previousRight = 0.0;
    inputPower = outputPower = 0.0;
    coefficient = sampleRate > 0.0 ? 1.0 - std::exp (-1.0 / (tovra::drive::powerTimeSeconds * sampleRate)) : 1.0;
}

void Saturator::process (float* left, float* right, int count, const float* drive, const float* mix) noexcept
{
    process (left, right, count, drive, mix, tovra::simd::anyAbove (mix, count, 0.0f));
}

void Saturator::process (float* left, float* right, int count, const float* drive, const float* mix, bool mixed) noexcept
{
    using namespace tovra::drive;

    if (count <= 0)
        return;

    if (! mixed)
    {
        // Keep the antiderivative memory current so that switching the drive on causes no jump.
        previousLeft = (double) left[count - 1] * (double) drive[count - 1];
        previousRight = (double) right[count - 1] * (double) drive[count - 1];
        return;
    }

    const auto level = tovra::simd::activeLevel();
    alignas (64) double driven[2 * stretch];
    alignas (64) double logCoshOfDriven[2 * stretch];
    // Each sample's driven input and log cosh serve again as the previous ones of the next sample.
    alignas (32) double previous[2] = { previousLeft, previousRight };
    alignas (32) double logCoshOfPrevious[2];
    logCoshPairs (level, previous, logCoshOfPrevious, 1);

    for (int i = 0; i < count; i += stretch)
    {
        const int length = std::min (stretch, count - i);
        driveInputs (level, left + i, right + i, drive + i, length, driven);
        logCoshPairs (level, driven, logCoshOfDriven, length);
#if TOVRA_SIMD_X86
        if (level >= Level::avx512)
            shapeAvx512 (*this, left + i, right + i, drive + i, mix + i, length, driven, logCoshOfDriven, previous, logCoshOfPrevious);
        else if (level >= Level::sse2)
            shapeSse2 (*this, left + i, right + i, drive + i, mix + i, length, driven, logCoshOfDriven, previous, logCoshOfPrevious);
        else
#endif
            shapeScalar (*this, left + i, right + i, drive + i, mix + i, length, driven, logCoshOfDriven, previous, logCoshOfPrevious);
    }

    previousLeft = previous[0];
    previousRight = previous[1];
}
} // namespace tovra

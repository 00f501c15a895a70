#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace tovra
{
// The shared 32-tap windowed-sinc table for increments up to 1.
inline constexpr int sincTaps = 32;
inline constexpr int sincPhases = 256;

struct alignas (64) SincTable
{
    float kernels[(sincPhases + 1) * sincTaps]; // phase j: the kernel for fraction j / 256
    float deltas[sincPhases * sincTaps];        // phase j + 1 minus phase j, tap by tap
};

// The fine prototype kernel that the pitched-up kernels are sampled from.
inline constexpr int prototypeSpacing = 512;                                          // points per unit of x
inline constexpr int prototypeHalfWidth = 18;                                         // x runs from -18 to +18
inline constexpr int prototypePoints = 2 * prototypeHalfWidth * prototypeSpacing + 1; // 18433
inline constexpr int prototypeCentre = prototypeHalfWidth * prototypeSpacing;         // x = 0

struct alignas (64) PrototypeKernel
{
    float points[prototypePoints + 1];  // the last one is a 0 after x = +18
    float differences[prototypePoints]; // points[i + 1] - points[i]
};

// The halving filter of the octave pyramid: 256 coefficients, [255] is the centre tap.
inline constexpr int decimatorHalfTaps = 256;

// Process-wide tables, built on first use (thread-safe) and kept until the process ends.
const SincTable& sincTable();
const PrototypeKernel& prototypeKernel();
const double* decimatorCoefficients();

// Fills `out` (256 values) with the halving filter's coefficients, normalised to unit DC gain.
void buildDecimatorCoefficients (double* out);

// Modified Bessel function of the first kind, order 0.
double besselI0 (double x);

// Kernel length for a band-limiting ratio: 32 up to 1, else ceil(min(ratio, 2) x 32) rounded up to
// a multiple of 4, at most 64.
int kernelTaps (double ratio) noexcept;

inline constexpr int maxKernelTaps = 64;

// One kernel of `taps` coefficients for `fraction` (0..1), stretched by `ratio` (1 < ratio <= 2),
// sampled from the prototype with a 32.32 fixed-point walk.
void makeKernel (double ratio, int taps, double fraction, float* output) noexcept;

// Kernels for pitching up, prepared per zone for one output rate.
struct KernelCache
{
    static constexpr int phases = 512;

    struct Entry
    {
        double ratio = 0.0; // 1 < ratio <= 2
        int taps = 0;
        std::vector<float> kernels; // (phases + 1) x taps: phase p is the kernel for p / 512
        std::vector<float> deltas;  // phases x taps: phase p + 1 minus phase p
    };

    double sampleRate = 0.0; // output rate it was built for; 0 = none
    std::vector<Entry> entries;

    // The first entry with these taps and a ratio within ratio x 1e-9; null when none fits.
    const Entry* find (double ratio, int taps) const noexcept;
};
} // namespace tovra

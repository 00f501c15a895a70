/*
 * Frequency measurements for audio tests: a Kaiser-windowed FFT magnitude spectrum, a tone's
 * frequency found by searching the windowed DTFT between bins, and a spurious-free range read off
 * the spectrum. Each call that needs the window builds it afresh. The signal must hold at least
 * `size` samples.
 */
#include "support/Spectrum.h"

#include <algorithm>
#include <cmath>

using namespace tovra;

namespace tovra::testsupport
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Evaluates the windowed DTFT at one normalised frequency by multiplying a unit phasor once per
// sample, with no trig call inside the loop.
double windowedDtftMagnitude (const float* signal, const std::vector<double>& window, double cyclesPerSample)
{
    std::complex<double> sum;
    const auto step = std::polar (1.0, -2.0 * pi * cyclesPerSample);
    std::complex<double> rotor (1.0, 0.0);

    for (size_t i = 0; i < window.size(); ++i)
    {
        sum += window[i] * static_cast<double> (signal[i]) * rotor;
        rotor *= step;
        // Rounding makes the repeated product drift off magnitude 1; renormalising every 1024
        // samples stops that error from growing.
        if ((i & 1023) == 1023)
            rotor /= std::abs (rotor); // keep the rotor on the unit circle
    }
    return std::abs (sum);
}
} // namespace

void fft (std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();

    // Bit-reversal permutation. For n = 8, i = 1 gives j = 4 and i = 3 gives j = 6, so those pairs
    // swap; `i < j` stops a pair swapping back.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }

    // Butterfly stages over lengths 2, 4 … n, each combining two half-length transforms with
    // twiddle e^(-2πik/len).
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = -2.0 * pi / static_cast<double> (len);
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto w = std::polar (1.0, angle * static_cast<double> (k));
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}

std::vector<double> analysisWindow (int size)
{
    constexpr double beta = 20.0;
    std::vector<double> w ((size_t) size);
    const double denominator = std::cyl_bessel_i (0.0, beta);

    for (int i = 0; i < size; ++i)
    {
        // t runs from -1 at the first sample to 1 at the last, so the window peaks at 1 in the
        // middle.
        const double t = 2.0 * i / (size - 1) - 1.0;
        // std::max keeps rounding from making 1 − t² slightly negative, which would turn sqrt into
        // NaN.
        w[(size_t) i] = std::cyl_bessel_i (0.0, beta * std::sqrt (std::max (0.0, 1.0 - t * t))) / denominator;
    }
    return w;
}

std::vector<double> magnitudeSpectrum (const float* signal, int size)
{
    const auto window = analysisWindow (size);
    double windowSum = 0.0;
    std::vector<std::complex<double>> data ((size_t) size);

    for (int i = 0; i < size; ++i)
    {
        data[(size_t) i] = window[(size_t) i] * static_cast<double> (signal[i]);
        windowSum += window[(size_t) i];
    }

    fft (data);

    std::vector<double> magnitude ((size_t) size / 2 + 1);
    for (size_t k = 0; k < magnitude.size(); ++k)
        magnitude[k] = 2.0 * std::abs (data[k]) / windowSum;
    return magnitude;
}

double refineToneHz (const float* signal, int size, double sampleRate, double guessHz)
{
    const auto window = analysisWindow (size);
    const double bin = sampleRate / size;
    // The search runs in cycles per sample, two bins either side of the guess. With size 4096 at
    // 48 kHz, a bin is 11.71875 Hz, so the span is 46.875 Hz.
    double lo = (guessHz - 2.0 * bin) / sampleRate, hi = (guessHz + 2.0 * bin) / sampleRate;

    // Golden-section search for the peak of the main lobe.
    const double g = (std::sqrt (5.0) - 1.0) / 2.0;
    double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    double fa = windowedDtftMagnitude (signal, window, a), fb = windowedDtftMagnitude (signal, window, b);

    // Each step keeps the side holding the larger magnitude and shrinks the bracket by about
    // 0.618. After 60 steps the span is about 3e-13 of the start, which is 46.875 Hz times 3e-13,
    // about 1e-11 Hz.
    for (int iteration = 0; iteration < 60; ++iteration)
    {
        if (fa > fb)
        {
            hi = b;
            b = a;
            fb = fa;
            a = hi - g * (hi - lo);
            fa = windowedDtftMagnitude (signal, window, a);
        }
        else
        {
            lo = a;
            a = b;
            fa = fb;
            b = lo + g * (hi - lo);
            fb = windowedDtftMagnitude (signal, window, b);
        }
    }

    return 0.5 * (lo + hi) * sampleRate;
}

double spuriousFreeRangeDb (const float* signal, int size, double sampleRate, double toneHz, double upToHz,
                            const std::vector<double>& alsoExclude)
{
    const auto magnitude = magnitudeSpectrum (signal, size);
    const double bin = sampleRate / size;

    auto nearExcluded = [&] (size_t k) {
        const double hz = static_cast<double> (k) * bin;
        if (std::abs (hz - toneHz) <= mainLobeBins * bin)
            return true;
        for (auto f : alsoExclude)
            if (std::abs (hz - f) <= mainLobeBins * bin)
                return true;
        return false;
    };

    // The spur floor of 1e-30 keeps the ratio finite when everything else is zero. A tone of 1.0
    // against a spur of 1e-6 gives 120 dB.
    double tone = 0.0, spur = 1e-30;
    for (size_t k = 0; k < magnitude.size() && static_cast<double> (k) * bin <= upToHz; ++k)
    {
        // Bins within 2 of the tone give its peak. Bins between 2 and mainLobeBins away count
        // toward neither the tone nor the spur.
        if (std::abs (static_cast<double> (k) * bin - toneHz) <= 2.0 * bin)
            tone = std::max (tone, magnitude[k]);
        else if (! nearExcluded (k))
            spur = std::max (spur, magnitude[k]);
    }

    return 20.0 * std::log10 (tone / spur);
}
} // namespace tovra::testsupport

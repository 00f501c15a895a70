#pragma once

#include <complex>
#include <vector>

namespace tovra::testsupport
{
// In-place radix-2 FFT; the size must be a power of two.
void fft (std::vector<std::complex<double>>& data);

// Kaiser window (beta 20: side lobes far below anything a resampler test measures).
std::vector<double> analysisWindow (int size);

// Magnitude spectrum (bins 0..size/2) of the windowed signal, normalised so that a full-scale
// sine that falls on a bin reads 1.
std::vector<double> magnitudeSpectrum (const float* signal, int size);

// Bins each side of a tone that its window main lobe covers.
inline constexpr int mainLobeBins = 16;

// Frequency in hertz of the strongest tone near `guessHz`, refined on the windowed DTFT.
double refineToneHz (const float* signal, int size, double sampleRate, double guessHz);

// Spurious-free dynamic range in dB: the tone at `toneHz` against the strongest other component
// up to `upToHz`, leaving out the main lobes around `toneHz` and any frequency in `alsoExclude`.
double spuriousFreeRangeDb (const float* signal, int size, double sampleRate, double toneHz, double upToHz,
                            const std::vector<double>& alsoExclude = {});
} // namespace tovra::testsupport

#pragma once

// The drive's kernels, one file per instruction set (SaturatorSse2.cpp, SaturatorAvx.cpp,
// SaturatorAvx512.cpp), each built with its set's flags. Saturator.cpp holds the scalar twins and
// calls these only once the level in force has the set.

#include "engine/Simd.h"
#include "engine/voice/Saturator.h"

namespace tovra::drive
{
// log cosh of `pairs` (left, right) pairs with the kernels of `level`
// and below (the scalar twin at Level::scalar).
void logCoshPairs (simd::Level level, const double* v, double* out, int pairs) noexcept;

// The shaping of `length` samples from their driven inputs (left and right interleaved) and those
// inputs' log cosh; previous and logCoshOfPrevious hold the pair before the first sample, and are
// left holding the last one. The scalar twin, which the AVX-512 kernel also ends with.
void shapeScalar (Saturator& s, float* left, float* right, const float* drive, const float* mix, int length,
                  const double* driven, const double* logCoshOfDriven, double* previous, double* logCoshOfPrevious) noexcept;

#if TOVRA_SIMD_X86
// log cosh of as many of `pairs` (left, right) pairs as each takes; they return how many they did.
// The SSE2 form does them all.
int logCoshesSse2 (const double* v, double* out, int pairs) noexcept;
int logCoshesAvx (const double* v, double* out, int pairs) noexcept;
int logCoshesAvx512 (const double* v, double* out, int pairs) noexcept;

// The driven inputs, left and right interleaved.
void driveInputsSse2 (const float* left, const float* right, const float* driveFactors, int length, double* driven) noexcept;

// shapeScalar with both channels' quotients in one register.
void shapeSse2 (Saturator& s, float* left, float* right, const float* drive, const float* mix, int length,
                const double* driven, const double* logCoshOfDriven, double* previous, double* logCoshOfPrevious) noexcept;
// shapeScalar eight samples at a time around the one chain from sample to sample.
void shapeAvx512 (Saturator& s, float* left, float* right, const float* drive, const float* mix, int length,
                  const double* driven, const double* logCoshOfDriven, double* previous, double* logCoshOfPrevious) noexcept;
#endif
} // namespace tovra::drive

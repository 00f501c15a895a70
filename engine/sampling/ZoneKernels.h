#pragma once

// The halving filter's wide forms, one file per instruction set (ZoneAvx2.cpp, ZoneAvx512.cpp),
// each built with its set's flags. Zone.cpp holds the scalar twin (symmetricFir511) and calls these
// only once the level in force has the set. Plain data in and out: the kernel files include no
// JUCE header.

#include "engine/Simd.h"

#if TOVRA_SIMD_X86
namespace tovra::halving
{
// `count` outputs of the halving filter, output j over first[2j .. 2j + 510]. `halfCentre` is the
// filter's 256 coefficients, 64-byte aligned, with the centre one halved.
void halveAvx2 (const float* first, int count, float* out, const double* halfCentre) noexcept;
void halveAvx512 (const float* first, int count, float* out, const double* halfCentre) noexcept;
} // namespace tovra::halving
#endif

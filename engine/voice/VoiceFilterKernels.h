#pragma once

// The voice filter's kernels, one file per instruction set (VoiceFilterSse2.cpp, VoiceFilterAvx.cpp,
// VoiceFilterAvx512.cpp), each built with its set's flags. VoiceFilter.cpp holds the scalar twins
// and calls these only once the level in force has the set.

#include "engine/Simd.h"
#include "engine/voice/VoiceFilter.h"

#if TOVRA_SIMD_X86
namespace tovra::voiceFilter
{
// VoiceFilter::process for two channels, both in one register.
void processStereoSse2 (VoiceFilter& filter, float* left, float* right, int count, const float* slopes) noexcept;
// VoiceFilter::processFour with two voices' two channels per register.
void processFourAvx (const VoiceFilter::Run runs[4], int count, int interval, const float* slopes) noexcept;
// VoiceFilter::processFour with all four voices' eight channels in one register.
void processFourAvx512 (const VoiceFilter::Run runs[4], int count, int interval, const float* slopes) noexcept;

// What the kernels leave in each filter at the end of processFour, as apply leaves it: the last
// set it ran with. In the scalar file, so that no kernel emits the header's inline apply with its
// own flags for the linker to keep for every caller.
void keepLastSets (const VoiceFilter::Run runs[4], int count, int interval) noexcept;
} // namespace tovra::voiceFilter
#endif

#pragma once

#include <cstdint>

namespace tovra
{
struct Zone;

// The block that the processor fills once per render slice and all 24 voices read. Audio thread
// only: written between voice renders of the same thread.
struct VoiceParams
{
    static constexpr int sliceLength = 256;

    float ampAttackSeconds = 0.3f;
    float ampReleaseSeconds = 4.0f;
    double filterAttackSeconds = 0.0;
    double filterDecaySeconds = 2.0;
    const tovra::Zone* zones[2] { nullptr, nullptr }; // layer A, layer B: what new notes play
    int32_t transposeB = 0;
    double startPercent[2] { 0.0, 0.0 };
    int32_t sliceStart = 0; // the buffer position of element 0 of the arrays below

    float gainA[sliceLength] {};
    float gainB[sliceLength] {};
    float drive[sliceLength] {};
    float driveMix[sliceLength] {};
    float cutoffLog2[sliceLength] {};
    float keyTrack[sliceLength] {};
    float resonance[sliceLength] {};
    float filterEnvAmount[sliceLength] {};
    float cutoffMod[sliceLength] {};
    float slope[sliceLength] {};
};
} // namespace tovra

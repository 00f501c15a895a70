#pragma once

#include <cmath>

namespace tovra
{
// The settings of one patch: how its recording is pitched and levelled. The patch library reads
// them from patch.json; a zone keeps them to play the recording.
struct PatchValues
{
    static constexpr int minRootNote = 0;
    static constexpr int maxRootNote = 127;
    static constexpr double maxFineTuneCents = 1200.0;
    static constexpr double maxLevelTrimDb = 24.0;

    int rootNote = 60;          // MIDI note of the recording, 0..127
    double fineTuneCents = 0.0; // finite, -1200..1200
    double levelTrimDb = 0.0;   // finite, -24..24

    bool isValid() const noexcept
    {
        return rootNote >= minRootNote && rootNote <= maxRootNote
               && std::isfinite (fineTuneCents) && std::abs (fineTuneCents) <= maxFineTuneCents
               && std::isfinite (levelTrimDb) && std::abs (levelTrimDb) <= maxLevelTrimDb;
    }
};
} // namespace tovra

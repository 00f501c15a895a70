#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

// The words the audio thread publishes for the page's 33 ms feeds, each written with one relaxed
// store and read without locks: packed here on the audio thread, unpacked here on the message
// thread. Nothing here allocates.
namespace tovra::feed
{
// The LFO: the value's float bits above the phase's.
struct LfoFeed
{
    float phase = 0.0f;
    float value = 0.0f;
};

namespace detail
{
inline uint32_t bitsOf (double v) noexcept
{
    const float f = std::isfinite (v) ? (float) v : 0.0f;
    uint32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    return bits;
}

inline float floatOf (uint32_t bits) noexcept
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}
} // namespace detail

// A value that is no finite number goes out as 0.
inline uint64_t packLfo (double phase, double value) noexcept
{
    return ((uint64_t) detail::bitsOf (value) << 32) | detail::bitsOf (phase);
}

inline LfoFeed unpackLfo (uint64_t word) noexcept
{
    return { detail::floatOf ((uint32_t) word), detail::floatOf ((uint32_t) (word >> 32)) };
}

// One voice: 0 while it plays no note; else the top bit, the rising bit, the note in 7 bits and
// the filter envelope's level in 23.
struct VoiceFeed
{
    int note = 0;
    double e = 0.0; // 0..1
    bool rising = false;
};

inline constexpr uint32_t silentVoice = 0;
inline constexpr uint32_t voiceSounding = 1u << 31;
inline constexpr uint32_t voiceRising = 1u << 30;
inline constexpr int voiceNoteShift = 23;
inline constexpr uint32_t voiceNoteMask = 0x7f;
inline constexpr uint32_t voiceLevelMask = 0x7fffff;
inline constexpr double voiceLevelScale = 8388607.0;

// The note is held to 0..127, the level to 0..1 (a level that is no finite number as 0).
inline uint32_t packVoice (int note, double e, bool rising) noexcept
{
    e = std::isfinite (e) && e > 0.0 ? std::min (e, 1.0) : 0.0;
    return voiceSounding | (rising ? voiceRising : 0u) | ((uint32_t) std::clamp (note, 0, 127) << voiceNoteShift)
           | (uint32_t) std::llround (e * voiceLevelScale);
}

// Nothing for a voice that plays no note.
inline std::optional<VoiceFeed> unpackVoice (uint32_t word) noexcept
{
    if ((word & voiceSounding) == 0)
        return std::nullopt;
    return VoiceFeed { (int) ((word >> voiceNoteShift) & voiceNoteMask), (double) (word & voiceLevelMask) / voiceLevelScale,
                       (word & voiceRising) != 0 };
}
} // namespace tovra::feed

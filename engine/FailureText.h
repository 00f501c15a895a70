#pragma once

#include <juce_core/juce_core.h>

namespace tovra
{
// Preparing, decoding and loading report failure as a short text in the caller's slot (which may
// be absent). The text is built first and then swapped in, so the slot changes in one step.
inline void storeFailureText (juce::String* slot, juce::String text) noexcept
{
    if (slot != nullptr)
        slot->swapWith (text);
}
} // namespace tovra

#include "engine/page/ArgumentChecks.h"

#include "engine/patches/PatchFolder.h"
#include "engine/processor/SharedTexts.h"

#include <cmath>

namespace tovra::page
{
std::optional<int> wholeNumberIn (const juce::var& value, int lo, int hi)
{
    double number = 0.0;
    if (value.isInt() || value.isInt64())
        number = (double) (juce::int64) value;
    else if (value.isDouble())
        number = (double) value;
    else
        return std::nullopt;

    if (! std::isfinite (number) || number != std::floor (number) || number < lo || number > hi)
        return std::nullopt;
    return (int) number;
}

juce::String checkNoArguments (const juce::Array<juce::var>& args)
{
    return args.isEmpty() ? juce::String() : juce::String (refusal::takesNothing);
}

Checked checkLayerArguments (const juce::Array<juce::var>& args)
{
    if (args.size() != 1)
        return { refusal::takesLayer };
    const auto layer = wholeNumberIn (args[0], 0, 1);
    if (! layer)
        return { refusal::badLayer };
    return { {}, *layer };
}

Checked checkStepArguments (const juce::Array<juce::var>& args)
{
    if (args.size() != 2)
        return { refusal::takesLayerAndDirection };
    const auto layer = wholeNumberIn (args[0], 0, 1);
    if (! layer)
        return { refusal::badLayer };
    const auto direction = wholeNumberIn (args[1], -1, 1);
    if (! direction || *direction == 0)
        return { refusal::badDirection };
    return { {}, *layer, -1, *direction };
}

PickCheck checkPickArguments (const juce::Array<juce::var>& args, const PatchListSnapshot& snapshot)
{
    if (args.size() != 2)
        return { refusal::takesLayerAndSlot };

    const auto layer = wholeNumberIn (args[0], 0, 1);
    if (! layer)
        return { refusal::badLayer };

    if (snapshot.names.isEmpty())
        return { tovra::missingSoundsMessage };

    const int highest = snapshot.names.size() - 1;
    const auto slot = wholeNumberIn (args[1], 0, highest);
    if (! slot)
        return { refusal::badSlot + juce::String (highest) };

    const bool failed = (size_t) *slot < snapshot.states.size() && snapshot.states[(size_t) *slot] == slotFailed;
    if (failed)
        return { refusal::failedSlot };

    if (*slot == snapshot.playing[(size_t) (1 - *layer)])
        return { refusal::otherLayersSlot };

    return { {}, *layer, *slot };
}
} // namespace tovra::page

/*
 * Reads and checks the arguments carried by a page's native calls. The lenient readers never
 * refuse, while wholeNumberIn is the strict test the check functions build on. Each check returns
 * a Checked whose error is empty only when every argument passed, along with the layer, slot or
 * direction it read. holdsUnreadableText walks arrays and object properties recursively for any
 * string the gate marks unreadable.
 */
#include "engine/page/ArgumentChecks.h"

#include "engine/patches/PatchFolder.h"
#include "engine/processor/SharedTexts.h"
#include "gate/JsonGate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovra::page
{
juce::var argumentAt (const juce::Array<juce::var>& args, int index)
{
    // A negative or too large index gives void, which the readers below turn into the empty text
    // or 0.
    return juce::isPositiveAndBelow (index, args.size()) ? args[index] : juce::var();
}

juce::String textArgument (const juce::Array<juce::var>& args, int index)
{
    const auto v = argumentAt (args, index);
    return v.isString() ? v.toString() : juce::String();
}

int intArgument (const juce::Array<juce::var>& args, int index)
{
    const auto v = argumentAt (args, index);
    double d = 0.0;
    // A bool or string matches none of these types and reads as 0.
    if (v.isInt() || v.isInt64())
        d = (double) (juce::int64) v;
    else if (v.isDouble())
        d = (double) v;
    // A fraction such as 2.5 or a NaN reads as 0; 3e10 is held to 2147483647.
    if (! std::isfinite (d) || d != std::floor (d))
        return 0;
    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), d);
}

std::optional<int> wholeNumberIn (const juce::var& value, int lo, int hi)
{
    double number = 0.0;
    if (value.isInt() || value.isInt64())
        number = (double) (juce::int64) value;
    else if (value.isDouble())
        number = (double) value;
    else
        return std::nullopt;

    // With lo 0 and hi 1, the value 1.0 passes as 1, while 0.5 and 2 are refused.
    if (! std::isfinite (number) || number != std::floor (number) || number < lo || number > hi)
        return std::nullopt;
    return (int) number;
}

namespace
{
// The bridge's reading bounds the depth.
bool holdsUnreadable (const juce::var& value)
{
    if (gate::isUnreadableText (value))
        return true;
    if (const auto* array = value.getArray())
        return std::any_of (array->begin(), array->end(), holdsUnreadable);
    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            if (holdsUnreadable (property.value))
                return true;
    return false;
}
} // namespace

bool holdsUnreadableText (const juce::Array<juce::var>& args)
{
    return std::any_of (args.begin(), args.end(), holdsUnreadable);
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
    // Aggregate order is error, layer, slot, direction, so this fills only the layer and leaves
    // slot and direction at their defaults.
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
    // The range [-1, 1] admits 0, which is refused here because it is no direction.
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

    // An empty list is answered before the slot is read, since the highest slot would then be -1.
    if (snapshot.names.isEmpty())
        return { tovra::missingSoundsMessage };

    const int highest = snapshot.names.size() - 1;
    const auto slot = wholeNumberIn (args[1], 0, highest);
    if (! slot)
        return { refusal::badSlot + juce::String (highest) };

    // A slot past the end of states counts as not failed.
    const bool failed = (size_t) *slot < snapshot.states.size() && snapshot.states[(size_t) *slot] == slotFailed;
    if (failed)
        return { refusal::failedSlot };

    // The other layer is 1 - layer, so layer 0 is compared with what layer 1 plays.
    if (*slot == snapshot.playing[(size_t) (1 - *layer)])
        return { refusal::otherLayersSlot };

    return { {}, *layer, *slot };
}
} // namespace tovra::page

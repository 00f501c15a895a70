/*
 * Builds the juce::var trees the page receives as JSON (the patch list, with two layers and one
 * item per slot, and an error object) and checks the arguments of native functions. patchesPayload
 * reads a PatchListSnapshot and sorts each layer into a state word through layerState.
 * checkPickArguments runs its checks in a fixed order and returns the first error text, or an
 * empty error with the layer and slot.
 */
#include "editor/Payloads.h"

#include "engine/PluginProcessor.h"

#include <cmath>

namespace tovra::window
{
namespace
{
// Bounds-checked, so a negative or out-of-range slot reads as not in that state instead of
// indexing past states.
bool hasState (const PatchListSnapshot& snapshot, int slot, int state)
{
    return slot >= 0 && (size_t) slot < snapshot.states.size() && snapshot.states[(size_t) slot] == state;
}

// The order of the tests decides the word. A wanted name wins as "missing"; then no playing patch
// is "silent". Only layer 1 can be "moved": with layer 1's control at 3, layer 0 playing 3 and
// layer 1 still playing 5, the result is "moved". layer indexes the arrays unchecked, so only 0 or
// 1 may be passed.
const char* layerState (const PatchListSnapshot& snapshot, int layer)
{
    const int control = snapshot.control[(size_t) layer];
    const int playing = snapshot.playing[(size_t) layer];

    if (snapshot.wanted[(size_t) layer].isNotEmpty())
        return "missing";
    if (playing < 0)
        return "silent";
    if (control == playing)
        return "ok";
    // names and states are bounded separately because the snapshot doesn't tie their sizes
    // together.
    if (control < 0 || control >= snapshot.names.size() || (size_t) control >= snapshot.states.size()
        || snapshot.states[(size_t) control] == slotEmpty)
        return "missing";
    if (snapshot.states[(size_t) control] == slotFailed)
        return "failed";
    if (layer == 1 && control == snapshot.playing[0])
        return "moved";
    return "ok";
}
} // namespace

// The returned var holds the reference-counted DynamicObject; with a repeated key, setProperty
// overwrites, so the last value wins.
juce::var makeObject (std::initializer_list<Field> fields)
{
    auto* object = new juce::DynamicObject();
    for (const auto& field : fields)
        object->setProperty (juce::Identifier (field.key), field.value);
    return juce::var (object);
}

juce::var toVarArray (const juce::StringArray& strings)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated (strings.size());
    for (const auto& s : strings)
        array.add (s);
    return array;
}

juce::var patchesPayload (const PatchListSnapshot& snapshot)
{
    juce::Array<juce::var> layers;
    for (int layer = 0; layer < 2; ++layer)
        layers.add (makeObject ({ { "control", snapshot.control[(size_t) layer] },
                                  { "playing", snapshot.playing[(size_t) layer] },
                                  { "state", layerState (snapshot, layer) },
                                  { "wanted", snapshot.wanted[(size_t) layer] } }));

    juce::Array<juce::var> items;
    items.ensureStorageAllocated (snapshot.names.size());
    for (int slot = 0; slot < snapshot.names.size(); ++slot)
    {
        const bool failed = hasState (snapshot, slot, slotFailed);
        // A reason goes out only for a failed slot that reasons reaches; any other slot gets an
        // empty string.
        const auto reason = failed && (size_t) slot < snapshot.reasons.size() ? snapshot.reasons[(size_t) slot]
                                                                               : juce::String();
        items.add (makeObject ({ { "slot", slot },
                                 { "name", snapshot.names[slot] },
                                 { "failed", failed },
                                 { "reason", reason } }));
    }

    return makeObject ({ { "layers", layers }, { "items", items }, { "overLimit", toVarArray (snapshot.overLimit) } });
}

juce::var errorPayload (const juce::String& message)
{
    return makeObject ({ { "error", message } });
}

// Integers go through int64 before double, so 2, 2.0 and 2LL all give 2, while 2.5, NaN or
// infinity give nullopt. Once the value is known to lie within [lo, hi], the final cast to int
// can't overflow.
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
    return args.isEmpty() ? juce::String() : juce::String ("this action takes nothing");
}

PickCheck checkPickArguments (const juce::Array<juce::var>& args, const PatchListSnapshot& snapshot)
{
    if (args.size() != 2)
        return { "this action takes a layer (0 or 1) and a patch slot" };

    const auto layer = wholeNumberIn (args[0], 0, 1);
    if (! layer)
        return { "the layer must be 0 (a) or 1 (b)" };

    // Checked before the slot: with no names, highest would be -1 and every slot would fail with a
    // confusing "from 0 to -1".
    if (snapshot.names.isEmpty())
        return { tovra::missingSoundsMessage };

    const int highest = snapshot.names.size() - 1;
    const auto slot = wholeNumberIn (args[1], 0, highest);
    if (! slot)
        return { "the slot must be a whole number from 0 to " + juce::String (highest) };

    if (hasState (snapshot, *slot, slotFailed))
        return { "that patch couldn't be loaded" };

    // 1 - layer is the other layer. Picking slot 4 for layer 0 is refused when layer 1 plays 4; a
    // silent other layer (-1) never matches, since the slot is at least 0.
    if (*slot == snapshot.playing[(size_t) (1 - *layer)])
        return { "that patch is on the other layer" };

    // An empty error tells the caller the arguments passed.
    return { {}, *layer, *slot };
}
} // namespace tovra::window

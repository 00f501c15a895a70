/*
 * Converts parameter state between the processor and two maps: PresetValues, the plain values by
 * parameter id, and Snapshot, each parameter's exact stored value and normalised position. Only
 * ranged parameters that takesPart admits are read or applied, and applying resets parameters
 * absent from a map to their defaults. Both maps go to and from ValueTrees of Param children. Slot
 * trees carry stored and position, so applySnapshot, helped by landing, can restore a float
 * parameter to the very value it held.
 */
#include "kit/Snapshot.h"

#include "gate/XmlGate.h"
#include "platform/ApproximatelyEqual.h"

#include <cmath>
#include <limits>

namespace tovra::jix
{
namespace ids
{
const juce::Identifier jixKit { "JixKit" }, preset { "preset" }, abActive { "abActive" }, slotA { "SlotA" },
    slotB { "SlotB" }, editorWidth { "editorWidth" }, editorHeight { "editorHeight" }, zoom { "zoom" },
    param { "Param" }, id { "id" }, value { "value" }, stored { "stored" }, position { "position" };
}

namespace
{
float clamp01 (float x) noexcept
{
    return juce::jlimit (0.0f, 1.0f, x);
}

// A number to write: one that is no finite number is written as 0, what reading it back would give
// (JUCE's writer has no form for a NaN and stumbles over one).
double writable (float x) noexcept
{
    return std::isfinite (x) ? (double) x : 0.0;
}

// Calls f for every ranged parameter that takes part, in list order.
template <typename Fn>
void forEachTakingPart (juce::AudioProcessor& processor, Fn&& f)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (takesPart (processor, *ranged))
                f (*ranged);
}
} // namespace

// Clamps, converts, then snaps: on a range of 0 to 10 with interval 1, n = 0.33 gives 3.3 and then
// 3, and n = 1.5 is clamped to 1 and gives 10.
float plainOf (const juce::RangedAudioParameter& parameter, float n)
{
    const auto& range = parameter.getNormalisableRange();
    return range.snapToLegalValue (range.convertFrom0to1 (clamp01 (n)));
}

// Snapping first brings outside input into the range, so 12 on a range of 0 to 10 gives 1.
float normalisedOf (const juce::RangedAudioParameter& parameter, float plain)
{
    const auto& range = parameter.getNormalisableRange();
    return range.convertTo0to1 (range.snapToLegalValue (plain));
}

// The bypass parameter and, when the processor implements MonitoringSwitches, its monitoring
// switches are left out of presets, snapshots and comparisons.
bool takesPart (juce::AudioProcessor& processor, juce::AudioProcessorParameter& parameter)
{
    if (&parameter == processor.getBypassParameter())
        return false;
    if (auto* switches = dynamic_cast<MonitoringSwitches*> (&processor))
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (&parameter))
            if (switches->isMonitoringSwitch (ranged->getParameterID()))
                return false;
    return true;
}

PresetValues presetValues (juce::AudioProcessor& processor)
{
    PresetValues values;
    forEachTakingPart (processor, [&] (juce::RangedAudioParameter& p) {
        values[p.getParameterID()] = plainOf (p, p.getValue());
    });
    return values;
}

void applyPresetValues (juce::AudioProcessor& processor, const PresetValues& values)
{
    forEachTakingPart (processor, [&] (juce::RangedAudioParameter& p) {
        const auto it = values.find (p.getParameterID());
        const auto target = it != values.end() ? normalisedOf (p, it->second) : p.getDefaultValue();
        // Only parameters whose target differs are set, so applying the values they already hold
        // sends the host nothing.
        if (! tovra::platform::approximatelyEqual (target, p.getValue()))
            p.setValueNotifyingHost (target);
    });
}

bool sameValues (const PresetValues& reference, const PresetValues& values)
{
    // Equal sizes plus every reference id being found mean both maps hold the same ids.
    if (reference.size() != values.size())
        return false;
    for (const auto& [id, a] : reference)
    {
        const auto it = values.find (id);
        if (it == values.end())
            return false;
        // The tolerance is relative to the reference, with a floor of 1: a = 1000 allows 0.01 and
        // a = 0.5 allows 1e-5. Written negated, so a NaN on either side counts as different.
        if (! (std::abs (it->second - a) <= std::max (std::abs (a), 1.0f) * 1e-5f))
            return false;
    }
    return true;
}

juce::ValueTree toPresetTree (const PresetValues& values, const juce::Identifier& type)
{
    juce::ValueTree tree (type);
    for (const auto& [id, v] : values)
    {
        juce::ValueTree child (ids::param);
        child.setProperty (ids::id, id, nullptr);
        child.setProperty (ids::value, writable (v), nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

PresetValues fromPresetTree (const juce::ValueTree& tree)
{
    PresetValues values;
    // Children lacking id or value are skipped, and a later child with the same id overwrites an
    // earlier one.
    for (const auto& child : tree)
        if (child.hasType (ids::param) && child.hasProperty (ids::id) && child.hasProperty (ids::value))
            values[child[ids::id].toString()] = gate::finiteFloatOf (child[ids::value]);
    return values;
}

// position is normalised. For an AudioParameterFloat, stored is the plain value it holds, which
// converting the position may not reproduce exactly; other kinds derive it from the position.
ExactValue exactValueOf (juce::RangedAudioParameter& parameter)
{
    ExactValue e;
    e.position = parameter.getValue();
    if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (&parameter))
        e.stored = f->get();
    else
        e.stored = plainOf (parameter, e.position);
    return e;
}

Snapshot snapshot (juce::AudioProcessor& processor)
{
    Snapshot snap;
    forEachTakingPart (processor, [&] (juce::RangedAudioParameter& p) { snap[p.getParameterID()] = exactValueOf (p); });
    return snap;
}

void applySnapshot (juce::AudioProcessor& processor, const Snapshot& snap)
{
    forEachTakingPart (processor, [&] (juce::RangedAudioParameter& p) {
        const auto it = snap.find (p.getParameterID());
        if (it == snap.end())
        {
            // Exact comparison, so any difference from the default is set.
            if (p.getValue() != p.getDefaultValue())
                p.setValueNotifyingHost (p.getDefaultValue());
            return;
        }
        const auto target = it->second;
        if (exactValueOf (p) == target)
            return;
        // Float parameters go through landing so their stored plain value comes back; other kinds
        // just take the position.
        if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (&p))
            p.setValueNotifyingHost (landing (*f, target));
        else
            p.setValueNotifyingHost (target.position);
    });
}

// Finds a normalised value that gives back the target once set. The first pass seeks one whose
// plain value equals stored; the second seeks one whose plain value converts back to position.
// Each pass tries the position itself, then walks one float step up and down at a time, up to 64
// steps each way, within 0 to 1. If neither pass succeeds, the position is returned.
float landing (juce::AudioParameterFloat& parameter, ExactValue target)
{
    // A hit on the stored plain value wins over one that only reproduces the position.
    const auto hitsPlain = [&] (float c) { return plainOf (parameter, c) == target.stored; };
    const auto hitsPosition = [&] (float c) { return normalisedOf (parameter, plainOf (parameter, c)) == target.position; };

    constexpr int searchSteps = 64;
    for (int test = 0; test < 2; ++test)
    {
        const auto passes = [&] (float c) { return test == 0 ? hitsPlain (c) : hitsPosition (c); };
        if (passes (target.position))
            return target.position;
        auto up = target.position, down = target.position;
        for (int i = 0; i < searchSteps; ++i)
        {
            up = std::nextafter (up, 2.0f);
            down = std::nextafter (down, -1.0f);
            if (up <= 1.0f && passes (up))
                return up;
            if (down >= 0.0f && passes (down))
                return down;
        }
    }
    return target.position;
}

Snapshot snapshotFromValues (juce::AudioProcessor& processor, const PresetValues& values)
{
    Snapshot snap;
    // Covers every ranged parameter whose id is in the map, taking part or not. stored is the
    // plain value as given, and position is its normalised form.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (const auto it = values.find (ranged->getParameterID()); it != values.end())
                snap[it->first] = { it->second, normalisedOf (*ranged, it->second) };
    return snap;
}

juce::ValueTree toSlotTree (const Snapshot& snap, const juce::Identifier& type)
{
    juce::ValueTree tree (type);
    for (const auto& [id, e] : snap)
    {
        juce::ValueTree child (ids::param);
        child.setProperty (ids::id, id, nullptr);
        // value repeats stored, so a reader that knows only value, as fromPresetTree does, still
        // gets the plain value.
        child.setProperty (ids::value, writable (e.stored), nullptr);
        child.setProperty (ids::stored, writable (e.stored), nullptr);
        child.setProperty (ids::position, writable (e.position), nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

Snapshot fromSlotTree (juce::AudioProcessor& processor, const juce::ValueTree& tree)
{
    Snapshot snap;
    PresetValues plain;
    for (const auto& child : tree)
    {
        if (! child.hasType (ids::param) || ! child.hasProperty (ids::id))
            continue;
        const auto id = child[ids::id].toString();
        // Children with stored and position are taken as written. Those with only value get
        // positions from the current ranges below, and are dropped when no parameter has their id.
        if (child.hasProperty (ids::stored) && child.hasProperty (ids::position))
            snap[id] = { gate::finiteFloatOf (child[ids::stored]), gate::finiteFloatOf (child[ids::position]) };
        else if (child.hasProperty (ids::value))
            plain[id] = gate::finiteFloatOf (child[ids::value]);
    }
    // These entries come last, so they replace an exact entry of the same id.
    for (const auto& [id, e] : snapshotFromValues (processor, plain))
        snap[id] = e;
    return snap;
}
} // namespace tovra::jix

/*
 * Builds the JSON values the native side sends to the page. makeObject is the one builder: each
 * payload lists its fields as key and value pairs and gets back an object var. patchesPayload
 * turns a patch-list snapshot into two layer objects and one item per slot name, deriving each
 * layer's state word from the snapshot. messageText fits a notice into one short line by trimming
 * names step by step until it fits.
 */
#include "engine/page/Payloads.h"

#include "engine/patches/PatchFolder.h"

namespace tovra::page
{
namespace
{
// False for a negative slot or one past the end of states, so callers can pass any slot without
// reading out of range.
bool hasState (const PatchListSnapshot& snapshot, int slot, int state)
{
    return slot >= 0 && (size_t) slot < snapshot.states.size() && snapshot.states[(size_t) slot] == state;
}

// The order of the tests decides the word: a non-empty wanted name wins even over a playing slot,
// then nothing playing gives "silent", then a control equal to playing gives "ok".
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
    // From here control names a slot that isn't playing: out of range or empty means the patch
    // isn't there.
    if (control < 0 || control >= snapshot.names.size() || (size_t) control >= snapshot.states.size()
        || snapshot.states[(size_t) control] == slotEmpty)
        return "missing";
    if (snapshot.states[(size_t) control] == slotFailed)
        return "failed";
    // Layer B asked for the slot layer A plays, and B never plays A's slot; e.g. control 3, A
    // playing 3, B playing 4 gives "moved".
    if (layer == 1 && control == snapshot.playing[0])
        return "moved";
    return "ok";
}
} // namespace

juce::var makeObject (std::initializer_list<Field> fields)
{
    // The var takes ownership of the reference-counted object, so nothing deletes it here; a
    // repeated key keeps its last value.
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
    // Always two layers, A at index 0 and B at index 1, which is also what keeps layerState's
    // indexing in range.
    for (int layer = 0; layer < 2; ++layer)
        layers.add (makeObject ({ { "control", snapshot.control[(size_t) layer] },
                                  { "playing", snapshot.playing[(size_t) layer] },
                                  { "state", layerState (snapshot, layer) },
                                  { "wanted", snapshot.wanted[(size_t) layer] } }));

    juce::Array<juce::var> items;
    items.ensureStorageAllocated (snapshot.names.size());
    // states and reasons may be shorter than names; hasState and the size test keep such slots
    // from counting as failed, and a reason is only sent for a failed slot.
    for (int slot = 0; slot < snapshot.names.size(); ++slot)
    {
        const bool failed = hasState (snapshot, slot, slotFailed);
        const auto reason = failed && (size_t) slot < snapshot.reasons.size() ? snapshot.reasons[(size_t) slot]
                                                                              : juce::String();
        items.add (makeObject ({ { "slot", slot },
                                 { "name", snapshot.names[slot] },
                                 { "failed", failed },
                                 { "reason", reason } }));
    }

    return makeObject ({ { "layers", layers }, { "items", items }, { "overLimit", toVarArray (snapshot.overLimit) } });
}

juce::String messageText (const tovra::PatchNotice& notice)
{
    constexpr int maxLength = 60;
    const juce::String layer = notice.layer == 1 ? "layer b" : "layer a";

    juce::StringArray names;
    for (const auto& name : notice.names)
        names.add (name.toLowerCase());
    // "missing" and "moved" quote two names, the others one; empty names are padded in so quoted
    // (1) always has a name to read.
    const int wanted = notice.kind == "missing" || notice.kind == "moved" ? 2 : 1;
    while (names.size() < wanted)
        names.add ({});
    std::vector<int> cuts ((size_t) names.size(), 0);

    // A name cut by n drops its last n characters and gains an ellipsis, so its first cut leaves
    // the length unchanged and each later cut saves one character.
    auto shortened = [&] (int i) {
        const auto cut = cuts[(size_t) i];
        return cut == 0 ? names[i] : names[i].substring (0, names[i].length() - cut) + juce::String::charToString (0x2026);
    };
    auto quoted = [&] (int i) { return "\"" + shortened (i) + "\""; };
    auto build = [&] {
        if (notice.kind == "missing")
            return "warning: " + layer + ": " + quoted (0) + " not installed. kept " + quoted (1) + ".";
        if (notice.kind == "unreadable")
            return "warning: " + layer + ": patch unreadable. kept " + quoted (0) + ".";
        if (notice.kind == "moved")
            return layer + ": " + quoted (0) + " is on layer a. moved to " + quoted (1) + ".";
        // Any other kind prints as it is, e.g. "layer b: <kind>".
        return layer + ": " + notice.kind;
    };

    auto text = build();
    // Each pass cuts one character from the name whose shortened form is longest, the earlier name
    // on a tie, so long names shrink first and then evenly; a name stops at one character plus the
    // ellipsis, and the loop ends when none can be cut further.
    while (text.length() > maxLength)
    {
        int longest = -1;
        for (int i = 0; i < names.size(); ++i)
            if (names[i].length() - cuts[(size_t) i] >= 2
                && (longest < 0 || shortened (i).length() > shortened (longest).length()))
                longest = i;
        if (longest < 0)
            break;
        ++cuts[(size_t) longest];
        text = build();
    }
    return text;
}

juce::var messagesPayload (int version, const std::vector<tovra::PatchNotice>& notices)
{
    juce::Array<juce::var> items;
    items.ensureStorageAllocated ((int) notices.size());
    // Each item carries the raw names as well as the built text.
    for (const auto& notice : notices)
        items.add (makeObject ({ { "kind", notice.kind },
                                 { "layer", notice.layer },
                                 { "names", toVarArray (notice.names) },
                                 { "text", messageText (notice) } }));
    return makeObject ({ { "version", version }, { "items", items } });
}

juce::var playheadsPayload (double t, const std::vector<PlayheadEntry>& heads)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) heads.size());
    // frame goes as a 64-bit integer and level and speed are widened to double, the number types a
    // var holds.
    for (const auto& head : heads)
        list.add (makeObject ({ { "layer", head.layer },
                                { "slot", head.slot },
                                { "frame", (juce::int64) head.frame },
                                { "level", (double) head.level },
                                { "speed", (double) head.speed } }));
    return makeObject ({ { "t", t }, { "heads", list } });
}

juce::var lfoPayload (double t, float phase, float value, double hz)
{
    return makeObject ({ { "t", t }, { "phase", (double) phase }, { "value", (double) value }, { "hz", hz } });
}

juce::var envelopesPayload (double t, double attack, double decay, double amount, const std::vector<EnvelopeEntry>& voices)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) voices.size());
    for (const auto& v : voices)
        list.add (makeObject ({ { "voice", v.voice }, { "note", v.note }, { "e", v.e }, { "rising", v.rising } }));
    return makeObject ({ { "t", t }, { "attack", attack }, { "decay", decay }, { "amount", amount }, { "voices", list } });
}

juce::var outlinePayload (int layer, int slot, const juce::String& name, const std::vector<float>& peaks,
                          juce::int64 loopStart, juce::int64 loopEnd, juce::int64 crossfade, juce::int64 frames,
                          double fileRate)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) peaks.size());
    // Each peak is widened to double, one array element per peak, in order.
    for (const auto peak : peaks)
        list.add ((double) peak);
    return makeObject ({ { "layer", layer },
                         { "slot", slot },
                         { "name", name },
                         { "loopStart", loopStart },
                         { "loopEnd", loopEnd },
                         { "crossfade", crossfade },
                         { "frames", frames },
                         { "fileRate", fileRate },
                         { "peaks", list } });
}

// The one field "error" stands in place of a function's usual answer.
juce::var errorPayload (const juce::String& message)
{
    return makeObject ({ { "error", message } });
}

juce::var seedPayload (uint64_t seed)
{
    // A string: a 64-bit seed doesn't survive the page's double-precision numbers.
    return makeObject ({ { "seed", juce::String (seed) } });
}
} // namespace tovra::page

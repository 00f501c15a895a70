/*
 * Writes and reads a small JSON note naming the patches of layers A and B, and resolves that note
 * against the current slot names. writePatchRefs builds the text by hand through quotedName.
 * readPatchRefs parses it through the gate with a depth limit and accepts it only when the root is
 * an object with a whole-number format of at least 1. resolvePatchRefs starts from the kept slots,
 * looks each name up, and records notices for unreadable, missing or moved references.
 */
#include "engine/patches/PatchRefs.h"

#include "engine/patches/PatchFolder.h"
#include "gate/JsonGate.h"

#include <cmath>

namespace tovra
{
const juce::String noPatchText { "(none)" };

namespace
{
void writeEscapedUnit (juce::String& out, juce::uint32 unit)
{
    out << "\\u" << juce::String::toHexString ((int) unit).paddedLeft ('0', 4);
}

// A JSON string as JUCE's writer makes it, except that characters beyond the basic plane stay
// as they are (JUCE 7's reader does not join escaped surrogate pairs, so escaping them would
// change the name on the way back) and a bell is \u0007 (JUCE writes \a, which isn't JSON).
juce::String quotedName (const juce::String& name)
{
    juce::String out ("\"");
    for (auto t = name.getCharPointer(); ! t.isEmpty();)
    {
        const auto c = t.getAndAdvance();
        switch (c)
        {
            case '\"': out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\b': out << "\\b"; break;
            case '\f': out << "\\f"; break;
            case '\t': out << "\\t"; break;
            case '\r': out << "\\r"; break;
            case '\n': out << "\\n"; break;
            default:
                if (c >= 32 && c < 127)
                    out << (char) c;
                else if (c > 0xffff)
                    out << juce::String::charToString (c);
                else
                    writeEscapedUnit (out, (juce::uint32) c);
                break;
        }
    }
    return out << "\"";
}

// A slot outside the list reads as noPatchText.
juce::String nameOfSlot (int slot, const juce::StringArray& slotNames)
{
    if (slot < 0 || slot >= slotNames.size())
        return noPatchText;
    return slotNames[slot];
}

// 1, 7 and 2.0 pass; 0, 1.5, NaN and the string "1" fail.
bool isValidFormat (const juce::var& format)
{
    if (format.isInt() || format.isInt64())
        return (juce::int64) format >= 1;
    if (format.isDouble())
    {
        const auto d = (double) format;
        return std::isfinite (d) && d == std::floor (d) && d >= 1.0;
    }
    return false;
}
} // namespace

juce::String writePatchRefs (const juce::String& nameA, const juce::String& nameB)
{
    return "{\"format\":1,\"patchA\":" + quotedName (nameA) + ",\"patchB\":" + quotedName (nameB) + "}";
}

// A non-string, a blank name or one longer than maxRefNameLength gives an empty name, which
// resolvePatchRefs reports as unreadable for that layer.
juce::String refName (const juce::var& value)
{
    if (! value.isString())
        return {};
    const auto name = value.toString().trim();
    const auto length = name.length();
    return (length >= 1 && length <= maxRefNameLength) ? name : juce::String();
}

// Whitespace-only text returns before the status is set. After that, a parse failure, a root that
// isn't an object, or a bad format leaves the refs unreadable. Once the format passes, the status
// is ok even if both names come back empty.
PatchRefs readPatchRefs (const juce::String& text)
{
    PatchRefs refs;
    if (text.trim().isEmpty())
        return refs;

    refs.status = PatchRefStatus::unreadable;
    juce::var parsed;
    if (gate::parseJson (text, maxNoteDepth, parsed).failed())
        return refs;
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return refs;
    if (! isValidFormat (object->getProperty ("format")))
        return refs;

    refs.status = PatchRefStatus::ok;
    refs.patchA = refName (object->getProperty ("patchA"));
    refs.patchB = refName (object->getProperty ("patchB"));
    return refs;
}

// An exact match anywhere in the list wins over an earlier case-only match, so "Pad" in ["pad",
// "Pad"] gives 1. Names past numSlots are never matched.
int findPatchByName (const juce::String& name, const juce::StringArray& slotNames)
{
    if (name.isEmpty() || slotNames.isEmpty())
        return -1;
    const int count = juce::jmin (slotNames.size(), numSlots);
    for (int i = 0; i < count; ++i)
        if (slotNames[i] == name)
            return i;
    for (int i = 0; i < count; ++i)
        if (slotNames[i].compareIgnoreCase (name) == 0)
            return i;
    return -1;
}

void addUnreadableNotice (PatchResolution& resolution, const juce::StringArray& keptNames, int layer)
{
    resolution.notices.push_back ({ "unreadable", layer, juce::StringArray (keptNames[layer]) });
}

// The kept slots are clamped, and the notices name what pickTwoSlots would play from them. A layer
// whose name is blank or isn't found keeps its slot. The names are then compared; both layers
// landing on the same slot moves B. For example, both naming slot 3 starts the search at 4,
// wrapping from the last slot to 0.
PatchResolution resolvePatchRefs (const juce::String& note, int keepA, int keepB,
                                  const juce::StringArray& slotNames, const std::vector<int>& slotStates)
{
    PatchResolution resolution;
    resolution.slotA = juce::jlimit (0, numSlots - 1, keepA);
    resolution.slotB = juce::jlimit (0, numSlots - 1, keepB);

    const auto refs = readPatchRefs (note);
    if (refs.status == PatchRefStatus::none)
        return resolution;

    const auto playing = pickTwoSlots (resolution.slotA, resolution.slotB, slotStates);
    const juce::StringArray keptNames { nameOfSlot (playing.first, slotNames),
                                        nameOfSlot (playing.second, slotNames) };

    if (refs.status == PatchRefStatus::unreadable)
    {
        addUnreadableNotice (resolution, keptNames, 0);
        addUnreadableNotice (resolution, keptNames, 1);
        return resolution;
    }

    const juce::String wanted[] { refs.patchA, refs.patchB };
    int* slots[] { &resolution.slotA, &resolution.slotB };
    bool* found[] { &resolution.foundA, &resolution.foundB };
    for (int layer = 0; layer < 2; ++layer)
    {
        if (wanted[layer].isEmpty())
        {
            addUnreadableNotice (resolution, keptNames, layer);
            continue;
        }
        const int slot = findPatchByName (wanted[layer], slotNames);
        if (slot < 0)
        {
            resolution.notices.push_back ({ "missing", layer, juce::StringArray (wanted[layer], keptNames[layer]) });
            continue;
        }
        *slots[layer] = slot;
        *found[layer] = true;
    }

    // Two layers never play one patch: layer B moves on to the next one that is free.
    if (resolution.slotA == resolution.slotB)
    {
        const int next = nextAvailableSlot ((resolution.slotB + 1) % numSlots, resolution.slotA, slotStates);
        // When no other slot is available, both layers stay on the same slot and no notice is
        // added.
        if (next >= 0)
        {
            resolution.notices.push_back ({ "moved", 1, juce::StringArray (nameOfSlot (resolution.slotA, slotNames), nameOfSlot (next, slotNames)) });
            resolution.slotB = next;
        }
    }
    return resolution;
}
} // namespace tovra

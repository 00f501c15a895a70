/*
 * Tests how engine state is turned into juce::var payloads for the page. Most checks compare the
 * JSON text exactly, so key order and number forms are fixed. patchesPayload derives a state for
 * each layer from the slot it asks for, the slot it plays, any remembered wanted name and the slot
 * states. It also lists every slot with its failure reason and the names over the limit.
 * messageText builds notice texts of at most 60 characters by shortening names with an ellipsis.
 * Smaller builders are checked for playheads, envelopes, outlines and the seed.
 */
#include "engine/page/Payloads.h"
#include "support/PatchListFixture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tovra;
using namespace tovra::page;
using tovra::testsupport::snapshotOf;

namespace
{
// Reads payload.layers[layer].state as a string.
juce::String layerState (const juce::var& payload, int layer)
{
    return payload["layers"][layer]["state"].toString();
}
} // namespace

TEST (Payloads, PatchesPayloadShape)
{
    // Slot 1 fails with a reason. Slot 0 carries stale reason text that must not appear, because
    // only failed slots report a reason. Layer b plays nothing, so it reads "silent".
    auto s = snapshotOf (2);
    s.states[1] = 2;
    s.reasons[1] = "the loop doesn't fit the audio";
    s.reasons[0] = "stale text of a slot that did not fail";
    s.overLimit = { "extra" };
    s.control = { 0, 1 };
    s.playing = { 0, -1 };
    EXPECT_EQ (juce::JSON::toString (patchesPayload (s), true),
               R"({"layers": [{"control": 0, "playing": 0, "state": "ok", "wanted": ""}, )"
               R"({"control": 1, "playing": -1, "state": "silent", "wanted": ""}], )"
               R"("items": [{"slot": 0, "name": "patch 0", "failed": false, "reason": ""}, )"
               R"({"slot": 1, "name": "patch 1", "failed": true, "reason": "the loop doesn't fit the audio"}], )"
               R"("overLimit": ["extra"]})");
}

TEST (Payloads, LayerStates)
{
    struct Case
    {
        const char* what;
        std::array<int32_t, 2> control, playing;
        std::array<juce::String, 2> wanted;
        int failedSlot;
        juce::String a, b;
    };
    // A remembered wanted name makes a layer "missing" even when it plays what it asks. Playing -1
    // gives "silent". Asking for the slot the other layer already holds gives "moved". Asking for
    // a failed slot gives "failed". Asking beyond the installed patches gives "missing".
    const Case cases[] = {
        { "both play what they ask", { 0, 1 }, { 0, 1 }, {}, -1, "ok", "ok" },
        { "remembered missing name", { 0, 1 }, { 0, 1 }, { "dusk", "" }, -1, "missing", "ok" },
        { "nothing plays", { 0, 1 }, { -1, -1 }, {}, -1, "silent", "silent" },
        { "same slot asked", { 2, 2 }, { 2, 3 }, {}, -1, "ok", "moved" },
        { "failed slot asked", { 1, 3 }, { 2, 3 }, {}, 1, "failed", "ok" },
        { "empty slot asked", { 7, 1 }, { 0, 1 }, {}, -1, "missing", "ok" },
        { "slot past the names", { 0, 200 }, { 0, 1 }, {}, -1, "ok", "missing" },
    };
    for (const auto& c : cases)
    {
        auto s = snapshotOf (5);
        if (c.failedSlot >= 0)
            s.states[(size_t) c.failedSlot] = 2;
        s.control = c.control;
        s.playing = c.playing;
        s.wanted = c.wanted;
        const auto payload = patchesPayload (s);
        EXPECT_EQ (layerState (payload, 0), c.a) << c.what;
        EXPECT_EQ (layerState (payload, 1), c.b) << c.what;
    }
}

TEST (Payloads, ShortStateListsGiveDefaults)
{
    // With no state list, layer 0 asks for slot 1 but plays slot 0, which reads as "missing". Slot
    // 1 is reported as not failed.
    PatchListSnapshot s;
    s.names = { "a", "b" };
    s.control = { 1, 0 };
    s.playing = { 0, 1 };
    const auto payload = patchesPayload (s);
    EXPECT_EQ (layerState (payload, 0), "missing");
    EXPECT_FALSE ((bool) payload["items"][1]["failed"]);
}

namespace
{
// Builds a PatchNotice from a kind, a layer and names.
tovra::PatchNotice notice (const char* kind, int layer, juce::StringArray names)
{
    return { kind, layer, std::move (names) };
}

juce::String repeated (const char* s, int times)
{
    return juce::String::repeatedString (s, times);
}
} // namespace

TEST (Payloads, MessageTexts)
{
    // U+2026 counts as one character toward the 60.
    const juce::String ellipsis = juce::String::charToString (0x2026);
    const auto forty1 = repeated ("abcdefghij", 4), forty2 = repeated ("KLMNOPQRST", 4);
    struct Case
    {
        tovra::PatchNotice notice;
        juce::String text;
        int length;
    };
    // In the text, names are lowercased and quoted. Known kinds get their own wording, while an
    // unknown kind appears as given after "layer a: " or "layer b: ".
    const Case cases[] = {
        // Nothing cut: 18 + 6 + 21 + 11 + 1 characters.
        { notice ("missing", 0, { "Dusk", "Starlight" }), "warning: layer a: \"dusk\" not installed. kept \"starlight\".", 57 },
        // 44 fixed characters leave 16: two names of 7 letters and an ellipsis each.
        { notice ("missing", 0, { forty1, forty2 }),
          "warning: layer a: \"abcdefg" + ellipsis + "\" not installed. kept \"klmnopq" + ellipsis + "\".", 60 },
        // The longer name is cut down to the shorter, then the two take turns, the first first.
        { notice ("missing", 0, { forty1, "ABCDEFGHIJ" }),
          "warning: layer a: \"abcdefg" + ellipsis + "\" not installed. kept \"abcdefg" + ellipsis + "\".", 60 },
        // 34 fixed characters leave 26: 19 and 13 letters end as 9 and 10 plus an ellipsis each.
        { notice ("moved", 1, { "Nineteen Characters", "Thirteen Char" }),
          "layer b: \"nineteen " + ellipsis + "\" is on layer a. moved to \"thirteen c" + ellipsis + "\".", 60 },
        // 43 fixed characters leave 17 for one name: 16 of its letters and the ellipsis.
        { notice ("unreadable", 0, { repeated ("x", 80) }),
          "warning: layer a: patch unreadable. kept \"" + repeated ("x", 15) + ellipsis + "\".", 60 },
        { notice ("x", 1, {}), "layer b: x", 10 },
        { notice ("Odd Kind", 0, { "name" }), "layer a: Odd Kind", 17 },
        // Missing names read as empty.
        { notice ("missing", 1, {}), "warning: layer b: \"\" not installed. kept \"\".", 44 },
    };
    for (const auto& c : cases)
    {
        const auto text = messageText (c.notice);
        EXPECT_EQ (text, c.text);
        EXPECT_EQ (text.length(), c.length) << text;
    }

    // Names outside the basic plane count once each.
    const juce::String wide = juce::String::repeatedString (juce::String::charToString (0x1F3B9), 30);
    EXPECT_EQ (messageText (notice ("unreadable", 0, { wide })).length(), 60);

    // Fixed words that alone pass 60 keep the longer text.
    const auto kindOnly = messageText (notice (repeated ("k", 70).toRawUTF8(), 0, { "abc" }));
    EXPECT_EQ (kindOnly, "layer a: " + repeated ("k", 70));
}

TEST (Payloads, MessagesPlayheadsEnvelopesOutline)
{
    const std::vector<tovra::PatchNotice> notices { notice ("moved", 1, { "Dusk", "Amber" }) };
    // Each item keeps the names as given, while only the text lowercases them.
    EXPECT_EQ (juce::JSON::toString (messagesPayload (7, notices), true),
               R"({"version": 7, "items": [{"kind": "moved", "layer": 1, "names": ["Dusk", "Amber"], )"
               R"("text": "layer b: \"dusk\" is on layer a. moved to \"amber\"."}]})");

    // A frame of 4000000000 is above the int32 range and is kept as an int64, not wrapped.
    const auto heads = playheadsPayload (12.5, { { 1, 3, 4000000000u, 0.5f, 1.25f } });
    EXPECT_EQ (juce::JSON::toString (heads, true),
               R"({"t": 12.5, "heads": [{"layer": 1, "slot": 3, "frame": 4000000000, "level": 0.5, "speed": 1.25}]})");
    EXPECT_TRUE (heads["heads"][0]["frame"].isInt64());

    EXPECT_EQ (juce::JSON::toString (envelopesPayload (1.0, 0.0, 0.01, -8.0, { { 23, 60, 0.5, true } }), true),
               R"({"t": 1.0, "attack": 0.0, "decay": 0.01, "amount": -8.0, "voices": [{"voice": 23, "note": 60, "e": 0.5, "rising": true}]})");

    const auto outline = outlinePayload (0, -1, "", { 0.25f, -0.5f }, 10, 20, 3, 100, 44100.0);
    EXPECT_EQ (juce::JSON::toString (outline, true),
               R"({"layer": 0, "slot": -1, "name": "", "loopStart": 10, "loopEnd": 20, "crossfade": 3, "frames": 100, )"
               R"("fileRate": 44100.0, "peaks": [0.25, -0.5]})");
    // Loop positions are stored as int64 even when small.
    EXPECT_TRUE (outline["loopStart"].isInt64());
}

TEST (Payloads, SeedIsUnsignedDecimalText)
{
    // The seed goes out as decimal text because a JSON number read as a double cannot hold 2^64 -
    // 1 exactly.
    EXPECT_EQ (juce::JSON::toString (seedPayload (std::numeric_limits<uint64_t>::max()), true),
               R"({"seed": "18446744073709551615"})");
    EXPECT_EQ (seedPayload (0)["seed"].toString(), "0");
    EXPECT_TRUE (seedPayload (7)["seed"].isString());
}

/*
 * Tests the note that records a preset's two patch choices. writePatchRefs emits a fixed JSON
 * text, and readPatchRefs turns text back into a status and two names. findPatchByName maps a name
 * to a slot index. resolvePatchRefs combines these with a library's names and per-slot states to
 * pick slots and list notices. Table-driven cases pin each accepted and refused input, and the
 * Library helper supplies the names and states the resolution tests share.
 */
#include "engine/patches/PatchRefs.h"

#include <gtest/gtest.h>

using namespace tovra;

using tovra::PatchRefStatus;
using tovra::readPatchRefs;

namespace
{
// Wraps inner in depth opening and closing brackets, so nested (2, "x") gives "[[x]]"; the depth
// tests rely on it.
juce::String nested (int depth, const juce::String& inner = {})
{
    return juce::String::repeatedString ("[", depth) + inner + juce::String::repeatedString ("]", depth);
}
} // namespace

TEST (PatchRefs, WritesTheExactNote)
{
    // Key order, the format number 1 and the absence of spaces are all fixed, so stored notes
    // compare byte for byte.
    EXPECT_EQ (tovra::writePatchRefs ("dusk", "starlight"), R"({"format":1,"patchA":"dusk","patchB":"starlight"})");
    EXPECT_EQ (tovra::writePatchRefs ({}, {}), R"({"format":1,"patchA":"","patchB":""})");
}

TEST (PatchRefs, NamesRoundTrip)
{
    // Each name stresses a different escaping path: quotes, backslash, multi-byte UTF-8, a
    // character needing a surrogate pair, and control characters.
    const juce::String names[] = {
        "dusk",
        "say \"hi\"",
        "back\\slash",
        juce::String::fromUTF8 ("Fl\xc3\xb6te \xe5\xa3\xb0"),
        juce::String::fromUTF8 ("bell \xf0\x9f\x94\x94"), // beyond the basic plane
        "tab\there",
        "bell\a and \x01",
    };
    for (const auto& name : names)
    {
        // patchB gets an "x" prefix so a swap of the two fields would fail the check.
        const auto refs = readPatchRefs (tovra::writePatchRefs (name, "x" + name));
        EXPECT_EQ (refs.status, PatchRefStatus::ok) << name;
        EXPECT_EQ (refs.patchA, name);
        EXPECT_EQ (refs.patchB, "x" + name);
    }
}

TEST (PatchRefs, ReadsStatusByTable)
{
    // Shared by cases that vary only the format member, so each failure points at that member.
    const juce::String goodNames = R"("patchA":"a","patchB":"b")";
    struct Case
    {
        juce::String text;
        PatchRefStatus status;
    };
    // Blank text reads as none; anything else must be an object whose format is a whole number of
    // at least 1 in any numeric spelling. Integer spellings of up to 18 digits pass and 19 are
    // refused. A depth of 32 passes and 33 is refused, as the object holding 31 or 32 brackets
    // shows. Brackets inside strings don't count.
    const Case cases[] = {
        { "", PatchRefStatus::none },
        { " \t\r\n ", PatchRefStatus::none },
        { "not json", PatchRefStatus::unreadable },
        { "[1,2]", PatchRefStatus::unreadable },
        { R"({"patchA":"a"})", PatchRefStatus::unreadable },
        { "{\"format\":2," + goodNames + "}", PatchRefStatus::ok },
        { "{\"format\":1.0," + goodNames + "}", PatchRefStatus::ok },
        { "{\"format\":1e2," + goodNames + "}", PatchRefStatus::ok },
        { "{\"format\":12345678901234," + goodNames + "}", PatchRefStatus::ok },
        { "{\"format\":\"1\"," + goodNames + "}", PatchRefStatus::unreadable },
        { "{\"format\":0," + goodNames + "}", PatchRefStatus::unreadable },
        { "{\"format\":-3," + goodNames + "}", PatchRefStatus::unreadable },
        { "{\"format\":1.5," + goodNames + "}", PatchRefStatus::unreadable },
        { "{\"format\":true," + goodNames + "}", PatchRefStatus::unreadable },
        { "{\"format\":null," + goodNames + "}", PatchRefStatus::unreadable },
        { "{\"format\":1," + goodNames, PatchRefStatus::unreadable }, // cut short
        { "{\"format\":123456789012345678," + goodNames + "}", PatchRefStatus::ok },
        { "{\"format\":1234567890123456789," + goodNames + "}", PatchRefStatus::unreadable },    // more digits than always fit 64 bits
        { "{\"format\":1,\"x\":0.00003333333333333333," + goodNames + "}", PatchRefStatus::ok }, // fraction digits are safe
        { "{\"format\":1.00000000000000000000000001," + goodNames + "}", PatchRefStatus::ok },
        { "{\"format\":1,\"patchA\":\"1234567890123456789012\"}", PatchRefStatus::ok },
        { "{\"format\":1e77777777777," + goodNames + "}", PatchRefStatus::unreadable }, // exponent past an int
        { "{\"format\":1E+7777777777," + goodNames + "}", PatchRefStatus::unreadable },
        { "{\"format\":10e-000000001," + goodNames + "}", PatchRefStatus::ok },
        { nested (33), PatchRefStatus::unreadable },
        // A stray closer after a minus sign ends neither the depth count nor the digit count.
        { "{\"format\":1,\"a\":-],\"x\":" + nested (40) + "," + goodNames + "}", PatchRefStatus::unreadable },
        { "{\"format\":1,\"a\":-],\"x\":1234567890123456789012345," + goodNames + "}", PatchRefStatus::unreadable },
        { "{\"format\":1,\"x\":" + nested (31) + "}", PatchRefStatus::ok },
        { "{\"format\":1,\"x\":" + nested (32) + "}", PatchRefStatus::unreadable },
        { R"({"format":1,"patchA":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[","x":"{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{"})",
          PatchRefStatus::ok },
        { R"({"format":1,"patchA":"a","x":'b'})", PatchRefStatus::unreadable }, // apostrophes make no JSON string
    };
    // Streams the input text so a failing row names itself.
    for (const auto& c : cases)
        EXPECT_EQ (readPatchRefs (c.text).status, c.status) << c.text;
}

TEST (PatchRefs, HostileNestingIsRefusedWithoutParsing)
{
    // Deep enough that a recursive parser would run out of stack.
    EXPECT_EQ (readPatchRefs (nested (200000)).status, PatchRefStatus::unreadable);
    // Malformed values ahead of a long run of openers, and long runs of object openers, must still
    // hit the depth limit and be refused.
    EXPECT_EQ (readPatchRefs ("{\"format\":1,\"a\":-],\"b\":" + juce::String::repeatedString ("[", 100000)).status,
               PatchRefStatus::unreadable);
    EXPECT_EQ (readPatchRefs ("{\"format\":1,\"a\":-\",\"b\":" + juce::String::repeatedString ("[", 100000)).status,
               PatchRefStatus::unreadable);
    EXPECT_EQ (readPatchRefs ("{\"format\":1,\"x\":" + juce::String::repeatedString ("{\"a\":", 100000)).status,
               PatchRefStatus::unreadable);
}

TEST (PatchRefs, UsableNamesOnly)
{
    // 255 characters is the longest name kept; at 256 the name reads as empty.
    const auto longest = juce::String::repeatedString ("n", 255);
    const auto tooLong = juce::String::repeatedString ("n", 256);
    struct Case
    {
        juce::String member;
        juce::String name;
    };
    // Unusable members become empty names while the status stays ok. Names are trimmed, so a blank
    // string is empty too.
    const Case cases[] = {
        { R"("  dusk  ")", "dusk" },
        { R"("")", "" },
        { R"("   ")", "" },
        { "3", "" },
        { "{}", "" },
        { "null", "" },
        { "\"" + longest + "\"", longest },
        { "\"" + tooLong + "\"", "" },
        // 255 characters beyond the basic plane are still 255 characters.
        { "\"" + juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x94\x94"), 255) + "\"",
          juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x94\x94"), 255) },
    };
    for (const auto& c : cases)
    {
        const auto refs = readPatchRefs ("{\"format\":1,\"patchA\":" + c.member + ",\"patchB\":\"b\"}");
        EXPECT_EQ (refs.status, PatchRefStatus::ok) << c.member;
        EXPECT_EQ (refs.patchA, c.name) << c.member;
        EXPECT_EQ (refs.patchB, "b");
    }
    // Absent name members read as empty names without making the note unreadable.
    const auto missing = readPatchRefs (R"({"format":1})");
    EXPECT_EQ (missing.status, PatchRefStatus::ok);
    EXPECT_TRUE (missing.patchA.isEmpty() && missing.patchB.isEmpty());
}

TEST (PatchRefs, FindsExactNamesBeforeOnesThatDifferInCase)
{
    juce::StringArray names { "a", "b", "c", "Dusk", "e", "f", "g", "dusk" };
    // An exact match at index 7 wins over the case-insensitive "Dusk" at 3. "DUSK" has no exact
    // match, so it falls back to index 3.
    EXPECT_EQ (tovra::findPatchByName ("dusk", names), 7);
    EXPECT_EQ (tovra::findPatchByName ("DUSK", names), 3);
    EXPECT_EQ (tovra::findPatchByName ("dawn", names), -1);
    // An empty name or an empty list both give -1.
    EXPECT_EQ (tovra::findPatchByName ("", names), -1);
    EXPECT_EQ (tovra::findPatchByName ("dusk", {}), -1);

    juce::StringArray many;
    for (int i = 0; i < 300; ++i)
        many.add ("p" + juce::String (i));
    // Only the first 256 names can be found; index 256 gives -1.
    EXPECT_EQ (tovra::findPatchByName ("p255", many), 255);
    EXPECT_EQ (tovra::findPatchByName ("p256", many), -1); // beyond the slot table
}

namespace
{
// Pairs names with a 256-entry state per slot, so the states vector always covers every slot
// whatever the name count.
struct Library
{
    juce::StringArray names;
    // Every slot starts at 1. libraryWith sets installed slots to 0 and the listed unavailable
    // ones to 2.
    std::vector<int> states = std::vector<int> (256, 1);
};

// Patches named after their slot; slots not listed stay empty.
Library libraryWith (int count, std::initializer_list<int> unavailable = {})
{
    Library library;
    for (int i = 0; i < count; ++i)
    {
        library.names.add ("p" + juce::String (i));
        library.states[(size_t) i] = 0;
    }
    for (int slot : unavailable)
        library.states[(size_t) slot] = 2;
    return library;
}

// Lets a braced list of notices fill a vector member of a table row.
std::vector<tovra::PatchNotice> noticesOf (std::initializer_list<tovra::PatchNotice> notices)
{
    return notices;
}
} // namespace

TEST (PatchResolution, FindsNamedPatches)
{
    const auto library = libraryWith (10);
    // " p7 " matches after trimming, and "P3" matches p3 without regard to case.
    const auto r = tovra::resolvePatchRefs (tovra::writePatchRefs (" p7 ", "P3"), 0, 1, library.names, library.states);
    EXPECT_EQ (r.slotA, 7);
    EXPECT_EQ (r.slotB, 3);
    EXPECT_TRUE (r.foundA && r.foundB);
    EXPECT_TRUE (r.notices.empty());
}

TEST (PatchResolution, EmptyNoteKeepsClampedSlots)
{
    const auto library = libraryWith (10);
    for (const juce::String note : { "", "  \n" })
    {
        // With a blank note the kept slots are only clamped to 0..255, so -4 gives 0 and 300 gives
        // 255, with nothing found and no notices.
        const auto r = tovra::resolvePatchRefs (note, -4, 300, library.names, library.states);
        EXPECT_EQ (r.slotA, 0);
        EXPECT_EQ (r.slotB, 255);
        EXPECT_FALSE (r.foundA || r.foundB);
        EXPECT_TRUE (r.notices.empty());
    }
}

TEST (PatchResolution, NoticesByCase)
{
    const auto ten = libraryWith (10);
    const auto none = libraryWith (0);
    // Built in a lambda so the const library can have slots 0–3 and 5 marked 2, leaving slot 4 the
    // only one at 0.
    const auto onlyFour = [] {
        auto l = libraryWith (6);
        for (int i : { 0, 1, 2, 3, 5 })
            l.states[(size_t) i] = 2;
        return l;
    }();
    const auto longName = juce::String::repeatedString ("x", 256);

    struct Case
    {
        const char* what;
        const Library* library;
        juce::String note;
        int keepA, keepB;
        int slotA, slotB;
        std::vector<tovra::PatchNotice> notices;
    };
    // Example: in "both missing", both layers fall back to kept slot 2. B then moves to 3 with a
    // moved notice. An unreadable note keeps both slots, and an empty library reports "(none)".
    const Case cases[] = {
        { "unreadable note", &ten, "{oops", 2, 5, 2, 5,
          noticesOf ({ { "unreadable", 0, { "p2" } }, { "unreadable", 1, { "p5" } } }) },
        { "a name too long for one layer only", &ten, tovra::writePatchRefs (longName, "p4"), 2, 5, 2, 4,
          noticesOf ({ { "unreadable", 0, { "p2" } } }) },
        { "both missing, same kept slots", &ten, tovra::writePatchRefs ("dusk", "dawn"), 2, 2, 2, 3,
          noticesOf ({ { "missing", 0, { "dusk", "p2" } },
                       { "missing", 1, { "dawn", "p3" } },
                       { "moved", 1, { "p2", "p3" } } }) },
        { "both name one patch", &ten, tovra::writePatchRefs ("p4", "p4"), 0, 1, 4, 5,
          noticesOf ({ { "moved", 1, { "p4", "p5" } } }) },
        { "both name the only patch", &onlyFour, tovra::writePatchRefs ("p4", "p4"), 0, 1, 4, 4, {} },
        { "nothing installed", &none, tovra::writePatchRefs ("dusk", ""), 0, 1, 0, 1,
          noticesOf ({ { "missing", 0, { "dusk", "(none)" } }, { "unreadable", 1, { "(none)" } } }) },
    };
    for (const auto& c : cases)
    {
        const auto r = tovra::resolvePatchRefs (c.note, c.keepA, c.keepB, c.library->names, c.library->states);
        EXPECT_EQ (r.slotA, c.slotA) << c.what;
        EXPECT_EQ (r.slotB, c.slotB) << c.what;
        // ASSERT stops the row before the loop could index past the shorter vector.
        ASSERT_EQ (r.notices.size(), c.notices.size()) << c.what;
        for (size_t i = 0; i < r.notices.size(); ++i)
            EXPECT_TRUE (r.notices[i] == c.notices[i])
                << c.what << ": " << r.notices[i].kind << " " << r.notices[i].layer << " "
                << r.notices[i].names.joinIntoString ("|");
    }
}

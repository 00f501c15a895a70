#include "engine/patches/PatchFolder.h"

#include "platform/Platform.h"
#include "support/PatchFolderFixture.h"

#include <gtest/gtest.h>

using namespace tovra;

namespace
{
std::vector<juce::String> namesOf (const std::vector<PatchEntry>& entries)
{
    std::vector<juce::String> names;
    for (const auto& entry : entries)
        names.push_back (entry.name);
    return names;
}

std::vector<int> statesWithAvailable (std::initializer_list<int> available, int size = numSlots)
{
    std::vector<int> states ((size_t) size, slotEmpty);
    for (int slot : available)
        states[(size_t) slot] = slotAvailable;
    return states;
}
} // namespace

TEST (PatchFolder, NaturalOrder)
{
    const struct
    {
        std::vector<juce::String> given, expected;
    } cases[] = {
        { { "Pad 10", "pad 2", "Pad 2" }, { "Pad 2", "pad 2", "Pad 10" } },
        { { "Pad 1", "Pad 01" }, { "Pad 01", "Pad 1" } },
        { { "pad", "Pad" }, { "Pad", "pad" } },
        { { "b", "A 3", "a 20", "B" }, { "A 3", "a 20", "B", "b" } },
    };

    for (const auto& c : cases)
    {
        std::vector<PatchEntry> entries;
        for (const auto& name : c.given)
            entries.push_back ({ name, {}, {}, nullptr, false });
        sortPatchEntries (entries);
        EXPECT_EQ (namesOf (entries), c.expected) << c.given.front();
    }
}

TEST (PatchFolder, ScanFindsPatchesAndTheirSamples)
{
    testsupport::TempPatchFolder folder;
    folder.addPatch ("Pad 10");
    folder.addPatch ("pad 2");
    folder.addPatch ("Pad 2");
    folder.addPatch (".hidden");

    // The alphabetically first file with a sample extension, ignoring case, is the sample.
    auto mixed = folder.addFolder ("Mixed", testsupport::patchJsonWithRoot (60));
    mixed.getChildFile ("b.wav").replaceWithText ("x");
    mixed.getChildFile ("A.AIF").replaceWithText ("x");
    mixed.getChildFile ("a.txt").replaceWithText ("x");

    // Skipped: no sample with one of the five extensions, no patch.json, patch.json a directory.
    folder.addFolder ("Flac only", "{}").getChildFile ("x.flac").replaceWithText ("x");
    testsupport::writeAudioFile (folder.patches().getChildFile ("No json").getChildFile ("s.wav"),
                                 testsupport::makeSine (1, 100, 440, 48000), 48000);
    auto dirJson = folder.patches().getChildFile ("Dir json");
    dirJson.getChildFile ("patch.json").createDirectory();
    dirJson.getChildFile ("s.wav").replaceWithText ("x");
    folder.patches().getChildFile ("loose.wav").replaceWithText ("x");

    std::vector<PatchEntry> entries;
    scanPatchFolders (entries, { platform::patchFolder() });

    EXPECT_EQ (namesOf (entries), (std::vector<juce::String> { "Mixed", "Pad 2", "pad 2", "Pad 10" }));
    ASSERT_EQ (entries.size(), 4u);
    EXPECT_EQ (entries[0].audioFile.getFileName(), "A.AIF");
    EXPECT_EQ (entries[0].patchJson, mixed.getChildFile ("patch.json"));
    EXPECT_EQ (entries[1].audioFile.getFileName(), "sample.wav");
    EXPECT_EQ (entries[1].files, nullptr);
    EXPECT_FALSE (entries[1].failed);

    EXPECT_EQ (findAudioFiles (mixed).size(), 2);
}

TEST (PatchFolder, MissingRootGivesNoEntries)
{
    testsupport::TempPatchFolder folder;
    folder.patches().deleteRecursively();

    std::vector<PatchEntry> entries;
    scanPatchFolders (entries, { platform::patchFolder(), juce::File() });
    EXPECT_TRUE (entries.empty());
}

TEST (PatchFolder, BuiltInEntriesKeepTheirFiles)
{
    std::vector<PatchEntry> entries;
    makeBuiltInEntries (entries, { { "Test Tone B", "{}", {} }, { "Test Tone A", "{}", {} } });

    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].name, "Test Tone A");
    ASSERT_NE (entries[0].files, nullptr);
    EXPECT_EQ (entries[0].files->name, "Test Tone A");
    EXPECT_EQ (entries[0].audioFile, juce::File());
}

TEST (PatchFolder, EffectiveSlots)
{
    auto withFailed = statesWithAvailable ({ 2, 5, 9 });
    withFailed[5] = slotFailed;

    const struct
    {
        const char* what;
        int a, b;
        std::vector<int> states;
        std::pair<int, int> expected;
    } cases[] = {
        { "B asks for A's slot", 3, 3, statesWithAvailable ({ 3, 4 }), { 3, 4 } },
        { "both wrap", 255, 0, statesWithAvailable ({ 255, 0 }), { 255, 0 } },
        { "B wraps past A", 0, 0, statesWithAvailable ({ 0, 200 }), { 0, 200 } },
        { "failed slot moves on", 5, 2, withFailed, { 9, 2 } },
        { "empty slot moves on, wrapping", 250, 250, statesWithAvailable ({ 2, 7 }), { 2, 7 } },
        { "one patch", 17, 40, statesWithAvailable ({ 0 }), { 0, -1 } },
        { "no patch", 0, 1, statesWithAvailable ({}), { -1, -1 } },
        { "requests outside the table search from 0", -4, 300, statesWithAvailable ({ 3, 4 }), { 3, 4 } },
        { "short state list", 0, 0, statesWithAvailable ({ 1 }, 2), { 1, -1 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (pickTwoSlots (c.a, c.b, c.states), c.expected) << c.what;

    EXPECT_EQ (nextAvailableSlot (3, 3, statesWithAvailable ({ 3 })), -1);
}

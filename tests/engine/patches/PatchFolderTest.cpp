/*
 * Tests how patches are found and given slots. sortPatchEntries orders names naturally.
 * scanPatchFolders walks root folders and makes an entry for each subfolder holding both a
 * patch.json file and a sample. makeBuiltInEntries turns built-in patches into entries that carry
 * their own files. pickTwoSlots chooses a slot for each of two layers from a table of slot states.
 * The last test shows folder and sample names that are not UTF-8 becoming failed entries under a
 * readable form of their name.
 */
#include "engine/patches/PatchFolder.h"

#include "platform/Platform.h"
#include "support/PatchFolderFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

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

// Builds a state table of size entries, each slotEmpty except the listed ones, which become
// slotAvailable.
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
            entries.push_back ({ name, {}, {}, nullptr, false, {} });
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
    // The dot-named folder must not appear among the entries.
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
    // A sample lying directly in the root is not a patch folder.
    folder.patches().getChildFile ("loose.wav").replaceWithText ("x");

    std::vector<PatchEntry> entries;
    scanPatchFolders (entries, { platform::patchFolder() });

    // Scanned entries come out in natural order, and none of the skipped folders appear.
    EXPECT_EQ (namesOf (entries), (std::vector<juce::String> { "Mixed", "Pad 2", "pad 2", "Pad 10" }));
    ASSERT_EQ (entries.size(), 4u);
    EXPECT_EQ (entries[0].audioFile.getFileName(), "A.AIF");
    EXPECT_EQ (entries[0].patchJson, mixed.getChildFile ("patch.json"));
    // Folder entries have no in-memory files, and a readable patch is not marked failed.
    EXPECT_EQ (entries[1].audioFile.getFileName(), "sample.wav");
    EXPECT_EQ (entries[1].files, nullptr);
    EXPECT_FALSE (entries[1].failed);

    // Only the two files with sample extensions are found.
    EXPECT_EQ (findAudioFiles (mixed).size(), 2);
}

TEST (PatchFolder, MissingRootGivesNoEntries)
{
    testsupport::TempPatchFolder folder;
    folder.patches().deleteRecursively();

    std::vector<PatchEntry> entries;
    // A deleted root and an empty File both give no entries and no failure.
    scanPatchFolders (entries, { platform::patchFolder(), juce::File() });
    EXPECT_TRUE (entries.empty());
}

TEST (PatchFolder, BuiltInEntriesKeepTheirFiles)
{
    std::vector<PatchEntry> entries;
    // Built-in entries are sorted too, so "Test Tone A" comes first. Each keeps its files and has
    // no audio file on disk.
    makeBuiltInEntries (entries, { { "Test Tone B", "{}", {} }, { "Test Tone A", "{}", {} } });

    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].name, "Test Tone A");
    ASSERT_NE (entries[0].files, nullptr);
    EXPECT_EQ (entries[0].files->name, "Test Tone A");
    EXPECT_EQ (entries[0].audioFile, juce::File());
}

TEST (PatchFolder, EffectiveSlots)
{
    // Slots 2 and 9 stay available, while slot 5 is marked failed.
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

// Folder and file names are bytes. JUCE's directory iterator made a String of each whatever they
// held, and overlong forms (C0 80, C1 BF) overflowed its buffer; a Latin-1 name made a String that
// named no file, so its patch vanished. A patch whose folder or sample is named with bytes that are
// not UTF-8 now takes a slot that has failed with the reason, under a readable form of its name.
TEST (PatchFolder, NamesThatAreNotUtf8GiveFailedEntries)
{
    testsupport::TempPatchFolder folder;
    const std::string root (folder.patches().getFullPathName().toRawUTF8());
    // POSIX rename takes raw bytes, so it can give names that no juce::String can express. It
    // returns true when the rename succeeds.
    const auto renameTo = [&root] (const juce::File& from, const std::string& to) {
        return ::rename (from.getFullPathName().toRawUTF8(), (root + "/" + to).c_str()) == 0;
    };

    folder.addPatch ("Good");
    // Each folder gets a name containing a Latin-1 byte or an overlong two-byte form.
    ASSERT_TRUE (renameTo (folder.addPatch ("latin"), "caf\xe9"));
    ASSERT_TRUE (renameTo (folder.addPatch ("overlong"), "x\xc0\x80y"));
    ASSERT_TRUE (renameTo (folder.addPatch ("overlong 2"), "z\xc1\xbf"));

    // The sample's name: the first candidate decides, as for any patch.
    auto badSample = folder.addPatch ("Bad sample", 60, 0.25, 261.6, 1, 48000.0, "a.wav");
    // The bad sample name sorts first in its folder, so it is the candidate chosen and the patch
    // fails with sampleNameNotUtf8Text.
    ASSERT_TRUE (renameTo (badSample.getChildFile ("a.wav"), "Bad sample/a\xc0\x80.wav"));
    auto laterBad = folder.addPatch ("Later bad", 60, 0.25, 261.6, 1, 48000.0, "a.wav");
    // Here the bad name sorts after b.wav, so b.wav is chosen and the patch loads. The .txt file
    // is valid UTF-8 but is not a sample.
    ASSERT_TRUE (renameTo (laterBad.getChildFile ("a.wav"), "Later bad/z\xe9.wav"));
    laterBad.getChildFile ("b.wav").replaceWithText ("x");
    laterBad.getChildFile ("n\xc3\xa9.txt").replaceWithText ("x");

    // A folder that is no patch stays out, whatever its name.
    ASSERT_TRUE (renameTo (folder.addFolder ("no sample", "{}"), "e\xe9"));

    std::vector<PatchEntry> entries;
    scanPatchFolders (entries, { platform::patchFolder() });

    // U+FFFD from its UTF-8 bytes. Each byte that does not decode becomes one, so "x\xc0\x80y"
    // reads as x, two replacements, y.
    const auto replacement = juce::String::fromUTF8 ("\xef\xbf\xbd");
    const struct
    {
        juce::String name;
        bool failed;
        juce::String failure;
    } expected[] = {
        { "Bad sample", true, sampleNameNotUtf8Text },
        { "caf" + replacement, true, folderNameNotUtf8Text },
        { "Good", false, {} },
        { "Later bad", false, {} },
        { "x" + replacement + replacement + "y", true, folderNameNotUtf8Text },
        { "z" + replacement + replacement, true, folderNameNotUtf8Text },
    };

    // On a count mismatch the message lists the names that were found.
    ASSERT_EQ (entries.size(), std::size (expected)) << juce::StringArray ([&] {
                                                            juce::StringArray names;
                                                            for (const auto& e : entries)
                                                                names.add (e.name);
                                                            return names;
                                                        }())
                                                            .joinIntoString (", ");
    for (size_t i = 0; i < entries.size(); ++i)
    {
        EXPECT_EQ (entries[i].name, expected[i].name) << i;
        EXPECT_EQ (entries[i].failed, expected[i].failed) << i;
        EXPECT_EQ (entries[i].failure, expected[i].failure) << i;
    }
    EXPECT_EQ (entries[3].audioFile.getFileName(), "b.wav");
    EXPECT_EQ (entries[2].audioFile, folder.patches().getChildFile ("Good").getChildFile ("sample.wav"));
    // The file with the non-UTF-8 name is not returned, so only b.wav is found.
    EXPECT_EQ (findAudioFiles (laterBad).size(), 1) << "a name that is no text can't be a File";

    // Gone before the folder's clean-up, which lists with JUCE's iterator.
    std::filesystem::remove_all (root);
}

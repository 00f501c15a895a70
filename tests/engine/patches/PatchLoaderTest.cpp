#include "engine/patches/PatchLoader.h"

#include "support/LoaderAccess.h"
#include "support/LoaderHarness.h"
#include "support/PatchFolderFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace tovra;
using testsupport::waitUntil;
using Access = testsupport::LoaderAccess;

namespace
{
bool loaded (PatchLoader& loader, int a, int b)
{
    return Access::loadedSlot (loader)[0].load() == a && Access::loadedSlot (loader)[1].load() == b;
}

juce::String reasonOf (PatchLoader& loader, int slot)
{
    return loader.getFailureReason (slot);
}

int slotNamed (PatchLoader& loader, const juce::String& name)
{
    return loader.getPatchNames().indexOf (name);
}
} // namespace

TEST (PatchLoader, WithoutPatchesBothLayersAreSilent)
{
    testsupport::TempPatchFolder folder;
    folder.patches().deleteRecursively();
    testsupport::LoaderParams params;
    auto loader = params.makeLoader();

    ASSERT_TRUE (waitUntil ([&] { return loaded (*loader, -1, -1); }));
    EXPECT_TRUE (loader->getPatchNames().isEmpty());
    EXPECT_EQ (loader->getSlotStates(), std::vector<int> (numSlots, slotEmpty));
    for (int value : { 0, 1, 128, 255 })
    {
        EXPECT_EQ (loader->getPatchText (0, value), "(none)");
        EXPECT_EQ (loader->getPatchText (1, value), "(none)");
    }

    for (int layer = 0; layer < 2; ++layer)
    {
        const auto info = loader->getLayerInfo (layer);
        EXPECT_EQ (info.revision, 1);
        EXPECT_EQ (info.slot, -1);
        ASSERT_NE (Access::mailbox (*loader)[(size_t) layer].load(), nullptr);
        EXPECT_FALSE (Access::mailbox (*loader)[(size_t) layer].load()->hasAudio());
        EXPECT_EQ (Access::liveZones (*loader)[(size_t) layer].load(), 0);
    }

    // Nothing changes, so nothing is published again.
    juce::Thread::sleep (50);
    EXPECT_EQ (loader->getLayerInfo (0).revision, 1);
}

TEST (PatchLoader, LoadsTheEffectiveSlotsAndFollowsTheParameters)
{
    testsupport::TempPatchFolder folder;
    folder.addPatch ("Alpha", 60, 0.25, 261.63, 1, 48000);
    folder.addPatch ("Beta", 67, 0.5, 392.0, 2, 44100, "beta.aiff");
    folder.addPatch ("Gamma", 72);

    testsupport::LoaderParams params;
    params.patchA = 0;
    params.patchB = 0; // B asks for A's slot and moves on
    auto loader = params.makeLoader();
    testsupport::FakeAudioSide audio (*loader);

    ASSERT_TRUE (waitUntil ([&] { return loaded (*loader, 0, 1); }));
    EXPECT_EQ (loader->getPatchNames(), juce::StringArray ({ "Alpha", "Beta", "Gamma" }));

    const auto infoB = loader->getLayerInfo (1);
    EXPECT_EQ (infoB.slot, 1);
    EXPECT_EQ (infoB.name, "Beta");
    EXPECT_EQ (infoB.frames, 22050);
    EXPECT_EQ (infoB.fileRate, 44100.0);
    EXPECT_EQ (infoB.peaks.size(), (size_t) 2 * peakBuckets);
    EXPECT_EQ (infoB.loopStart, loopFromPercentages (22050, 44100, 20, 95, 10).start);

    auto* zoneB = audio.take (1);
    ASSERT_NE (zoneB, nullptr);
    EXPECT_EQ (zoneB->channels, 2);
    EXPECT_EQ (zoneB->values.rootNote, 67);
    EXPECT_EQ (zoneB->layer, 1);
    EXPECT_EQ (zoneB->slot, 1);
    EXPECT_EQ (Access::liveZones (*loader)[0].load(), 1);
    EXPECT_EQ (Access::liveZones (*loader)[1].load(), 1);

    // The same value again: nothing happens.
    params.patchA = 0.2f;
    juce::Thread::sleep (50);
    EXPECT_EQ (loader->getLayerInfo (0).revision, 1);

    // A takes B's slot: B moves on to the next available one.
    params.patchB = 1;
    params.patchA = 1;
    ASSERT_TRUE (waitUntil ([&] { return Access::requested (*loader)[0].load() == 1 && Access::requested (*loader)[1].load() == 1; }));
    EXPECT_TRUE (loaded (*loader, 1, 2));
    EXPECT_EQ (loader->getLayerInfo (0).name, "Beta");
    EXPECT_EQ (loader->getLayerInfo (1).name, "Gamma");
}

TEST (PatchLoader, PatchTexts)
{
    testsupport::TempPatchFolder folder;
    folder.addPatch ("dusk");
    folder.addPatch ("Ember");
    for (int i = 0; i < 12; ++i)
        folder.addPatch ("z" + juce::String (i));

    testsupport::LoaderParams params;
    auto loader = params.makeLoader();
    ASSERT_TRUE (waitUntil ([&] { return loaded (*loader, 0, 1); }));

    // The name of what the layer would play with that value.
    EXPECT_EQ (loader->getPatchText (0, 1), "Ember");
    EXPECT_EQ (loader->getPatchText (1, 0), "Ember");   // A plays dusk, so B moves on
    EXPECT_EQ (loader->getPatchText (1, 200), "Ember"); // wraps past the empty slots and A's slot
    EXPECT_EQ (loader->getPatchText (0, 999), "dusk");
    EXPECT_EQ (loader->getSlotName (1), "Ember");
    EXPECT_EQ (loader->getSlotName (14), "");

    // clang-format off
    const struct
    {
        const char* text;
        int slot;
    } cases[] = { { " DUSK ", 0 }, { "ember", 1 }, { "12", 12 }, { "999", 255 }, { "99999999999999999999", 255 },
                  { "0", 0 },      { "12a", -1 },  { "", -1 },    { "-3", -1 },   { "nothing", -1 } };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ (loader->getSlotForText (c.text), c.slot) << c.text;
}

TEST (PatchLoader, TestTonesTakeTheFirstTwoSlots)
{
    testsupport::TempPatchFolder folder;
    folder.addPatch ("Ignored");
    testsupport::LoaderParams params;
    auto loader = params.makeLoader (true);

    ASSERT_TRUE (waitUntil ([&] { return loaded (*loader, 0, 1); }));
    EXPECT_EQ (loader->getPatchNames(), juce::StringArray ({ "Test Tone A", "Test Tone B" }));
    const auto states = loader->getSlotStates();
    EXPECT_EQ (std::count (states.begin(), states.end(), (int) slotEmpty), numSlots - 2);
    EXPECT_EQ (loader->getLayerInfo (0).frames, 880283);
    EXPECT_EQ (loader->getLayerInfo (1).fileRate, 48000.0);
}

TEST (PatchLoader, SlotLimitAndOverLimitNames)
{
    testsupport::TempPatchFolder folder;
    const auto sample = folder.addPatch ("p000").getChildFile ("sample.wav");
    for (int i = 1; i < 257; ++i)
    {
        auto patch = folder.addFolder ("p" + juce::String (i).paddedLeft ('0', 3), "{}");
        sample.copyFileTo (patch.getChildFile ("sample.wav"));
    }

    testsupport::LoaderParams params;
    auto loader = params.makeLoader();
    const auto names = loader->getPatchNames();
    ASSERT_EQ (names.size(), numSlots);
    EXPECT_EQ (names[255], "p255");
    EXPECT_EQ (loader->getOverLimitNames(), juce::StringArray ({ "p256" }));
    const auto states = loader->getSlotStates();
    EXPECT_EQ (std::count (states.begin(), states.end(), (int) slotEmpty), 0);

    // One patch fewer: every slot used, nothing over the limit.
    loader.reset();
    folder.patches().getChildFile ("p256").deleteRecursively();
    loader = params.makeLoader();
    EXPECT_EQ (loader->getPatchNames().size(), numSlots);
    EXPECT_TRUE (loader->getOverLimitNames().isEmpty());
}

TEST (PatchLoader, BrokenPatchesFailWithTheirReasonAndLayersMoveOn)
{
    testsupport::TempPatchFolder folder;
    const bool canMakeUnreadable = geteuid() != 0; // root reads a file whatever its mode

    struct Broken
    {
        juce::String name, reason;
    };
    std::vector<Broken> broken;

    auto sineFile = [] (juce::File file, int channels, int seconds100 = 10) {
        return testsupport::writeAudioFile (file, testsupport::makeSine (channels, 480 * seconds100, 440, 48000), 48000);
    };

    folder.addFolder ("01 bad json", "{ \"rootNote\": ");
    sineFile (folder.patches().getChildFile ("01 bad json/s.wav"), 1);
    broken.push_back ({ "01 bad json", "patch.json isn't valid JSON: " });

    folder.addPatch ("02 wrong root", 128);
    broken.push_back ({ "02 wrong root", "rootNote must be 0 to 127" });

    folder.addFolder ("03 three channels", "{}");
    sineFile (folder.patches().getChildFile ("03 three channels/s.wav"), 3);
    broken.push_back ({ "03 three channels", "the audio file must be mono or stereo" });

    // Cut inside the header.
    auto truncated = folder.addPatch ("04 truncated").getChildFile ("sample.wav");
    juce::MemoryBlock bytes;
    truncated.loadFileAsData (bytes);
    truncated.replaceWithData (bytes.getData(), 30);
    broken.push_back ({ "04 truncated", "the audio file isn't a WAV or AIFF file that can be read" });

    auto tooBig = folder.addPatch ("05 json too big").getChildFile ("patch.json");
    tooBig.replaceWithText ("{}" + juce::String::repeatedString (" ", 1048577 - 2));
    broken.push_back ({ "05 json too big", "patch.json is missing or too big" });

    folder.addFolder ("06 not audio", "{}").getChildFile ("s.wav").replaceWithText ("just text");
    broken.push_back ({ "06 not audio", "the audio file isn't a WAV or AIFF file that can be read" });

    if (canMakeUnreadable)
    {
        auto file = folder.addPatch ("07 unreadable").getChildFile ("sample.wav");
        ASSERT_EQ (chmod (file.getFullPathName().toRawUTF8(), 0), 0);
        broken.push_back ({ "07 unreadable", "the audio file couldn't be read" });
    }

    // Exactly 1 MiB of patch.json is still fine.
    folder.addPatch ("50 json at limit").getChildFile ("patch.json").replaceWithText ("{}" + juce::String::repeatedString (" ", 1048576 - 2));
    folder.addPatch ("60 good");

    testsupport::LoaderParams params;
    params.patchA = 0;
    params.patchB = 0;
    auto loader = params.makeLoader();
    ASSERT_TRUE (waitUntil ([&] { return Access::requested (*loader)[0].load() == 0; }));

    EXPECT_EQ (loader->getLayerInfo (0).name, "50 json at limit");
    EXPECT_EQ (loader->getLayerInfo (1).name, "60 good");

    const auto states = loader->getSlotStates();
    for (const auto& b : broken)
    {
        const int slot = slotNamed (*loader, b.name);
        ASSERT_GE (slot, 0) << b.name;
        EXPECT_EQ (states[(size_t) slot], slotFailed) << b.name;
        EXPECT_TRUE (reasonOf (*loader, slot).startsWith (b.reason)) << b.name << ": " << reasonOf (*loader, slot);
        EXPECT_TRUE (Access::entries (*loader)[(size_t) slot].failed);
    }
    EXPECT_EQ (states[(size_t) slotNamed (*loader, "60 good")], slotAvailable);

    // A failed slot is never offered again: the text moves past it.
    EXPECT_EQ (loader->getPatchText (0, slotNamed (*loader, "02 wrong root")), "50 json at limit");
}

// patch.json as text editors save it: with a byte-order mark, in UTF-16, in Windows-1252. Each is
// read (its root note out of range says so); a file that is only the UTF-8 mark reads as empty
// text, without looking past its three bytes.
TEST (PatchLoader, PatchJsonInTheEncodingsEditorsSave)
{
    const auto bytes = [] (const std::string& text) { return juce::MemoryBlock (text.data(), text.size()); };
    const auto utf16 = [] (const char* ascii) {
        juce::MemoryBlock block ("\xff\xfe", 2);
        for (const auto* c = ascii; *c != 0; ++c)
        {
            const char unit[] = { *c, 0 };
            block.append (unit, 2);
        }
        return block;
    };
    const struct
    {
        const char* name;
        juce::MemoryBlock json;
        const char* reason;
    } cases[] = {
        { "utf-8 mark only", bytes ("\xef\xbb\xbf"), "patch.json isn't a JSON object" },
        { "utf-8 mark", bytes ("\xef\xbb\xbf{\"rootNote\": 300}"), "rootNote must be 0 to 127" },
        { "utf-16", utf16 ("{\"rootNote\": 300}"), "rootNote must be 0 to 127" },
        { "windows-1252", bytes ("{\"rootNote\": 300, \"by\": \"Ren\xe9\"}"), "rootNote must be 0 to 127" },
        { "overlong utf-8", bytes ("{\"rootNote\": 300, \"by\": \"\xc0\x80\"}"), "rootNote must be 0 to 127" },
    };
    for (const auto& c : cases)
    {
        testsupport::TempPatchFolder folder;
        ASSERT_TRUE (folder.addPatch (c.name).getChildFile ("patch.json").replaceWithData (c.json.getData(), c.json.getSize()));
        testsupport::LoaderParams params;
        auto loader = params.makeLoader();
        ASSERT_TRUE (waitUntil ([&] {
            const auto states = loader->getSlotStates();
            return ! states.empty() && states[0] == slotFailed;
        })) << c.name;
        EXPECT_EQ (reasonOf (*loader, 0), c.reason) << c.name;
    }
}

// A pipe named like a sample would hold the loader in open() until someone writes to it; a link to
// an endless device shows a size of 0 and would be read until memory runs out. Both fail their slot
// like any other file that isn't one, and the pass goes on to the next patch.
TEST (PatchLoader, PipesAndDevicesFailTheirSlotWithoutStoppingThePass)
{
    testsupport::TempPatchFolder folder;
    const auto make = [] (const juce::File& file, bool pipe) {
        file.deleteFile();
        const auto path = file.getFullPathName();
        return pipe ? mkfifo (path.toRawUTF8(), 0644) == 0 : symlink ("/dev/zero", path.toRawUTF8()) == 0;
    };

    const struct
    {
        const char* patch;
        const char* file;
        bool pipe;
        const char* reason;
    } cases[] = {
        { "1 pipe sample", "sample.wav", true, "the audio file is missing or too big" },
        { "2 endless sample", "sample.wav", false, "the audio file is missing or too big" },
        { "3 pipe json", "patch.json", true, "patch.json is missing or too big" },
        { "4 endless json", "patch.json", false, "patch.json is missing or too big" },
    };
    for (const auto& c : cases)
        ASSERT_TRUE (make (folder.addPatch (c.patch).getChildFile (c.file), c.pipe)) << c.patch;
    folder.addPatch ("5 good");

    testsupport::LoaderParams params;
    params.patchA = 0;
    params.patchB = 0;
    auto loader = params.makeLoader();
    ASSERT_TRUE (waitUntil ([&] { return Access::requested (*loader)[0].load() == 0; }));

    EXPECT_TRUE (loaded (*loader, 4, -1));
    EXPECT_EQ (loader->getLayerInfo (0).name, "5 good");
    const auto states = loader->getSlotStates();
    for (int slot = 0; slot < 4; ++slot)
    {
        EXPECT_EQ (states[(size_t) slot], slotFailed) << cases[slot].patch;
        EXPECT_EQ (reasonOf (*loader, slot), cases[slot].reason) << cases[slot].patch;
    }

    // The folder's clean-up makes every file writable; it must not follow these links.
    loader.reset();
    for (const auto& c : cases)
        folder.patches().getChildFile (c.patch).getChildFile (c.file).deleteFile();
}

TEST (PatchLoader, FilesChangedAfterTheScanFailTheSlot)
{
    testsupport::TempPatchFolder folder;
    folder.addPatch ("A");
    folder.addPatch ("B");
    auto c = folder.addPatch ("C");
    auto d = folder.addPatch ("D");

    testsupport::LoaderParams params;
    auto loader = params.makeLoader();
    ASSERT_TRUE (waitUntil ([&] { return loaded (*loader, 0, 1); }));

    c.getChildFile ("patch.json").deleteFile();
    c.getChildFile ("patch.json").createDirectory();
    d.getChildFile ("sample.wav").deleteFile();

    params.patchA = 2; // C fails, then D fails, then it wraps to A
    ASSERT_TRUE (waitUntil ([&] { return Access::requested (*loader)[0].load() == 2; }));
    EXPECT_EQ (Access::loadedSlot (*loader)[0].load(), 0);
    EXPECT_EQ (reasonOf (*loader, 2), "patch.json is missing or too big");
    EXPECT_EQ (reasonOf (*loader, 3), "the audio file is missing or too big");
}

TEST (PatchLoader, LoopFromPercentages)
{
    const struct
    {
        juce::int64 frames;
        double rate, start, end, fade;
        LoopPoints expected;
    } cases[] = {
        { 48000, 48000, 20, 95, 10, { 9600, 45600, 1800 } },
        { 48000, 48000, 50, 10, 0, { 4800, 5760, 0 } },           // reversed: minimum loop at the earlier point
        { 100, 48000, 20, 95, 10, { 0, 100, 0 } },                // shorter than 20 ms: loops whole
        { 1000, 1000, 30, 130.1, 100, { 300, 1000, 300 } },       // end clamped
        { 10000, 1000, 3, 13.01, 100, { 300, 1301, 300 } },       // the start bounds the crossfade
        { 10000, 1000, 50, 90, 100, { 5000, 9000, 2000 } },       // half the loop bounds it
        { 48000, 48000, 99.99, 100, 0, { 47040, 48000, 0 } },     // minimum loop kept inside the file
        { 48000, std::nan (""), 10, 10, 0, { 4800, 4801, 0 } },   // unusable rate: one-frame minimum
        { 48000, 48000, std::nan (""), 50, -5, { 0, 24000, 0 } }, // NaN counts as 0
        { 0, 48000, 20, 95, 10, { 0, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        const auto loop = loopFromPercentages (c.frames, c.rate, c.start, c.end, c.fade);
        EXPECT_EQ (loop.start, c.expected.start) << c.frames << " " << c.start << " " << c.end;
        EXPECT_EQ (loop.end, c.expected.end) << c.frames << " " << c.start << " " << c.end;
        EXPECT_EQ (loop.crossfade, c.expected.crossfade) << c.frames << " " << c.start << " " << c.end;
    }
}

TEST (PatchLoader, MovingLoopRebuildsOnceItRests)
{
    testsupport::TempPatchFolder folder;
    folder.addPatch ("A", 60, 1.0);
    testsupport::LoaderParams params;
    auto loader = params.makeLoader();
    ASSERT_TRUE (waitUntil ([&] { return loaded (*loader, 0, -1); }));
    const int revision = loader->getLayerInfo (0).revision;

    // A control being moved: a new loop every 10 ms for 0.4 s.
    for (int step = 1; step <= 40; ++step)
    {
        params.loops[0] = 20.0f + (float) step * 0.5f;
        juce::Thread::sleep (10);
    }
    EXPECT_EQ (loader->getLayerInfo (0).revision, revision);

    const auto expected = loopFromPercentages (48000, 48000, 40, 95, 10);
    ASSERT_TRUE (waitUntil ([&] { return loader->getAppliedLoop (0) == expected; }));
    EXPECT_EQ (loader->getLayerInfo (0).revision, revision + 1);
    EXPECT_EQ (loader->getLayerInfo (0).loopStart, expected.start);
    EXPECT_EQ (loader->getLayerInfo (0).slot, 0);

    juce::Thread::sleep (200);
    EXPECT_EQ (loader->getLayerInfo (0).revision, revision + 1);

    // The synchronous pass applies a changed loop at once.
    params.loops[1] = 60.0f;
    loader->loadNow();
    EXPECT_EQ (loader->getLayerInfo (0).revision, revision + 2);
    EXPECT_EQ (loader->getLayerInfo (0).loopEnd, loopFromPercentages (48000, 48000, 40, 60, 10).end);
}

TEST (PatchLoader, WaitsForRoomBeforeAFourthSample)
{
    testsupport::TempPatchFolder folder;
    for (auto name : { "A", "B", "C", "D", "E" })
        folder.addPatch (name);

    testsupport::LoaderParams params;
    params.patchB = 4;
    auto loader = params.makeLoader();
    testsupport::FakeAudioSide audio (*loader);
    ASSERT_TRUE (waitUntil ([&] { return loaded (*loader, 0, 4); }));
    audio.take (0);

    // Three samples of layer A alive and held: the next load has to wait.
    for (int slot : { 1, 2 })
    {
        params.patchA = (float) slot;
        ASSERT_TRUE (waitUntil ([&] { return audio.take (0) != nullptr; }));
    }
    EXPECT_EQ (Access::liveZones (*loader)[0].load(), 3);

    const double asked = juce::Time::getMillisecondCounterHiRes();
    params.patchA = 3;
    ASSERT_TRUE (waitUntil ([&] { return loader->isRoomWanted (0); }));
    EXPECT_EQ (Access::loadedSlot (*loader)[0].load(), 2);

    // Nobody makes room: it goes ahead after the wait.
    ASSERT_TRUE (waitUntil ([&] { return Access::loadedSlot (*loader)[0].load() == 3; }));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - asked, PatchLoader::roomWaitMs - 5);
    EXPECT_FALSE (loader->isRoomWanted (0));
    EXPECT_EQ (Access::liveZones (*loader)[0].load(), 4);
    ASSERT_TRUE (waitUntil ([&] { return audio.take (0) != nullptr; }));

    // Room made while it waits: it goes on as soon as the retired zones are freed.
    params.patchA = 1;
    ASSERT_TRUE (waitUntil ([&] { return loader->isRoomWanted (0); }));
    const int freedBefore = Access::zonesFreed (*loader).load();
    ASSERT_TRUE (audio.retire (audio.held[0][0]));
    ASSERT_TRUE (audio.retire (audio.held[0][0]));
    ASSERT_TRUE (waitUntil ([&] { return Access::loadedSlot (*loader)[0].load() == 1; }));
    EXPECT_EQ (Access::zonesFreed (*loader).load(), freedBefore + 2);
    EXPECT_EQ (Access::liveZones (*loader)[0].load(), 3);
    EXPECT_EQ (Access::liveZones (*loader)[1].load(), 1);
}

TEST (PatchLoader, StopEndsALongLoadWithoutFailingTheSlot)
{
    testsupport::TempPatchFolder folder;
    folder.addPatch ("Long", 60, 20.0, 220.0, 2);
    testsupport::LoaderParams params;
    auto loader = params.makeLoader();
    juce::Thread::sleep (30);

    loader->stop();
    EXPECT_FALSE (loader->isThreadRunning());
    EXPECT_NE (loader->getSlotStates()[0], slotFailed);
    EXPECT_EQ (reasonOf (*loader, 0), "");
    EXPECT_EQ (Access::mailbox (*loader)[0].load(), nullptr);
    EXPECT_EQ (Access::liveZones (*loader)[0].load(), 0);
    loader->stop(); // a second stop does no harm
}

// A patch folder named with bytes that are not UTF-8 shows in the patch menu as a failed slot with its
// reason; requests move past it to the next patch, as for any patch that fails.
TEST (PatchLoader, FolderNamesThatAreNotUtf8FailTheirSlotWithTheReason)
{
    testsupport::TempPatchFolder folder;
    const std::string root (folder.patches().getFullPathName().toRawUTF8());
    ASSERT_EQ (::rename (folder.addPatch ("latin").getFullPathName().toRawUTF8(), (root + "/caf\xe9").c_str()), 0);
    ASSERT_EQ (::rename (folder.addPatch ("overlong").getFullPathName().toRawUTF8(), (root + "/d\xc0\x80").c_str()), 0);
    folder.addPatch ("Good");

    testsupport::LoaderParams params;
    params.patchA = 0;
    params.patchB = 1;
    auto loader = params.makeLoader();
    ASSERT_TRUE (waitUntil ([&] { return Access::requested (*loader)[0].load() == 0; }));

    const auto replacement = juce::String::fromUTF8 ("\xef\xbf\xbd");
    juce::StringArray expectedNames;
    expectedNames.add ("caf" + replacement);
    expectedNames.add ("d" + replacement + replacement);
    expectedNames.add ("Good");
    EXPECT_EQ (loader->getPatchNames(), expectedNames);
    const auto states = loader->getSlotStates();
    EXPECT_EQ (states[0], slotFailed);
    EXPECT_EQ (states[1], slotFailed);
    EXPECT_EQ (states[2], slotAvailable);
    EXPECT_EQ (reasonOf (*loader, 0), folderNameNotUtf8Text);
    EXPECT_EQ (reasonOf (*loader, 1), folderNameNotUtf8Text);
    EXPECT_TRUE (loaded (*loader, 2, -1));
    EXPECT_EQ (loader->getLayerInfo (0).name, "Good");

    // Gone before the folder's clean-up, which lists with JUCE's iterator.
    loader.reset();
    std::filesystem::remove_all (root);
}

namespace
{
// Bytes this process has read from files so far.
juce::int64 bytesReadSoFar()
{
    const auto io = juce::File ("/proc/self/io").loadFileAsString();
    return io.fromFirstOccurrenceOf ("rchar:", false, false).trim().getLargeIntValue();
}
} // namespace

// A sample refused by its header is refused from its first bytes: a large file with three channels
// is not read whole first (that held scanLock, and so prepareToPlay and a state restore, for seconds).
TEST (PatchLoader, ASampleRefusedByItsHeaderIsNotReadWhole)
{
    testsupport::TempPatchFolder folder;
    const auto wide = folder.addPatch ("1 wide").getChildFile ("sample.wav");
    folder.addPatch ("2 good");

    // 16-bit, three channels, a data chunk claiming the rest of a 256 MiB file (sparse).
    constexpr juce::int64 fileBytes = 256 * 1024 * 1024;
    {
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        out.writeInt ((int) (fileBytes - 8));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);
        out.writeShort (3);
        out.writeInt (48000);
        out.writeInt (48000 * 6);
        out.writeShort (6);
        out.writeShort (16);
        out.write ("data", 4);
        out.writeInt ((int) (fileBytes - 44));
        ASSERT_TRUE (wide.replaceWithData (out.getData(), out.getDataSize()));
        ASSERT_EQ (truncate (wide.getFullPathName().toRawUTF8(), fileBytes), 0);
    }

    const auto before = bytesReadSoFar();
    ASSERT_GT (before, 0) << "this test needs /proc/self/io";

    testsupport::LoaderParams params;
    params.patchA = 0;
    params.patchB = 0;
    auto loader = params.makeLoader();
    ASSERT_TRUE (waitUntil ([&] { return Access::requested (*loader)[0].load() == 0; }));

    EXPECT_EQ (reasonOf (*loader, 0), "the audio file must be mono or stereo");
    EXPECT_TRUE (loaded (*loader, 1, -1));
    EXPECT_LT (bytesReadSoFar() - before, 4 * 1024 * 1024) << "the refused sample was read";
}

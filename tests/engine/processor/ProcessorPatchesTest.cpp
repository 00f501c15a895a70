/*
 * Tests how the processor ties each of its two layers to a named patch in a temporary patch
 * folder, covering saved and restored states, the patch note, preset loads and their notices, the
 * page's pick and step actions, randomise and playheads. Each test first builds a TempPatchFolder
 * so the processor sees exactly those patches, then drives it through the support helpers
 * (setParameter, restoreState, stateOf, plainValue). It then checks parameter values, remembered
 * layer names, the patch list and the payloads the page receives. Slots are positions in the
 * folder's sorted names, so adding a patch that sorts earlier shifts every later slot up by one.
 */
#include "engine/page/PageServices.h"
#include "engine/page/Payloads.h"
#include "engine/processor/PluginProcessor.h"
#include "support/LoaderAccess.h"
#include "support/PatchFolderFixture.h"
#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

using namespace tovra;

using testsupport::LoaderAccess;
using testsupport::plainValue;
using testsupport::ProcessorAccess;
using testsupport::restoreState;
using testsupport::setParameter;
using testsupport::stateOf;

namespace tovra
{
// Readable notices in failure messages.
void PrintTo (const PatchNotice& notice, std::ostream* os)
{
    *os << notice.kind << " " << notice.layer << " [" << notice.names.joinIntoString ("|") << "]";
}
} // namespace tovra

namespace
{
// The page's services over a processor, as the editor wires them.
tovra::page::Services servicesOf (PluginProcessor& p)
{
    return tovra::page::Services (p);
}

// Expects the saved state to parse as XML and to hold a Tovra42Patches child, which is the layout
// the state tests require.
juce::String savedNote (PluginProcessor& p)
{
    const auto block = stateOf (p);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml->getChildByName ("Tovra42Patches")->getStringAttribute ("note");
}

// A state whose only content is the patch parameters and the note.
juce::MemoryBlock stateNaming (int patchA, int patchB, const juce::String& note)
{
    // A Parameters root with PARAM children carrying id and value is the shape the processor
    // saves, so restoreState reads this block as a saved state.
    juce::XmlElement root ("Parameters");
    for (auto [id, value] : { std::pair { "patch_a", patchA }, std::pair { "patch_b", patchB } })
    {
        auto* param = root.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    }
    // The note goes after the parameters, the same order a real saved state uses.
    root.createNewChildElement ("Tovra42Patches")->setAttribute ("note", note);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

// Counts what the host is told about one parameter.
struct HostWatch : juce::AudioProcessorListener
{
    // The parameter index is looked up once so the callback can filter by number. The watch stays
    // registered for its own lifetime and is removed in the destructor.
    HostWatch (PluginProcessor& p, const char* id)
        : processor (p), index (p.parameters.getParameter (id)->getParameterIndex())
    {
        processor.addListener (this);
    }
    ~HostWatch() override { processor.removeListener (this); }
    // Records, in order, each normalised value the host is told for the watched parameter, so a
    // test can check the last one.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int i, float value) override
    {
        if (i == index)
            told.push_back (value);
    }
    // AudioProcessorListener requires this override; other change notices are ignored.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    PluginProcessor& processor;
    int index;
    std::vector<float> told;
};

// Builds the argument array in the form the page hands to the services.
juce::Array<juce::var> args (std::initializer_list<juce::var> values)
{
    return juce::Array<juce::var> (values);
}

// Renders a reply as single-line JSON so whole replies can be compared as text.
juce::String payloadText (const juce::var& payload)
{
    return juce::JSON::toString (payload, true);
}
} // namespace

// The state is saved with A on dusk (slot 0) and B on starlight (slot 1). After amber is added,
// those names sit at slots 1 and 2, and restoring must find them by name rather than keep the
// stored numbers.
TEST (ProcessorPatches, RestoredLayerFollowsItsPatchToANewSlot)
{
    testsupport::TempPatchFolder folder;
    folder.addPatch ("dusk");
    folder.addPatch ("starlight");
    juce::MemoryBlock saved;
    {
        PluginProcessor before;
        setParameter (before, "patch_a", 0.0f);
        setParameter (before, "patch_b", 1.0f);
        saved = stateOf (before);
    }

    folder.addPatch ("amber"); // sorts before dusk: every slot moves up one
    PluginProcessor after;
    // The watch is attached before restoring so it sees the value the host is told when the slot
    // is corrected.
    HostWatch watch (after, "patch_a");
    restoreState (after, saved);
    EXPECT_EQ (plainValue (after, "patch_a"), 1.0f);
    EXPECT_EQ (plainValue (after, "patch_b"), 2.0f);
    ASSERT_FALSE (watch.told.empty());
    // The host must be told the corrected slot in normalised form, converted through the
    // parameter's own range.
    EXPECT_EQ (watch.told.back(), after.parameters.getParameter ("patch_a")->convertTo0to1 (1.0f));
    // A found its patch, so no wanted name is kept for it.
    EXPECT_EQ (after.cachedLayerNames()[0], "");
}

// The raw state puts A at 1 and B at 0, but the note's names win: DUSK matches Dusk at slot 0
// despite the case difference, and x is at slot 1.
TEST (ProcessorPatches, NamesAreFoundIgnoringCase)
{
    testsupport::TempPatchFolder folder;
    folder.addPatch ("Dusk");
    folder.addPatch ("x");
    PluginProcessor p;
    restoreState (p, stateNaming (1, 0, tovra::writePatchRefs ("DUSK", "x")));
    EXPECT_EQ (plainValue (p, "patch_a"), 0.0f);
    EXPECT_EQ (plainValue (p, "patch_b"), 1.0f);
}

TEST (ProcessorPatches, DeletedPatchStaysRememberedUntilTheLayerMoves)
{
    testsupport::TempPatchFolder folder;
    folder.addPatch ("a");
    folder.addPatch ("b");
    // This is slot 2 when saved; its folder is deleted before the restore.
    const auto deleted = folder.addPatch ("c");
    juce::MemoryBlock saved;
    {
        PluginProcessor before;
        setParameter (before, "patch_b", 2.0f);
        saved = stateOf (before);
    }

    deleted.deleteRecursively();
    PluginProcessor p;
    restoreState (p, saved);
    EXPECT_EQ (plainValue (p, "patch_b"), 2.0f); // keeps the restored slot
    // The layer still remembers the name it wanted, and the page payload reports that layer as
    // missing.
    EXPECT_EQ (p.cachedLayerNames()[1], "c");
    const auto list = p.getPatchList();
    EXPECT_EQ (list.wanted[1], "c");
    EXPECT_EQ (tovra::page::patchesPayload (list)["layers"][1]["state"].toString(), "missing");

    // Saved again by its wanted name, also in a preset, not by what now plays there.
    EXPECT_EQ (savedNote (p), tovra::writePatchRefs ("a", "c"));
    EXPECT_EQ (p.getPresetExtras(), tovra::writePatchRefs ("a", "c"));
    // A round trip through another processor keeps the wanted name.
    const auto again = stateOf (p);
    PluginProcessor third;
    restoreState (third, again);
    EXPECT_EQ (third.cachedLayerNames()[1], "c");

    // Once the parameter moves the name no longer counts.
    setParameter (p, "patch_b", 1.0f);
    // Moving the parameter clears the remembered name, and the note now names what slot 1 holds.
    EXPECT_EQ (p.cachedLayerNames()[1], "");
    EXPECT_EQ (savedNote (p), tovra::writePatchRefs ("a", "b"));
}

// The page's patch list from a real folder of 257 patches, one of which can't be loaded.
TEST (ProcessorPatches, PatchListCarriesARealFailureAndTheNamesOverTheLimit)
{
    // p001's settings hold a rootNote of 300, so it fails to load. With 257 folders only 256 get
    // slots, leaving p256 over the limit.
    testsupport::TempPatchFolder folder;
    // One sample is copied into every other folder so each of them has audio.
    const auto sample = folder.addPatch ("p000").getChildFile ("sample.wav");
    for (int i = 1; i <= 256; ++i)
    {
        // Only i == 1 gets the out-of-range rootNote; every other folder gets an empty JSON
        // object.
        const auto json = i == 1 ? "{ \"rootNote\": 300 }" : "{}";
        ASSERT_TRUE (sample.copyFileTo (
            folder.addFolder ("p" + juce::String (i).paddedLeft ('0', 3), json).getChildFile ("sample.wav")));
    }

    PluginProcessor p;
    setParameter (p, "patch_a", 1.0f); // the broken one: A moves on to 2
    setParameter (p, "patch_b", 2.0f); // A's slot now: B moves on to 3
    p.prepareToPlay (48000.0, 256);    // a synchronous pass, so slot 1 has been tried

    const auto list = p.getPatchList();
    ASSERT_EQ (list.names.size(), 256);
    EXPECT_EQ (list.names[0], "p000");
    EXPECT_EQ (list.names[255], "p255");
    EXPECT_EQ (list.overLimit, juce::StringArray ({ "p256" }));
    ASSERT_EQ (list.states.size(), 256u);
    ASSERT_EQ (list.reasons.size(), 256u);
    for (size_t slot = 0; slot < 256; ++slot)
    {
        EXPECT_EQ (list.states[slot], slot == 1 ? tovra::slotFailed : tovra::slotAvailable) << slot;
        EXPECT_EQ (list.reasons[slot], slot == 1 ? "rootNote must be 0 to 127" : "") << slot;
    }
    // control is what the parameters ask for, and playing is where each layer ended up: A skips
    // failed 1 to reach 2, and B is pushed from 2 on to 3 because A took it.
    EXPECT_EQ (list.control, (std::array<int32_t, 2> { 1, 2 }));
    EXPECT_EQ (list.playing, (std::array<int32_t, 2> { 2, 3 }));
    // No names are wanted, because nothing was restored from a note.
    EXPECT_EQ (list.wanted, (std::array<juce::String, 2> {}));

    // What the page is told, and what it may do with it.
    const auto payload = tovra::page::patchesPayload (list);
    EXPECT_TRUE ((bool) payload["items"][1]["failed"]);
    EXPECT_EQ (payload["items"][1]["reason"].toString(), "rootNote must be 0 to 127");
    EXPECT_EQ (payload["items"].size(), 256);
    EXPECT_EQ (payload["overLimit"][0].toString(), "p256");
    // A asked for a failed slot, so it is shown as failed. B plays a slot other than the one it
    // asked for, so it is shown as moved.
    EXPECT_EQ (payload["layers"][0]["state"].toString(), "failed");
    EXPECT_EQ (payload["layers"][1]["state"].toString(), "moved");
    // Picking the failed slot is refused with the load failure, and 256 is one past the last slot,
    // 255.
    EXPECT_EQ (servicesOf (p).pickPatch (args ({ 0, 1 }))["error"].toString(), "that patch couldn't be loaded");
    EXPECT_EQ (servicesOf (p).pickPatch (args ({ 0, 256 }))["error"].toString(), "the slot must be a whole number from 0 to 255");

    // Stepping A down from the slot it plays passes over the failed one.
    servicesOf (p).stepPatch (args ({ 0, -1 }));
    // From slot 2, stepping down passes failed slot 1 and lands on 0.
    EXPECT_EQ (plainValue (p, "patch_a"), 0.0f);
}

TEST (ProcessorPatches, FactoryPresetsSelectPatchesByName)
{
    // With aa sorting first, dusk and starlight, the names the Tovra preset asks for as the next
    // test's notices show, sit at slots 1 and 2.
    testsupport::TempPatchFolder folder;
    for (auto name : { "aa", "dusk", "starlight", "tide" })
        folder.addPatch (name);
    PluginProcessor p;

    ASSERT_TRUE (p.kit.loadPreset ("Tovra"));
    EXPECT_EQ (plainValue (p, "patch_a"), 1.0f);
    EXPECT_EQ (plainValue (p, "patch_b"), 2.0f);
    EXPECT_TRUE (p.copyNotices().empty());
    // noticeVersion counts replacements of the notice list, and a preset load bumps it even when
    // the list stays empty.
    const int afterFirst = p.noticeVersion();
    EXPECT_GE (afterFirst, 1);

    // Slow Tide names tide (installed) and undertow (not): layer B keeps what it plays.
    ASSERT_TRUE (p.kit.loadPreset ("Slow Tide"));
    EXPECT_EQ (plainValue (p, "patch_a"), 3.0f);
    EXPECT_EQ (plainValue (p, "patch_b"), 2.0f);
    // A notice holds its kind, the layer index, and the wanted name followed by the name the layer
    // plays instead.
    const std::vector<tovra::PatchNotice> missing { { "missing", 1, { "undertow", "starlight" } } };
    EXPECT_EQ (p.copyNotices(), missing);
    EXPECT_EQ (p.noticeVersion(), afterFirst + 1);

    // The next load replaces the list.
    ASSERT_TRUE (p.kit.loadPreset ("Tovra"));
    EXPECT_TRUE (p.copyNotices().empty());
    // It is bumped again, even though the new list is empty.
    EXPECT_EQ (p.noticeVersion(), afterFirst + 2);
}

// Neither named patch is installed, so A and B fall back to slots 0 and 1, and each gets one
// missing notice naming its fallback.
TEST (ProcessorPatches, PresetNamingMissingPatchesGivesNotices)
{
    testsupport::TempPatchFolder folder;
    folder.addPatch ("one");
    folder.addPatch ("two");
    PluginProcessor p;
    ASSERT_TRUE (p.kit.loadPreset ("Tovra"));
    const std::vector<tovra::PatchNotice> expected { { "missing", 0, { "dusk", "one" } },
                                                     { "missing", 1, { "starlight", "two" } } };
    EXPECT_EQ (p.copyNotices(), expected);
    EXPECT_EQ (plainValue (p, "patch_a"), 0.0f);
    EXPECT_EQ (plainValue (p, "patch_b"), 1.0f);
}

// applyPresetExtras leaves notices pending. takePresetNotices publishes them only when given the
// same note text, and in either case the pending note is used up.
TEST (ProcessorPatches, NoticesOnlyFromTheMatchingPendingNote)
{
    testsupport::TempPatchFolder folder;
    folder.addPatch ("one");
    PluginProcessor p;
    jix::PresetValues values;
    const auto note = tovra::writePatchRefs ("gone", "one");
    p.applyPresetExtras (note, values);

    const int counter = p.noticeVersion();
    // A note that differs by one trailing space does not match: the notices stay empty but the
    // version still advances.
    p.takePresetNotices (note + " ");
    EXPECT_TRUE (p.copyNotices().empty());
    EXPECT_EQ (p.noticeVersion(), counter + 1);
    p.takePresetNotices (note); // nothing pending any more
    EXPECT_TRUE (p.copyNotices().empty());

    p.applyPresetExtras (note, values);
    p.takePresetNotices (note);
    // B finds "one" on A's slot, with no other slot to move to: only A's notice.
    const std::vector<tovra::PatchNotice> expected { { "missing", 0, { "gone", "one" } } };
    EXPECT_EQ (p.copyNotices(), expected);
}

// Every malformed pick or step must return an error payload and leave both the state and the undo
// history untouched.
TEST (ProcessorPatches, PicksAndStepsCheckTheirArguments)
{
    testsupport::TempPatchFolder folder;
    for (auto name : { "p0", "p1", "p2" })
        folder.addPatch (name);
    PluginProcessor p;
    const auto before = stateOf (p);
    const size_t undoSteps = p.kit.history.undoList().size();

    struct Case
    {
        bool step;
        juce::Array<juce::var> args;
        juce::String error;
    };
    // A string, a bool or a fraction is refused where a whole number is needed. The slot range
    // follows the installed patches (0 to 2 here). Picking slot 1, which B holds, is refused.
    const Case cases[] = {
        { false, args ({ 0 }), "this action takes a layer (0 or 1) and a patch slot" },
        { false, args ({ 2, 0 }), "the layer must be 0 (a) or 1 (b)" },
        { false, args ({ 1, "2" }), "the slot must be a whole number from 0 to 2" },
        { false, args ({ 0, 3 }), "the slot must be a whole number from 0 to 2" },
        { false, args ({ 0, 1 }), "that patch is on the other layer" },
        { true, args ({}), "this action takes a layer (0 or 1) and a direction (-1 or 1)" },
        { true, args ({ 1.5, 1 }), "the layer must be 0 (a) or 1 (b)" },
        { true, args ({ true, 1 }), "the layer must be 0 (a) or 1 (b)" },
        { true, args ({ "1", 1 }), "the layer must be 0 (a) or 1 (b)" },
        { true, args ({ 0, 0 }), "the direction must be -1 or 1" },
        { true, args ({ 0, 2 }), "the direction must be -1 or 1" },
        { true, args ({ 0, 0.5 }), "the direction must be -1 or 1" },
    };
    for (const auto& c : cases)
    {
        // A fresh Services for each call, as the page would create.
        const auto reply = c.step ? servicesOf (p).stepPatch (c.args) : servicesOf (p).pickPatch (c.args);
        EXPECT_EQ (payloadText (reply), payloadText (tovra::page::errorPayload (c.error)))
            << payloadText (juce::var (c.args));
    }
    // Identical state bytes show that no rejected call changed a parameter.
    EXPECT_EQ (stateOf (p), before);
    EXPECT_EQ (p.kit.history.undoList().size(), undoSteps);
}

TEST (ProcessorPatches, PickIsOneUndoStepAndForgetsTheWantedName)
{
    testsupport::TempPatchFolder folder;
    for (auto name : { "p0", "p1", "p2" })
        folder.addPatch (name);
    PluginProcessor p;
    // A wants gone, which is missing, and plays slot 0; B wants p1 at slot 1.
    restoreState (p, stateNaming (0, 1, tovra::writePatchRefs ("gone", "p1")));
    ASSERT_EQ (p.cachedLayerNames()[0], "gone");
    const size_t undoSteps = p.kit.history.undoList().size();

    const auto reply = servicesOf (p).pickPatch (args ({ 0, 2 }));
    EXPECT_EQ (plainValue (p, "patch_a"), 2.0f);
    // The reply already shows slot 2 playing, without waiting for a load.
    EXPECT_EQ (reply["layers"][0]["playing"], juce::var (2)); // shown as playing at once
    EXPECT_EQ (reply["layers"][0]["wanted"].toString(), "");
    EXPECT_EQ (p.cachedLayerNames()[0], "");
    // The pick adds exactly one undo step, and undoing it returns A to slot 0.
    EXPECT_EQ (p.kit.history.undoList().size(), undoSteps + 1);

    p.kit.history.undo();
    EXPECT_EQ (plainValue (p, "patch_a"), 0.0f);
}

TEST (ProcessorPatches, StepsSkipWhatCantPlayAndWrap)
{
    testsupport::TempPatchFolder folder;
    for (auto name : { "p0", "p1", "p2", "p3" })
        folder.addPatch (name);
    PluginProcessor p;
    // The names are read first so that slot 2 exists to be marked failed.
    ProcessorAccess::loader (p).getPatchNames();
    LoaderAccess::markSlotFailed (ProcessorAccess::loader (p), 2, "the loop doesn't fit the audio");

    struct Case
    {
        float a, b;
        int layer, direction;
        float newA, newB;
    };
    // Each row gives a, b, the layer stepped and the direction, then the expected a and b. Slot 2
    // stays failed throughout, and a step never lands on the other layer's slot.
    const Case cases[] = {
        { 0, 1, 0, 1, 3, 1 },    // past B's slot 1 and the failed 2
        { 0, 1, 0, -1, 3, 1 },   // down from 0 wraps to the top
        { 3, 1, 0, 1, 0, 1 },    // up from the last wraps to 0
        { 3, 3, 1, 1, 3, 1 },    // B asks for A's slot and plays 0: steps from 0
        { 255, 1, 0, -1, 3, 1 }, // A asks for an empty slot and plays 0: steps down from 0
    };
    for (const auto& c : cases)
    {
        setParameter (p, "patch_a", c.a);
        setParameter (p, "patch_b", c.b);
        servicesOf (p).stepPatch (args ({ c.layer, c.direction }));
        EXPECT_EQ (plainValue (p, "patch_a"), c.newA) << c.a << " " << c.b << " " << c.layer << " " << c.direction;
        EXPECT_EQ (plainValue (p, "patch_b"), c.newB) << c.a << " " << c.b << " " << c.layer << " " << c.direction;
    }
}

// With an empty folder the note carries empty names, picks get the missing-sounds error, steps
// leave A at 0, and there are no playheads.
TEST (ProcessorPatches, NoPatchesInstalled)
{
    testsupport::TempPatchFolder folder;
    PluginProcessor p;
    EXPECT_EQ (p.getPresetExtras(), R"({"format":1,"patchA":"","patchB":""})");
    EXPECT_EQ (payloadText (servicesOf (p).pickPatch (args ({ 0, 0 }))),
               payloadText (tovra::page::errorPayload ("tovra42's sounds are missing. reinstall tovra42.")));
    servicesOf (p).stepPatch (args ({ 0, 1 }));
    EXPECT_EQ (plainValue (p, "patch_a"), 0.0f);
    EXPECT_TRUE (p.getPlayheads().empty());
}

TEST (ProcessorRandomise, OnePressIsOneUndoStep)
{
    testsupport::TempPatchFolder folder;
    for (auto name : { "p0", "p1", "p2", "p3" })
        folder.addPatch (name);
    PluginProcessor p;
    setParameter (p, "start_a", 30.0f);
    const auto before = jix::presetValues (p);
    const size_t undoSteps = p.kit.history.undoList().size();

    // A seeded randomise changes patch_a, keeps start_a as set, and leaves loop_end_b at 95, all
    // in one undo step.
    p.randomise (12345);
    const auto after = jix::presetValues (p);
    EXPECT_EQ (p.kit.history.undoList().size(), undoSteps + 1);
    EXPECT_NE (after.at ("patch_a"), before.at ("patch_a"));
    EXPECT_EQ (after.at ("start_a"), 30.0f);
    EXPECT_EQ (after.at ("loop_end_b"), 95.0f);

    // The same seed, values and slot states give the same sound.
    PluginProcessor twin;
    setParameter (twin, "start_a", 30.0f);
    twin.randomise (12345);
    EXPECT_EQ (jix::presetValues (twin), after);

    // Undo and redo move the whole randomisation as one unit.
    p.kit.history.undo();
    EXPECT_EQ (jix::presetValues (p), before);
    p.kit.history.redo();
    EXPECT_EQ (jix::presetValues (p), after);
}

TEST (ProcessorRandomise, FromThePage)
{
    testsupport::TempPatchFolder folder;
    folder.addPatch ("p0");
    PluginProcessor p;
    const auto before = jix::presetValues (p);
    const size_t undoSteps = p.kit.history.undoList().size();

    // Any argument is refused, and nothing changes.
    EXPECT_EQ (payloadText (servicesOf (p).randomise (args ({ 1 }))), R"({"error": "this action takes nothing"})");
    EXPECT_EQ (jix::presetValues (p), before);
    EXPECT_EQ (p.kit.history.undoList().size(), undoSteps);

    const auto reply = servicesOf (p).randomise ({});
    const auto seed = reply["seed"].toString();
    // The seed comes back as decimal text of 1 to 20 digits.
    ASSERT_TRUE (seed.containsOnly ("0123456789") && seed.length() >= 1 && seed.length() <= 20) << seed;
    EXPECT_EQ (p.kit.history.undoList().size(), undoSteps + 1);
    EXPECT_EQ (jix::presetValues (p).at ("patch_a"), 0.0f); // the only patch
}

TEST (ProcessorRandomise, ForgetsRememberedNamesOfMovedLayers)
{
    testsupport::TempPatchFolder folder;
    for (auto name : { "p0", "p1", "p2" })
        folder.addPatch (name);
    PluginProcessor p;
    restoreState (p, stateNaming (0, 1, tovra::writePatchRefs ("gone", "lost")));
    ASSERT_EQ (p.cachedLayerNames()[0], "gone");
    p.randomise (1);
    EXPECT_NE (plainValue (p, "patch_a"), 0.0f);
    // The remembered entry holds both a name and the slot it was tied to. Once the layer moves,
    // both are cleared, and -1 stands for no slot.
    const auto cached = ProcessorAccess::cachedNames (p);
    EXPECT_EQ (cached[0].name, "");
    EXPECT_EQ (cached[0].slot, -1);
}

TEST (ProcessorPatches, PlayheadsOfSoundingVoices)
{
    testsupport::TempPatchFolder folder;
    folder.addPatch ("low", 60, 1.0);
    folder.addPatch ("high", 72, 1.0);
    PluginProcessor p;
    p.prepareToPlay (48000.0, 512);
    EXPECT_TRUE (p.getPlayheads().empty());

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // Note-ons go into the first block only; later blocks run with empty MIDI so the voices keep
    // sounding and their frames advance.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, 0.8f), 0);
    for (int block = 0; block < 4; ++block)
    {
        p.processBlock (buffer, midi);
        midi.clear();
    }

    // Two voices, each sounding both layers: ordered by voice, then layer.
    const auto heads = p.getPlayheads();
    ASSERT_EQ (heads.size(), 4u);
    for (size_t i = 0; i < heads.size(); ++i)
    {
        // Even entries are layer A on slot 0 and odd entries are layer B on slot 1, for each voice
        // in turn.
        EXPECT_EQ (heads[i].layer, (int) i % 2);
        EXPECT_EQ (heads[i].slot, (int) i % 2);
        EXPECT_GT (heads[i].frame, 0u);
        EXPECT_GT (heads[i].level, 0.0f);
        EXPECT_LE (heads[i].level, 1.0f);
        EXPECT_GT (heads[i].speed, 0.0f);
    }
    p.releaseResources();
}

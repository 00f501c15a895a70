/*
 * Tests jix::Kit as a processor's front end. It covers A/B slots, preset loading as undo steps,
 * and the "JixKit" child it writes into and takes out of a state tree. Restored properties are
 * clamped, and restores on a host thread run beside gestures on the message thread. The editor
 * size follows each window mode, test mode is read from the environment, and jix::replaceState
 * sends only the parameters that change.
 */
#include "KitTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tovra;

using kittest::HostCounter;
using kittest::ParameterProcessor;

namespace
{
struct KitFixture : ::testing::Test
{
    // Declared before the kit, so it is built first and destroyed last.
    kittest::TempUserFolder user;
    ParameterProcessor processor;
    jix::Kit kit { processor, kittest::identity, kittest::configFor (jix::WindowMode::zoom) };
};

// Saves into a fresh tree, so each call captures the kit's state at that moment.
juce::ValueTree stateOf (jix::Kit& kit)
{
    juce::ValueTree state ("Parameters");
    kit.saveState (state);
    return state;
}
} // namespace

TEST_F (KitFixture, StartsOnInitWithEmptySlotsAndHistory)
{
    EXPECT_EQ (kit.presets.currentName(), "Init");
    EXPECT_FALSE (kit.presets.isModified());
    EXPECT_EQ (kit.getAbActive(), 0);
    EXPECT_FALSE (kit.getSlot (0).has_value());
    EXPECT_FALSE (kit.getSlot (1).has_value());
    EXPECT_TRUE (kit.history.undoList().empty());
    EXPECT_EQ (kit.getZoom(), 100);
}

TEST_F (KitFixture, FirstToggleCopiesIntoTheEmptySlotAndSendsNothing)
{
    processor.setPlain ("cutoff", 3000.0f);
    // host.changes stays at 0 across the toggle: filling the empty slot from the current values
    // changes no parameter.
    HostCounter host (processor);
    kit.toggleAb();
    EXPECT_EQ (host.changes, 0);
    EXPECT_EQ (kit.getAbActive(), 1);
    ASSERT_TRUE (kit.getSlot (0) && kit.getSlot (1));
    EXPECT_EQ (kit.getSlot (0)->at ("cutoff").stored, 3000.0f);
    EXPECT_EQ (kit.getSlot (1)->at ("cutoff").stored, 3000.0f);
    EXPECT_TRUE (kit.history.undoList().empty()) << "switching is no undo step";
}

TEST_F (KitFixture, TogglingTwiceReturnsToTheFirstSlotAsItWasLeft)
{
    processor.setPlain ("cutoff", 3000.0f);
    kit.toggleAb();                        // A stored with 3000, now on B
    processor.setPlain ("cutoff", 500.0f); // edit in B
    kit.toggleAb();                        // B stored with 500, back on A
    EXPECT_EQ (kit.getAbActive(), 0);
    EXPECT_EQ (processor.plain ("cutoff"), 3000.0f);
    processor.setPlain ("cutoff", 9000.0f); // edit in A
    kit.toggleAb();
    EXPECT_EQ (processor.plain ("cutoff"), 500.0f) << "B's values as they were left";
    kit.toggleAb();
    EXPECT_EQ (processor.plain ("cutoff"), 9000.0f);
}

TEST_F (KitFixture, CopyOverwritesOnlyTheInactiveSlot)
{
    kit.toggleAb(); // B active, both slots at the defaults
    processor.setPlain ("drive", 12.0f);
    HostCounter host (processor);
    // Copying writes the active B's values into A and leaves B's stored default of 0 for drive in
    // place.
    kit.copyAb();
    EXPECT_EQ (host.changes, 0);
    EXPECT_EQ (kit.getAbActive(), 1);
    EXPECT_EQ (kit.getSlot (0)->at ("drive").stored, 12.0f);
    EXPECT_EQ (kit.getSlot (1)->at ("drive").stored, 0.0f);
}

TEST_F (KitFixture, PresetLoadsAreOneUndoStepEach)
{
    EXPECT_TRUE (kit.loadPreset ("Init"));
    // The current preset, unchanged, gives identical before and after values, so no step is
    // pushed.
    EXPECT_TRUE (kit.history.undoList().empty()) << "loading the unchanged current preset changes nothing";
    EXPECT_TRUE (kit.loadPreset ("Deep Field"));
    EXPECT_EQ (processor.plain ("drive"), 6.0f);
    ASSERT_EQ (kit.history.undoList().size(), 1u);
    // A failed load pushes nothing.
    EXPECT_FALSE (kit.loadPreset ("No Such Preset"));
    EXPECT_EQ (kit.history.undoList().size(), 1u);
    kit.history.undo();
    // The undo puts back the Init values that were present before Deep Field loaded.
    EXPECT_EQ (processor.plain ("drive"), 0.0f);
    EXPECT_EQ (processor.plain ("cutoff"), 22000.0f);
}

TEST_F (KitFixture, StateChildRoundTrip)
{
    kit.presets.load ("Fog Bank");
    kit.setZoom (150);
    processor.setPlain ("cutoff", 1200.0f);
    kit.toggleAb();
    auto state = stateOf (kit);
    const auto child = state.getChildWithName ("JixKit");
    ASSERT_TRUE (child.isValid());
    EXPECT_EQ (child["preset"].toString(), "Fog Bank");
    // Zoom 150 scales the 936 by 560 size to 1404 by 840.
    EXPECT_EQ ((int) child["editorWidth"], 1404);
    EXPECT_EQ ((int) child["editorHeight"], 840);
    EXPECT_EQ ((int) child["zoom"], 150);
    EXPECT_EQ ((int) child["abActive"], 1);

    ParameterProcessor other;
    jix::Kit restored (other, kittest::identity, kittest::configFor (jix::WindowMode::zoom));
    // A step put in first, so the empty list afterwards proves that restoreState clears the
    // history.
    restored.history.push ({ { "x", { 1.0f, 1.0f } } }, {});
    restored.restoreState (state);
    EXPECT_FALSE (state.getChildWithName ("JixKit").isValid()) << "the child is taken out of the tree";
    EXPECT_EQ (restored.getZoom(), 150);
    EXPECT_EQ (restored.getAbActive(), 1);
    ASSERT_TRUE (restored.getSlot (0) && restored.getSlot (1));
    EXPECT_EQ (restored.getSlot (0)->at ("cutoff").stored, 1200.0f);
    EXPECT_TRUE (restored.history.undoList().empty());
    EXPECT_EQ (restored.presets.currentName(), "Fog Bank");
    EXPECT_TRUE (restored.presets.isModified()) << "selecting adopts the name without applying its values";
}

TEST_F (KitFixture, RestoredPropertiesAreClamped)
{
    struct Case
    {
        juce::var zoom, abActive;
        int expectedZoom, expectedAb;
    };
    // 125 is not a zoom step and falls back to 100, not to the 150 set before. abActive 7 clamps
    // to 1 and -3 to 0. Missing properties give 100 and 0, and the string "150" is read as 150.
    const Case cases[] = {
        { 125, 7, 100, 1 },
        { 200, -3, 200, 0 },
        { {}, {}, 100, 0 },
        { "150", 1, 150, 1 },
    };
    for (const auto& c : cases)
    {
        // Reset to 150 before each case, so a result of 100 must come from the restore.
        kit.setZoom (150);
        juce::ValueTree state ("Parameters");
        juce::ValueTree child ("JixKit");
        if (! c.zoom.isVoid())
            child.setProperty ("zoom", c.zoom, nullptr);
        if (! c.abActive.isVoid())
            child.setProperty ("abActive", c.abActive, nullptr);
        // Only SlotA is given, so slot B must come out empty.
        child.appendChild (juce::ValueTree ("SlotA"), nullptr);
        state.appendChild (child, nullptr);
        kit.restoreState (state);
        EXPECT_EQ (kit.getZoom(), c.expectedZoom) << c.zoom.toString();
        EXPECT_EQ (kit.getAbActive(), c.expectedAb) << c.abActive.toString();
        EXPECT_TRUE (kit.getSlot (0).has_value());
        EXPECT_FALSE (kit.getSlot (1).has_value()) << "no SlotB: slot B becomes empty";
        EXPECT_EQ (kit.presets.currentName(), "") << "no preset named";
    }
}

TEST_F (KitFixture, StateWithoutKitChildClearsHistoryAndMatchesFactory)
{
    kit.toggleAb();
    kit.loadPreset ("Starfield");
    ASSERT_FALSE (kit.history.undoList().empty());
    // With the name cleared, a restore without a kit child must bring back Starfield, whose values
    // the parameters still hold.
    kit.presets.select ({});
    juce::ValueTree state ("Parameters");
    kit.restoreState (state);
    EXPECT_TRUE (kit.history.undoList().empty());
    EXPECT_EQ (kit.presets.currentName(), "Starfield");
    EXPECT_EQ (kit.getAbActive(), 1) << "everything else stays";
}

// A host restoring its state on a thread of its own while the player edits: the restores' clears and
// the gestures' steps never touch the history at once (ThreadSanitizer watches), and after the last
// restore the next gesture's step is the only one.
TEST_F (KitFixture, RestoresOnAHostThreadBesideGesturesOnTheMessageThread)
{
    processor.setPlain ("cutoff", 3000.0f);
    kit.toggleAb();
    const auto state = stateOf (kit);
    auto& release = processor.param ("release");
    const auto edit = [&release] (float plain) {
        release.beginChangeGesture();
        release.setValueNotifyingHost (release.convertTo0to1 (plain));
        release.endChangeGesture();
    };

    std::atomic<bool> editing { false };
    std::atomic<bool> restored { false };
    std::thread host ([&] {
        // Restores start only after the first gesture, so the two threads overlap.
        while (! editing)
            std::this_thread::yield();
        for (int i = 0; i < 300; ++i)
        {
            // restoreState takes the child out of the tree it is given, so each restore needs a
            // fresh copy.
            auto copy = state.createCopy();
            kit.restoreState (copy);
        }
        restored = true;
    });
    // volatile keeps the read of the lists, and so the race under test, from being optimised away.
    volatile bool canUndo = false; // what the page's kit state reads on every tick
    for (int i = 0; ! restored; ++i)
    {
        edit (i % 2 == 0 ? 300.0f : 400.0f);
        if (i % 3 == 0)
            kit.history.undo();
        canUndo = ! kit.history.undoList().empty() || ! kit.history.redoList().empty();
        editing = true;
    }
    host.join();
    static_cast<void> (canUndo);

    // A last restore, joined, clears whatever the loop left behind before the final check.
    std::thread ([&] {
        auto copy = state.createCopy();
        kit.restoreState (copy);
    }).join();
    // The edit goes to whichever of 300 and 400 the parameter does not hold, so the gesture
    // changes a value and makes a step.
    edit (release.convertFrom0to1 (release.getValue()) == 300.0f ? 400.0f : 300.0f);
    EXPECT_EQ (kit.history.undoList().size(), 1u);
    EXPECT_TRUE (kit.history.redoList().empty());
}

TEST (KitWindow, EditorSizeFollowsTheWindowMode)
{
    kittest::TempUserFolder user;
    ParameterProcessor processor;
    jix::Kit zoomKit (processor, kittest::identity, kittest::configFor (jix::WindowMode::zoom));
    // Each step scales 936 by 560 by the zoom percentage.
    const std::pair<int, std::pair<int, int>> steps[] = { { 100, { 936, 560 } }, { 150, { 1404, 840 } }, { 200, { 1872, 1120 } } };
    for (const auto& [percent, size] : steps)
    {
        zoomKit.setZoom (percent);
        EXPECT_EQ (zoomKit.editorSize().width, size.first);
        EXPECT_EQ (zoomKit.editorSize().height, size.second);
    }
    // setZoom returns false both for a value that is not a step and for the zoom already set.
    EXPECT_FALSE (zoomKit.setZoom (125));
    EXPECT_FALSE (zoomKit.setZoom (200)) << "already there";
    // In zoom mode the size comes only from the zoom, so a remembered size is ignored.
    zoomKit.rememberEditorSize (700, 700);
    EXPECT_EQ (zoomKit.editorSize().width, 1872);

    jix::Kit resizable (processor, kittest::identity, kittest::configFor (jix::WindowMode::resizable));
    // Width 300 is raised to 520 and height 5000 is lowered to 1000.
    resizable.rememberEditorSize (300, 5000);
    EXPECT_EQ (resizable.editorSize().width, 520);
    EXPECT_EQ (resizable.editorSize().height, 1000);
    // A resizable kit takes no zoom, so it stays at 100.
    EXPECT_FALSE (resizable.setZoom (150));

    jix::Kit fixed (processor, kittest::identity, kittest::configFor (jix::WindowMode::fixed));
    fixed.rememberEditorSize (700, 700);
    EXPECT_EQ (fixed.editorSize().width, 936);
    EXPECT_EQ (fixed.editorSize().height, 560);

    // A resizable kit restores its remembered size clamped; the others ignore size and zoom.
    juce::ValueTree state ("Parameters");
    state.appendChild (juce::ValueTree ("JixKit").setProperty ("editorWidth", 5000, nullptr).setProperty ("editorHeight", 700, nullptr).setProperty ("zoom", 200, nullptr), nullptr);
    // Each restore takes the child out of its tree, so the fixed kit gets its own copy.
    auto copy = state.createCopy();
    resizable.restoreState (state);
    // Width 5000 clamps to 1600 and height 700 is already within range; the zoom of 200 in the
    // tree is ignored.
    EXPECT_EQ (resizable.editorSize().width, 1600);
    EXPECT_EQ (resizable.editorSize().height, 700);
    EXPECT_EQ (resizable.getZoom(), 100);
    fixed.restoreState (copy);
    EXPECT_EQ (fixed.editorSize().width, 936);
}

TEST (KitWindow, TestModeComesFromTheEnvironment)
{
    kittest::TempUserFolder user;
    ParameterProcessor processor;
    {
        kittest::ScopedEnv on ("TOVRA42_TEST_TONES", "1");
        jix::Kit kit (processor, kittest::identity, kittest::configFor (jix::WindowMode::zoom));
        EXPECT_TRUE (kit.isTestMode());
    }
    // "yes" does not switch test mode on, while "1" does.
    kittest::ScopedEnv off ("TOVRA42_TEST_TONES", "yes");
    jix::Kit kit (processor, kittest::identity, kittest::configFor (jix::WindowMode::zoom));
    EXPECT_FALSE (kit.isTestMode());
}

TEST (ReplaceState, SendsOnlyChangesAndDefaultsMissingParameters)
{
    ParameterProcessor processor;
    processor.setPlain ("cutoff", 900.0f);
    processor.setPlain ("release", 700.0f);
    auto saved = processor.parameters.copyState();

    processor.setPlain ("release", 1500.0f);
    processor.setPlain ("attack", 50.0f);
    auto restored = saved.createCopy();
    // Without its child in the tree, cutoff must return to its default.
    restored.removeChild (restored.getChildWithProperty ("id", "cutoff"), nullptr);

    HostCounter host (processor);
    jix::replaceState (processor.parameters, restored);
    EXPECT_EQ (processor.plain ("cutoff"), 22000.0f) << "missing: back to its default";
    EXPECT_EQ (processor.plain ("release"), 700.0f);
    EXPECT_EQ (processor.plain ("attack"), 1000.0f);
    // Three changes: cutoff back to its default, release back to 700, and attack back to 1000.
    // Parameters whose values already match send nothing.
    EXPECT_EQ (host.changes, 3);

    host.changes = 0;
    auto same = processor.parameters.copyState();
    auto nudged = same.getChildWithProperty ("id", "rev_mix");
    // Within 1e-6 normalised but a float of its own (50.0000001 would round to 50.0f).
    constexpr double nearlyFifty = 50.00001;
    ASSERT_NE ((float) nearlyFifty, 50.0f);
    nudged.setProperty ("value", nearlyFifty, nullptr);
    jix::replaceState (processor.parameters, same);
    // The nudged value is within the tolerance, so nothing is sent and the parameter keeps 50.
    EXPECT_EQ (host.changes, 0);
    EXPECT_EQ (processor.plain ("rev_mix"), 50.0f);
    EXPECT_EQ ((double) processor.parameters.copyState().getChildWithProperty ("id", "rev_mix")["value"], 50.0)
        << "the tree saves what the parameter holds";
}

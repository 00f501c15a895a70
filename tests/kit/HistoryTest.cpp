/*
 * Tests jix::History, which turns gestures on the processor's parameters into undo steps holding
 * the values before and after. The tests cover several things: overlapping gestures merging into
 * one step, gestures with no change, stray ends, the hundred-step limit, and redo being emptied.
 * They also cover gestures from other threads being ignored, and how a clear, from the message
 * thread or a joined host thread, cuts off gestures and preset edits that were already under way.
 */
#include "KitTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tovra;

using kittest::ParameterProcessor;

namespace
{
// One edit as a page control makes it: a gesture around a value change.
void edit (juce::RangedAudioParameter& p, float plain)
{
    // setValueNotifyingHost takes a normalised 0 to 1 value, so the plain value is converted
    // through the parameter's range first.
    p.beginChangeGesture();
    p.setValueNotifyingHost (p.convertTo0to1 (plain));
    p.endChangeGesture();
}
} // namespace

TEST (History, OverlappingGesturesMakeOneStep)
{
    ParameterProcessor processor;
    jix::History history (processor);
    auto& cutoff = processor.param ("cutoff");
    auto& release = processor.param ("release");

    cutoff.beginChangeGesture();
    release.beginChangeGesture();
    cutoff.setValueNotifyingHost (cutoff.convertTo0to1 (700.0f));
    release.setValueNotifyingHost (release.convertTo0to1 (900.0f));
    cutoff.endChangeGesture();
    // A step is recorded only when the last open gesture ends, so both parameters' changes land in
    // one step.
    EXPECT_TRUE (history.undoList().empty()) << "still inside the second gesture";
    release.endChangeGesture();
    ASSERT_EQ (history.undoList().size(), 1u);

    history.undo();
    // One undo brings back the values both parameters had before either gesture began.
    EXPECT_EQ (processor.plain ("cutoff"), 22000.0f);
    EXPECT_EQ (processor.plain ("release"), 5000.0f);
    EXPECT_EQ (history.redoList().size(), 1u);
    history.redo();
    EXPECT_EQ (processor.plain ("cutoff"), 700.0f);
    EXPECT_EQ (processor.plain ("release"), 900.0f);
}

TEST (History, GesturesWithoutChangeAndStrayEndsRecordNothing)
{
    ParameterProcessor processor;
    jix::History history (processor);
    auto& drive = processor.param ("drive");
    drive.endChangeGesture(); // an end without a begin
    drive.beginChangeGesture();
    drive.endChangeGesture();
    EXPECT_TRUE (history.undoList().empty());
    edit (drive, 3.0f);
    // If the stray end had pushed the nesting count below zero, this edit's end would not have
    // brought it back to zero, and no step would be recorded.
    EXPECT_EQ (history.undoList().size(), 1u) << "the stray end left the nesting count alone";
}

TEST (History, KeepsTheNewestHundredSteps)
{
    ParameterProcessor processor;
    jix::History history (processor);
    auto& mix = processor.param ("rev_mix");
    for (int i = 1; i <= 101; ++i)
        edit (mix, (float) (i % 2 == 1 ? i : 100 - i)); // every edit changes the value
    EXPECT_EQ (history.undoList().size(), 100u);

    while (! history.undoList().empty())
        history.undo();
    // After the oldest step is dropped, undoing everything stops at the value left by edit 1,
    // which is 1.
    EXPECT_EQ (processor.plain ("rev_mix"), 1.0f) << "the first edit can no longer be undone";
}

TEST (History, ANewStepEmptiesRedo)
{
    ParameterProcessor processor;
    jix::History history (processor);
    edit (processor.param ("attack"), 20.0f);
    edit (processor.param ("attack"), 40.0f);
    // The undo moves the attack 40 step onto redo; the release edit after it must then empty redo.
    history.undo();
    ASSERT_EQ (history.redoList().size(), 1u);
    edit (processor.param ("release"), 300.0f);
    EXPECT_TRUE (history.redoList().empty());
    EXPECT_EQ (history.undoList().size(), 2u);

    // Redo is empty, so attack keeps the 20 that the undo brought back.
    history.redo(); // nothing to redo
    EXPECT_EQ (processor.plain ("attack"), 20.0f);
    history.clear();
    EXPECT_TRUE (history.undoList().empty());
}

TEST (History, GesturesOffTheMessageThreadAreIgnored)
{
    ParameterProcessor processor;
    jix::History history (processor);
    auto& balance = processor.param ("balance");
    // Every gesture call is made from a thread that is not the message thread. The last begin is
    // left open on purpose.
    std::thread host ([&balance] {
        balance.beginChangeGesture(); // an unmatched begin would leave the nesting count raised
        balance.setValueNotifyingHost (balance.convertTo0to1 (40.0f));
        balance.endChangeGesture();
        balance.beginChangeGesture();
    });
    host.join();
    EXPECT_TRUE (history.undoList().empty());

    // A step here shows that the open begin on the other thread never raised the count on the
    // message thread.
    edit (processor.param ("output"), -3.0f);
    EXPECT_EQ (history.undoList().size(), 1u);
}

namespace
{
// Where a host's state restore clears the history: on the message thread, or on a thread of the
// host's own, waited for.
enum class ClearOn
{
    messageThread,
    hostThread
};

// The host-thread case joins, so the clear has finished before the next edit starts.
void clearOn (jix::History& history, ClearOn where)
{
    if (where == ClearOn::messageThread)
        history.clear();
    else
        std::thread ([&history] { history.clear(); }).join();
}
} // namespace

TEST (History, AClearTakesEffectBeforeTheNextGesture)
{
    for (const auto where : { ClearOn::messageThread, ClearOn::hostThread })
    {
        ParameterProcessor processor;
        jix::History history (processor);
        edit (processor.param ("attack"), 20.0f);
        edit (processor.param ("attack"), 40.0f);
        history.undo();
        ASSERT_EQ (history.undoList().size(), 1u);
        ASSERT_EQ (history.redoList().size(), 1u);

        clearOn (history, where);
        edit (processor.param ("release"), 300.0f);
        // The clear emptied both lists, so only the release step is left.
        ASSERT_EQ (history.undoList().size(), 1u) << "the gesture's step is the only one";
        EXPECT_TRUE (history.redoList().empty());
        history.undo();
        EXPECT_EQ (processor.plain ("release"), 5000.0f);
        // Undo reverts only the release step; attack keeps the 20 it had after the earlier undo.
        EXPECT_EQ (processor.plain ("attack"), 20.0f) << "no step from before the clear was undone";
        EXPECT_TRUE (history.undoList().empty());
    }
}

// An edit begun before a clear and ended after it would undo to the values from before the clear (a
// host's restore undone with it): it makes no step, and the next edit does.
TEST (History, AnEditAcrossAClearMakesNoStep)
{
    for (const auto where : { ClearOn::messageThread, ClearOn::hostThread })
    {
        ParameterProcessor processor;
        jix::History history (processor);
        auto& cutoff = processor.param ("cutoff");

        cutoff.beginChangeGesture();
        cutoff.setValueNotifyingHost (cutoff.convertTo0to1 (700.0f));
        clearOn (history, where);
        cutoff.setValueNotifyingHost (cutoff.convertTo0to1 (800.0f));
        cutoff.endChangeGesture();
        EXPECT_TRUE (history.undoList().empty()) << "a gesture";

        // startEdit captures the values before a preset change. push then pairs them with a later
        // snapshot, but the clear in between makes push record nothing.
        auto preset = history.startEdit();
        processor.setPlain ("drive", 4.0f);
        clearOn (history, where);
        history.push (std::move (preset), jix::snapshot (processor));
        EXPECT_TRUE (history.undoList().empty()) << "a preset change";

        // This step's before-values are the ones the edits across the clear left, so undoing it
        // restores 800 and keeps drive at 4.
        edit (cutoff, 900.0f);
        ASSERT_EQ (history.undoList().size(), 1u);
        history.undo();
        EXPECT_EQ (processor.plain ("cutoff"), 800.0f);
        EXPECT_EQ (processor.plain ("drive"), 4.0f);
    }
}

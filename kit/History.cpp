/*
 * Turns parameter gestures made on the message thread into undo steps, each holding a snapshot
 * before and after. A gesture's begin takes a starting Edit only at the outermost level. Its end
 * pushes that Edit with the present snapshot, and nested gestures in between add nothing. Every
 * method that touches the lists calls applyClears first, so a clear counted on another thread
 * empties both lists before any push, undo, redo or read uses them.
 */
#include "kit/History.h"

namespace tovra::jix
{
bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

History::History (juce::AudioProcessor& p) : processor (p)
{
    processor.addListener (this);
}

History::~History()
{
    processor.removeListener (this);
}

void History::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int)
{
    // Hosts may send gestures from their own threads; only the player's edits are undoable.
    if (! onMessageThread())
        return;
    // Post-increment: the start is taken only when no gesture was open, so three overlapping
    // gestures make a single step.
    if (nesting++ == 0)
        gestureStart = startEdit();
}

void History::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int)
{
    if (! onMessageThread() || nesting == 0)
        return;
    if (--nesting == 0)
        push (std::move (gestureStart), snapshot (processor));
}

void History::applyClears() const
{
    const auto asked = clearsAsked.load();
    if (asked == clearsApplied)
        return;
    clearsApplied = asked;
    undoSteps.clear();
    redoSteps.clear();
}

History::Edit History::startEdit()
{
    applyClears();
    return { snapshot (processor), clearsApplied };
}

void History::push (Edit edit, Snapshot after)
{
    applyClears();
    // An Edit started when the clear count was 2, pushed after it became 3, was overtaken by a
    // host's restore and is dropped.
    if (edit.clears != clearsApplied)
        return;
    push (std::move (edit.before), std::move (after));
}

void History::push (Snapshot before, Snapshot after)
{
    applyClears();
    if (before == after)
        return;
    undoSteps.push_back ({ std::move (before), std::move (after) });
    redoSteps.clear();
    // Drops the oldest steps, so at most maxSteps (100) remain.
    while (undoSteps.size() > maxSteps)
        undoSteps.pop_front();
}

void History::clear()
{
    ++clearsAsked;
    if (onMessageThread())
        applyClears();
}

void History::undo()
{
    applyClears();
    if (undoSteps.empty())
        return;
    auto step = std::move (undoSteps.back());
    undoSteps.pop_back();
    applySnapshot (processor, step.before);
    redoSteps.push_back (std::move (step));
}

void History::redo()
{
    applyClears();
    if (redoSteps.empty())
        return;
    auto step = std::move (redoSteps.back());
    redoSteps.pop_back();
    applySnapshot (processor, step.after);
    undoSteps.push_back (std::move (step));
}

const std::deque<Step>& History::undoList() const
{
    applyClears();
    return undoSteps;
}

const std::deque<Step>& History::redoList() const
{
    applyClears();
    return redoSteps;
}
} // namespace tovra::jix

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
    if (nesting++ == 0)
        gestureStart = snapshot (processor);
}

void History::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int)
{
    if (! onMessageThread() || nesting == 0)
        return;
    if (--nesting == 0)
        push (gestureStart, snapshot (processor));
}

void History::push (Snapshot before, Snapshot after)
{
    if (before == after)
        return;
    undoSteps.push_back ({ std::move (before), std::move (after) });
    redoSteps.clear();
    while (undoSteps.size() > maxSteps)
        undoSteps.pop_front();
}

void History::clear()
{
    undoSteps.clear();
    redoSteps.clear();
}

void History::undo()
{
    if (undoSteps.empty())
        return;
    auto step = std::move (undoSteps.back());
    undoSteps.pop_back();
    applySnapshot (processor, step.before);
    redoSteps.push_back (std::move (step));
}

void History::redo()
{
    if (redoSteps.empty())
        return;
    auto step = std::move (redoSteps.back());
    redoSteps.pop_back();
    applySnapshot (processor, step.after);
    undoSteps.push_back (std::move (step));
}
} // namespace tovra::jix

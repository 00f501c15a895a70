#pragma once

#include "kit/Snapshot.h"

#include <deque>

namespace tovra::jix
{
// True on the message thread, without creating a message manager: only edits made there are
// the player's.
bool onMessageThread();

struct Step
{
    Snapshot before;
    Snapshot after;
};

// Undo and redo of parameter gestures: each outermost gesture on the message thread becomes one
// step with the exact values before and after.
class History : public juce::AudioProcessorListener
{
public:
    static constexpr size_t maxSteps = 100;

    explicit History (juce::AudioProcessor& processor);
    ~History() override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

    // Records one step unless before and after are identical.
    void push (Snapshot before, Snapshot after);
    void clear();
    void undo();
    void redo();

    // Message thread only: the lists change only there.
    const std::deque<Step>& undoList() const noexcept { return undoSteps; }
    const std::deque<Step>& redoList() const noexcept { return redoSteps; }

private:
    juce::AudioProcessor& processor;
    std::deque<Step> undoSteps; // oldest first
    std::deque<Step> redoSteps; // last is the next to redo
    Snapshot gestureStart;
    int nesting = 0;

    JUCE_DECLARE_NON_COPYABLE (History)
};
} // namespace tovra::jix

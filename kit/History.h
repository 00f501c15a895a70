#pragma once

#include "kit/Snapshot.h"

#include <atomic>
#include <cstdint>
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
// The lists belong to the message thread. A host may restore its state, and so clear them, on any
// thread: the clear is only counted there, and the message thread empties the lists on its next call,
// before anything else it does with them.
class History : public juce::AudioProcessorListener
{
public:
    static constexpr size_t maxSteps = 100;

    // The values before an edit made in one call on the message thread, and the clears seen then.
    struct Edit
    {
        Snapshot before;
        std::uint64_t clears = 0;
    };

    explicit History (juce::AudioProcessor& processor);
    ~History() override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

    // Message thread: records one step unless before and after are identical.
    void push (Snapshot before, Snapshot after);
    // Message thread: the present values, before an edit that push (Edit, ...) records.
    Edit startEdit();
    // Message thread: records the edit as one step, unless a clear came after its start: its
    // before would be the state the clear left behind (a host's restore), and undoing it would undo
    // the restore.
    void push (Edit edit, Snapshot after);
    // Any thread: takes effect before the message thread's next use of the lists.
    void clear();
    void undo();
    void redo();

    // Message thread only: the lists change only there.
    const std::deque<Step>& undoList() const;
    const std::deque<Step>& redoList() const;

private:
    // Empties the lists if a clear was asked for since the last look. Message thread only.
    void applyClears() const;

    juce::AudioProcessor& processor;
    std::atomic<std::uint64_t> clearsAsked { 0 };
    // Message thread only; mutable so that a look at the lists first applies a pending clear.
    mutable std::uint64_t clearsApplied = 0;
    mutable std::deque<Step> undoSteps; // oldest first
    mutable std::deque<Step> redoSteps; // last is the next to redo
    Edit gestureStart;
    int nesting = 0;

    JUCE_DECLARE_NON_COPYABLE (History)
};
} // namespace tovra::jix

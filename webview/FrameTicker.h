#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace tovra::editor::webview
{
// Calls back about every periodMs on the message thread, on the screen refreshes of the window the
// component is in while they come, on a timer of its own while they don't.
//
// JUCE 7 on Linux wakes the message thread at the screen's rate for as long as a window of its
// exists (its peer's refresh timer runs whether anything repaints or not; 100 times a second where
// the screen reports no rate, as under Xvfb). A timer of our own beside it is a second train of
// wake-ups, each a round between JUCE's timer thread and the message thread; riding on the
// refreshes costs nothing but the call.
class FrameTicker final : private juce::Timer
{
public:
    FrameTicker (juce::Component& component, int periodMs, std::function<void()> tick);
    ~FrameTicker() override;

    // One screen refresh of the component's window, at this time (ms, getMillisecondCounterHiRes).
    void refreshed (double nowMs);
    // The timer's turn, at this time.
    void timed (double nowMs);

    // Whether the calls ride on the window's refreshes now, rather than on the timer.
    bool onRefreshes() const noexcept { return riding; }
    // How often the ticker's own timer wakes the message thread, in ms.
    int ownWakeUpPeriod() const noexcept { return getTimerInterval(); }

private:
    void timerCallback() override;

    const double period;
    std::function<void()> tick;
    bool riding = false;
    double due = 0.0;
    double lastRefresh = -1.0;
    double frame = 10.0;
    juce::VBlankAttachment refreshes;

    JUCE_DECLARE_NON_COPYABLE (FrameTicker)
};
} // namespace tovra::editor::webview

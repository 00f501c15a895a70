#include "webview/FrameTicker.h"

namespace tovra::editor::webview
{
namespace
{
// Refreshes that stop for this long (the window gone, or never there) hand the calls back to the
// timer. Checked by a slow timer of its own while the refreshes carry the calls.
constexpr int refreshesLostMs = 500;

double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

FrameTicker::FrameTicker (juce::Component& component, int periodMs, std::function<void()> callback)
    : period ((double) periodMs),
      tick (std::move (callback)),
      due (now() + (double) periodMs),
      refreshes (&component, [this] { refreshed (now()); })
{
    startTimer (periodMs);
}

FrameTicker::~FrameTicker()
{
    stopTimer();
}

void FrameTicker::refreshed (double nowMs)
{
    if (lastRefresh >= 0.0)
        frame = juce::jlimit (1.0, 50.0, nowMs - lastRefresh);
    lastRefresh = nowMs;
    if (! riding)
    {
        riding = true;
        startTimer (refreshesLostMs);
    }
    // The call goes on the refresh nearest its time, so that the calls keep their period on
    // average whatever the screen's rate.
    if (nowMs + frame * 0.5 < due)
        return;
    due = nowMs - due > period ? nowMs + period : due + period;
    tick();
}

void FrameTicker::timerCallback()
{
    timed (now());
}

void FrameTicker::timed (double nowMs)
{
    if (riding)
    {
        if (nowMs - lastRefresh < refreshesLostMs)
            return;
        riding = false;
        lastRefresh = -1.0;
        startTimer ((int) period);
    }
    due = nowMs + period;
    tick();
}
} // namespace tovra::editor::webview

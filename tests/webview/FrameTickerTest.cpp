#include "webview/FrameTicker.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tovra::editor;

namespace
{
double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

// A component in no window: the ticker's own timer wakes at the period and calls each time.
TEST (FrameTicker, WithoutAWindowItsTimerCalls)
{
    juce::Component component;
    int calls = 0;
    webview::FrameTicker ticker (component, 33, [&] { ++calls; });
    EXPECT_FALSE (ticker.onRefreshes());
    EXPECT_EQ (ticker.ownWakeUpPeriod(), 33);
    const auto t = now();
    for (int i = 1; i <= 3; ++i)
        ticker.timed (t + 33.0 * i);
    EXPECT_EQ (calls, 3);
}

// Refreshes at the screen's rate carry the calls: one a period on average whatever the rate, each
// on the refresh nearest its time; the ticker's own timer then wakes only to see that they still
// come, and calls nothing.
TEST (FrameTicker, RefreshesCarryTheCallsAtTheirPeriod)
{
    // [screen rate in Hz, period in ms]
    for (const auto& [hz, period] : std::vector<std::pair<double, int>> { { 100.0, 33 }, { 60.0, 33 }, { 144.0, 33 }, { 100.0, 200 }, { 60.0, 200 }, { 30.0, 200 } })
    {
        SCOPED_TRACE (juce::String (hz) + " Hz, " + juce::String (period) + " ms");
        juce::Component component;
        std::vector<double> at;
        const double start = now();
        double t = start;
        webview::FrameTicker ticker (component, period, [&] { at.push_back (t); });
        const double frame = 1000.0 / hz;
        for (int i = 0; i < (int) (10.0 * hz); ++i, t += frame)
            ticker.refreshed (t);
        t -= frame;
        EXPECT_TRUE (ticker.onRefreshes());
        EXPECT_GE (ticker.ownWakeUpPeriod(), 500);
        EXPECT_NEAR ((double) at.size(), (t - start) / period, 1.0);
        for (size_t i = 1; i < at.size(); ++i)
        {
            const auto gap = at[i] - at[i - 1];
            EXPECT_GE (gap, std::max (frame, period - frame) - 1e-6) << "call " << i;
            EXPECT_LE (gap, period + frame + 1e-6) << "call " << i;
        }
        const auto calls = at.size();
        ticker.timed (t + 5.0);
        EXPECT_EQ (at.size(), calls) << "no call from the timer while refreshes come";
    }
}

// A pause in the refreshes shorter than the hand-back gives one call when they resume, not a
// burst of the calls missed.
TEST (FrameTicker, NoBurstAfterAPause)
{
    juce::Component component;
    int calls = 0;
    webview::FrameTicker ticker (component, 33, [&] { ++calls; });
    double t = now();
    for (int i = 0; i < 100; ++i, t += 10.0)
        ticker.refreshed (t);
    const int before = calls;
    ticker.refreshed (t + 300.0);
    EXPECT_EQ (calls, before + 1);
    ticker.refreshed (t + 310.0);
    EXPECT_EQ (calls, before + 1);
}

// Refreshes that stop (the window gone) hand the calls back to the timer at the period.
TEST (FrameTicker, RefreshesThatStopHandBackToTheTimer)
{
    juce::Component component;
    int calls = 0;
    webview::FrameTicker ticker (component, 33, [&] { ++calls; });
    const auto t = now();
    for (int i = 0; i < 10; ++i)
        ticker.refreshed (t + 10.0 * i);
    ASSERT_TRUE (ticker.onRefreshes());
    const int before = calls;
    ticker.timed (t + 90.0 + 400.0);
    EXPECT_TRUE (ticker.onRefreshes()) << "a short pause is no loss";
    EXPECT_EQ (calls, before);
    ticker.timed (t + 90.0 + 500.0);
    EXPECT_FALSE (ticker.onRefreshes());
    EXPECT_EQ (ticker.ownWakeUpPeriod(), 33);
    EXPECT_EQ (calls, before + 1);
    ticker.timed (t + 90.0 + 533.0);
    EXPECT_EQ (calls, before + 2);
}

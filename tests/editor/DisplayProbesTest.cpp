// JUCE's display code asks gsettings (and dconf, where there is one) for the scale and the theme when
// no XSETTINGS manager answers, as under Xvfb. display_probes_test.sh runs this in a mount namespace
// whose /usr/bin/gsettings and /usr/bin/dconf are a stand-in that never ends by itself and writes its
// process number to TOVRA42_PROBE_LOG; elsewhere it has nothing to look at.
#include "support/ChildWatch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <iostream>
#include <memory>

using namespace tovra;

// The displays are found and the theme read though no probe ends: each probe is given up after its
// wait, and each stand-in started is reaped, never left a zombie of the host's.
TEST (DisplayProbes, OneNotDoneInTimeIsReapedNotLeft)
{
    const char* logPath = std::getenv ("TOVRA42_PROBE_LOG");
    if (logPath == nullptr)
        GTEST_SKIP() << "run by display_probes_test.sh";
    const juce::File log (logPath);

    // JUCE asks for the scale only of a desktop whose window manager published its work area: what
    // one would, on the root window, before JUCE looks. Kept open: Xvfb starts afresh, the property
    // gone, once its last client has left.
    const std::unique_ptr<::Display, int (*) (::Display*)> own (::XOpenDisplay (nullptr), ::XCloseDisplay);
    ASSERT_NE (own, nullptr);
    const long area[] = { 0, 0, DisplayWidth (own.get(), 0), DisplayHeight (own.get(), 0) };
    ::XChangeProperty (own.get(), DefaultRootWindow (own.get()), ::XInternAtom (own.get(), "_NET_WORKAREA", False), XA_CARDINAL, 32,
                       PropModeReplace, reinterpret_cast<const unsigned char*> (area), 4);
    ::XSync (own.get(), False);

    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto displays = juce::Desktop::getInstance().getDisplays().displays.size();
    const auto dark = juce::Desktop::getInstance().isDarkModeActive();
    std::cout << displays << " displays found and the theme read (" << (dark ? "dark" : "light") << ") after "
              << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start) << " ms" << std::endl;

    juce::StringArray started;
    started.addLines (log.loadFileAsString());
    started.removeEmptyStrings();
    // One for the scale, one for the theme at least: without them this would check nothing.
    ASSERT_GE (started.size(), 2) << "the stand-in was not started: " << log.getFullPathName();
    for (const auto& pid : started)
    {
        SCOPED_TRACE (pid);
        EXPECT_TRUE (testsupport::runMessagesUntil ([&] { return ! testsupport::readProcess (pid.getIntValue()).has_value(); }));
        const auto left = testsupport::readProcess (pid.getIntValue());
        EXPECT_FALSE (left.has_value()) << "left " << (left ? std::string (1, left->state) : std::string());
    }
}

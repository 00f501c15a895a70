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
#include <vector>

#include <unistd.h>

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

    // This process starts nothing else: every child it has is a probe's stand-in, whether or not it
    // had written its number before it was told to end.
    const auto children = [] {
        std::vector<testsupport::ProcessEntry> found;
        for (const auto& process : testsupport::allProcesses())
            if (process.parent == (int) ::getpid())
                found.push_back (process);
        return found;
    };
    EXPECT_TRUE (testsupport::runMessagesUntil ([&] { return children().empty(); }));
    for (const auto& left : children())
        ADD_FAILURE() << "left: " << left.pid << " " << left.name << " (" << left.state << ")";

    juce::StringArray started;
    started.addLines (log.loadFileAsString());
    started.removeEmptyStrings();
    // One for the scale, one for the theme: each that got as far as writing its number (a shell's
    // first line, well within the 200 ms it is given) shows the probes ran at all.
    EXPECT_GE (started.size(), 1) << "the stand-in was not started: " << log.getFullPathName();
    std::cout << started.size() << " probes' stand-ins started" << std::endl;
}

// X's errors on JUCE's display connection while an editor's guard lives, and inside
// withXErrorsIgnored: dropped on that connection, never seen by the process's handler, which still
// sees every other error once. They need a display: ctest runs them under Xvfb (`x11_errors`).
#include <gtest/gtest.h>

// After GoogleTest: X's headers define names it uses (None).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/ChildWatch.h"
#include "webview/X11Window.h"

#include <X11/Xproto.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using namespace tovra;
using namespace tovra::editor;

using WireToError = Bool (*) (Display*, XErrorEvent*, xError*);
extern "C" WireToError XESetWireToError (Display*, int, WireToError);

namespace
{
// The process's handler, as a host's: what it saw, per connection.
std::atomic<Display*> juceConnection { nullptr };
std::atomic<int> onJuce { 0 }, onOther { 0 };

int countError (Display* display, XErrorEvent*)
{
    ++(display == juceConnection.load() ? onJuce : onOther);
    return 0;
}

// Another procedure on JUCE's connection for one error code, as an extension's: lets each through.
std::atomic<int> onWire { 0 };

Bool countOnWire (Display*, XErrorEvent*, xError*)
{
    ++onWire;
    return True;
}

class X11Errors : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "no display";
        // JUCE shut down and started again, as after a host lets go of the plug-in's last object: a
        // display connection of its own for each test.
        juce::DeletedAtShutdown::deleteAll();
        other = XOpenDisplay (nullptr);
        ASSERT_NE (other, nullptr);
        juceConnection = juce::XWindowSystem::getInstance()->getDisplay();
        ASSERT_NE (juceConnection.load(), nullptr);
        onJuce = onOther = onWire = 0;
        previous = XSetErrorHandler (countError);
        gone = XCreateSimpleWindow (other, DefaultRootWindow (other), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow (other, gone);
        XSync (other, False);
    }

    void TearDown() override
    {
        if (previous != nullptr)
            XSetErrorHandler (previous);
        if (other != nullptr)
            XCloseDisplay (other);
    }

    // A request naming a window that is gone, its answer awaited: a BadWindow on the connection.
    void failOn (Display* display)
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, gone, &attributes);
    }

    // Handles JUCE's messages up to one posted now.
    static void handleMessagesSoFar()
    {
        bool done = false;
        juce::MessageManager::callAsync ([&] { done = true; });
        ASSERT_TRUE (testsupport::runMessagesUntil ([&] { return done; }));
    }

    Display* other = nullptr;
    XErrorHandler previous = nullptr;
    Window gone = 0;
};
} // namespace

// While an editor lives, and up to the next message after it goes, JUCE's errors are the editor's,
// on whichever thread reads them and whatever handler goes over the host's meanwhile.
TEST_F (X11Errors, JucesAreKeptFromTheProcessWhileAGuardLives)
{
    {
        webview::XErrorGuard guard;
        failOn (juceConnection);
        failOn (other);
        EXPECT_EQ (onJuce, 0);
        EXPECT_EQ (onOther, 1);
        std::thread ([this] { failOn (juceConnection); }).join();
        EXPECT_EQ (onJuce, 0);
        // Another component's handler over the installed one, handing on to none.
        XSetErrorHandler (countError);
        failOn (juceConnection);
        failOn (other);
        EXPECT_EQ (onJuce, 0);
        EXPECT_EQ (onOther, 2);
    }
    failOn (juceConnection);
    EXPECT_EQ (onJuce, 0);
    handleMessagesSoFar();
    failOn (juceConnection);
    failOn (other);
    EXPECT_EQ (onJuce, 1);
    EXPECT_EQ (onOther, 3);
}

// Without an editor: the action's own errors on JUCE's connection, on its own thread, and no others.
TEST_F (X11Errors, WithErrorsIgnoredKeepsOnlyTheActionsOwn)
{
    webview::withXErrorsIgnored ([this] {
        failOn (juceConnection);
        failOn (other);
    });
    EXPECT_EQ (onJuce, 0);
    EXPECT_EQ (onOther, 1);
    webview::withXErrorsIgnored ([this] { std::thread ([this] { failOn (juceConnection); }).join(); });
    EXPECT_EQ (onJuce, 1);
    failOn (juceConnection);
    EXPECT_EQ (onJuce, 2);
}

// A procedure on JUCE's connection from before the editor's gets none of the editor's errors, and
// each other error on that connection once.
TEST_F (X11Errors, AProcedureOnTheConnectionBeforeGetsWhatItLetsThrough)
{
    XESetWireToError (juceConnection, BadWindow, countOnWire);
    {
        webview::XErrorGuard guard;
        failOn (juceConnection);
        EXPECT_EQ (onWire, 0);
        EXPECT_EQ (onJuce, 0);
    }
    handleMessagesSoFar();
    failOn (juceConnection);
    failOn (other);
    EXPECT_EQ (onWire, 1);
    EXPECT_EQ (onJuce, 1);
    EXPECT_EQ (onOther, 1);
}

// JUCE shut down and started again in the process: its new connection (at the old one's address,
// maybe) keeps the next editor's errors as the first kept the first editor's.
TEST_F (X11Errors, JuceStartedAgainKeepsTheNextEditorsToo)
{
    {
        webview::XErrorGuard guard;
        failOn (juceConnection);
    }
    handleMessagesSoFar();
    juce::DeletedAtShutdown::deleteAll();
    juceConnection = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (juceConnection.load(), nullptr);
    {
        webview::XErrorGuard guard;
        failOn (juceConnection);
        EXPECT_EQ (onJuce, 0);
    }
    handleMessagesSoFar();
    failOn (juceConnection);
    EXPECT_EQ (onJuce, 1);
}

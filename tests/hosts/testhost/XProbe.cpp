// Gives the test host an Xlib connection of its own and one process-wide X error handler. That
// handler counts errors on the test's connection, hands errors on JUCE's display to the handler
// JUCE had installed, and exits the process on any other connection. The message and focus helpers
// work on the test's own connection and sync, so any error they cause has been handled before they
// return. trapPush and trapPop keep a stack of replaced handlers to mirror nested traps. The
// neighbour functions load a separate library with dlopen and call its exported functions by name.
// open must succeed before any helper runs, and installEndingHandler must run after JUCE has
// opened its display.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "XProbe.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace xprobe
{
namespace
{
// Opened once by open and never closed here; endHost compares each error's display against it.
Display* own = nullptr;
int ownCount = 0;
// The host's toolkit, JUCE here, traps the errors of its own requests as GDK does.
Display* toolkit = nullptr;
// Whatever XSetErrorHandler returned when endHost went in, so JUCE's own handler still sees errors
// on JUCE's display.
XErrorHandler toolkitHandler = nullptr;
std::vector<XErrorHandler> trapped; // what each open trap went over

// The process has one Xlib error handler, so this routes each error by the display it came from.
// Errors on the test's connection return 0 after counting, and Xlib ignores that return value.
int endHost (Display* display, XErrorEvent* event)
{
    if (display == own)
    {
        ++ownCount;
        return 0;
    }
    if (display == toolkit && toolkitHandler != nullptr)
        return toolkitHandler (display, event);
    // stdout is flushed by hand because _exit skips stdio flushing and static destructors.
    std::printf ("FAIL: X error %d, request %d, on a connection not the test's: the host ends, as a DAW does\n",
                 (int) event->error_code, (int) event->request_code);
    std::fflush (stdout);
    ::_exit (1);
}

// Format 32 makes data.l hold five longs. With an empty event mask, XSendEvent delivers to the
// client that created the window, which is the receiver under test. The XSync makes any error
// arrive before return.
void sendClientMessage (unsigned long window, const char* type, const long (&data)[5])
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (own, type, False);
    event.xclient.format = 32;
    for (int i = 0; i < 5; ++i)
        event.xclient.data.l[i] = data[i];
    XSendEvent (own, window, False, NoEventMask, &event);
    XSync (own, False);
}
} // namespace

bool open()
{
    if (own == nullptr)
        own = XOpenDisplay (nullptr);
    return own != nullptr;
}

void installEndingHandler()
{
    toolkit = juce::XWindowSystem::getInstance()->getDisplay();
    toolkitHandler = XSetErrorHandler (endHost);
}

int ownErrors()
{
    return ownCount;
}

// The XSync after the destroy makes sure the server has processed the destroy before the ID is
// used.
unsigned long goneWindow()
{
    const auto window = XCreateSimpleWindow (own, DefaultRootWindow (own), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow (own, window);
    XSync (own, False);
    return window;
}

unsigned long parentOf (unsigned long window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // XQueryTree returns 0 when the request fails, for example on a destroyed window; the parent
    // stays 0 in that case.
    if (XQueryTree (own, window, &root, &parent, &children, &count) == 0)
        return 0;
    if (children != nullptr)
        XFree (children);
    // A top-level window's parent is the root, and that is reported as having none.
    return parent == root ? 0 : parent;
}

void focus (unsigned long window)
{
    XSetInputFocus (own, window, RevertToParent, CurrentTime);
    XSync (own, False);
}

void sendXEmbedFocusOut (unsigned long window)
{
    sendClientMessage (window, "_XEMBED", { CurrentTime, 5 /* XEMBED_FOCUS_OUT */, 0, 0, 0 });
}

void sendDragEnter (unsigned long window, unsigned long source)
{
    // Version 3 (JUCE's), and more than three types: the receiver asks the source for its type list.
    sendClientMessage (window, "XdndEnter", { (long) source, (3l << 24) | 1, 0, 0, 0 });
}

void failOwnRequest()
{
    XWindowAttributes attributes {};
    // XGetWindowAttributes waits for a reply, so the BadWindow error on the test's connection has
    // reached endHost and raised ownCount before this returns.
    XGetWindowAttributes (own, goneWindow(), &attributes);
}

void trapPush()
{
    // endHost goes in at each push, but the stack stores what was installed before it. Two pushes
    // therefore store endHost as the second entry.
    trapped.push_back (XSetErrorHandler (endHost));
}

void trapPop()
{
    // A pop with no open trap leaves the installed handler as it is.
    if (trapped.empty())
        return;
    XSetErrorHandler (trapped.back());
    trapped.pop_back();
}

namespace neighbour
{
namespace
{
void* library = nullptr;

template <typename Function>
Function* entry (const char* name)
{
    // Null when no library is loaded or the symbol is missing.
    return library != nullptr ? reinterpret_cast<Function*> (::dlsym (library, name)) : nullptr;
}
} // namespace

bool load()
{
    library = ::dlopen (TOVRA42_XNEIGHBOUR, RTLD_NOW | RTLD_LOCAL);
    // Only the install symbol is checked; the other entry points are looked up again at each call.
    return library != nullptr && entry<void()> ("xneighbour_install") != nullptr;
}

void install()
{
    entry<void()> ("xneighbour_install")();
}

void remove()
{
    entry<void()> ("xneighbour_remove")();
}

int seen()
{
    return entry<int()> ("xneighbour_seen")();
}

bool unload()
{
    ::dlclose (library);
    library = nullptr;
    // RTLD_NOLOAD returns a handle only if the library is still mapped, for example because
    // something else holds a reference. That probe adds a reference of its own, which is dropped
    // before reporting false.
    auto* still = ::dlopen (TOVRA42_XNEIGHBOUR, RTLD_NOW | RTLD_NOLOAD);
    if (still == nullptr)
        return true;
    ::dlclose (still);
    return false;
}
} // namespace neighbour
} // namespace xprobe

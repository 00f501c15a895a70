// What the embedded browser asks of X directly. Its window belongs to another process, which may
// die at any time: asking X about it then fails with BadWindow, and Xlib's default handler (in a
// host that installed none) ends the whole process. So X's errors are caught around what touches
// that window, and while an editor lives, around everything JUCE does on its own connection too.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "webview/X11Window.h"

#include <X11/Xproto.h>
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <iostream>
#include <utility>

namespace tovra::editor::webview
{
namespace
{
::Display* juceDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

bool tracing()
{
    static const bool on = juce::SystemStats::getEnvironmentVariable ("TOVRA42_WEBVIEW_TRACE", {}).isNotEmpty();
    return on;
}

// Xlib's error handler is one for the whole process, and any component may go over it or put back
// another at any time, unseen. JUCE 7 installs none in a plug-in, so an error on JUCE's connection
// (its focus walk meeting a window of the page that has just gone) reaches the host's, and GDK's
// ends the host. Ours is no such handler: each connection also turns its errors off the wire with a
// procedure per error code, which can drop one before the process's handler is asked
// (XESetWireToError). Ours sits on JUCE's connection alone, drops its errors while an editor lives
// and inside withXErrorsIgnored, and hands every other to the procedure it replaced (Xlib's own,
// which lets it through, or an extension's). Xlib calls it with the connection locked, on whichever
// thread reads the error.
using WireToError = Bool (*) (::Display*, XErrorEvent*, xError*);
using SetWireToError = WireToError (*) (::Display*, int, WireToError);

std::atomic<::Display*> ownDisplay { nullptr }; // JUCE's connection while an editor lives
thread_local ::Display* ignoring = nullptr;     // JUCE's connection inside withXErrorsIgnored, on its thread
std::atomic<int> swallowedErrors { 0 };
int guards = 0; // message thread only

// Per error code, the procedure ours replaced on JUCE's connection.
std::array<std::atomic<WireToError>, 256> replaced {};

Bool onWireError (::Display* display, XErrorEvent* event, xError* wire)
{
    if (display != nullptr && (display == ownDisplay.load() || display == ignoring))
    {
        const int count = ++swallowedErrors;
        if (tracing())
            std::cerr << "webview: X error on JUCE's connection ignored: error " << (int) event->error_code << ", request "
                      << (int) event->request_code << " (" << count << " so far)" << std::endl;
        return False;
    }
    const auto next = replaced[event->error_code].load();
    return next != nullptr ? next (display, event, wire) : True;
}

// JUCE opens libX11 itself, and its table of Xlib's functions lacks this one: it comes from that
// same library, which JUCE keeps loaded while its display lives. The plug-in links no X library.
SetWireToError findSetWireToError()
{
    Dl_info info {};
    const auto known = reinterpret_cast<void*> (juce::X11Symbols::getInstance()->xSync);
    if (::dladdr (known, &info) == 0 || info.dli_fname == nullptr)
        return nullptr;
    auto* library = ::dlopen (info.dli_fname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (library == nullptr)
        return nullptr;
    auto* found = reinterpret_cast<SetWireToError> (::dlsym (library, "XESetWireToError"));
    ::dlclose (library);
    return found;
}

// JUCE's display connection for one start of JUCE in the module. JUCE shuts down when the host lets
// go of the plug-in's last object, and may start again in the same process with a new connection
// (at the same address, maybe); made after JUCE's display, this is deleted at shutdown before the
// display is closed, and made again for the next one. Ours goes on the connection when this is made
// and stays there until the connection is closed: Xlib keeps it in the connection, which only JUCE's
// code in this module uses and closes, so nothing calls ours once the module is unloaded, and
// nothing needs taking off or the module kept loaded. Message thread only.
class Connection final : private juce::AsyncUpdater, private juce::DeletedAtShutdown
{
public:
    // Null without a display.
    static Connection* get()
    {
        if (instance == nullptr)
        {
            auto* windowSystem = juce::XWindowSystem::getInstance();
            if (auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr)
                instance = new Connection (display);
        }
        return instance;
    }

    static Connection* existing() { return instance; }

    // The last editor's own members go before JUCE is done with its window: the editor's base class
    // and the window's removal still ask X about it. So the errors on JUCE's connection stay ours
    // until one message later, or until JUCE shuts down if that comes first.
    void releaseLater() { triggerAsyncUpdate(); }
    void keep() { cancelPendingUpdate(); }

    ::Display* const display;

private:
    explicit Connection (::Display* d) : display (d) { hook(); }

    ~Connection() override
    {
        cancelPendingUpdate();
        if (ownDisplay.load() == display)
            forget();
        instance = nullptr;
    }

    void handleAsyncUpdate() override
    {
        if (guards == 0 && ownDisplay.load() == display)
            forget();
    }

    // The editor's errors end with the answers to its last requests.
    void forget()
    {
        juce::X11Symbols::getInstance()->xSync (display, False);
        ownDisplay = nullptr;
    }

    void hook()
    {
        const auto setWireToError = findSetWireToError();
        if (setWireToError == nullptr)
        {
            if (tracing())
                std::cerr << "webview: libX11 has no XESetWireToError: X errors on JUCE's connection reach the host" << std::endl;
            return;
        }
        // Other threads read errors with the connection locked: none reaches ours before it knows
        // what it replaced. Ours never hands on to itself, were it there already.
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        for (int code = 1; code < (int) replaced.size(); ++code)
            if (const auto previous = setWireToError (display, code, onWireError); previous != onWireError)
                replaced[(size_t) code] = previous;
    }

    static inline Connection* instance = nullptr;
};
} // namespace

void withXErrorsIgnored (const std::function<void()>& action)
{
    auto* display = juceDisplay();
    if (display == nullptr || Connection::get() == nullptr)
    {
        action();
        return;
    }
    // Ours, on JUCE's connection, drops this thread's errors there while the action runs. Errors of
    // requests made before are not the action's: they go where the others go.
    auto* x = juce::X11Symbols::getInstance();
    x->xSync (display, False);
    auto* const outer = std::exchange (ignoring, display);
    action();
    x->xSync (display, False);
    ignoring = outer;
}

bool isViewable (unsigned long window)
{
    auto* display = juceDisplay();
    if (display == nullptr || window == 0)
        return true;
    XWindowAttributes attributes {};
    Status got = 0;
    withXErrorsIgnored ([&] { got = juce::X11Symbols::getInstance()->xGetWindowAttributes (display, (::Window) window, &attributes); });
    return got != 0 && attributes.map_state == IsViewable;
}

void moveFocusOutOf (unsigned long window, unsigned long to)
{
    auto* display = juceDisplay();
    if (display == nullptr || window == 0 || to == 0)
        return;
    auto* x = juce::X11Symbols::getInstance();
    ::Window focused = 0;
    int revert = 0;
    x->xGetInputFocus (display, &focused, &revert);
    // Up from the focused window to the root; a desktop's trees are shallow, the bound is for a loop.
    for (int depth = 0; depth < 64 && focused != None && focused != PointerRoot; ++depth)
    {
        if (focused == (::Window) window)
        {
            x->xSetInputFocus (display, (::Window) to, RevertToParent, CurrentTime);
            return;
        }
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x->xQueryTree (display, focused, &root, &parent, &children, &count) == 0)
            return;
        if (children != nullptr)
            x->xFree (children);
        if (parent == root)
            return;
        focused = parent;
    }
}

XErrorGuard::XErrorGuard()
{
    if (guards++ > 0)
        return;
    if (auto* connection = Connection::get())
    {
        connection->keep(); // the last editor may have only just gone
        ownDisplay = connection->display;
    }
}

XErrorGuard::~XErrorGuard()
{
    if (--guards > 0)
        return;
    if (auto* connection = Connection::existing())
        connection->releaseLater();
}
} // namespace tovra::editor::webview

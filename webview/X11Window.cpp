// What the embedded browser asks of X directly. Its window belongs to another process, which may
// die at any time: asking X about it then fails with BadWindow, and Xlib's default handler (in a
// host that installed none) ends the whole process. So X's errors are caught around what touches
// that window, and while an editor lives, around everything JUCE does on its own connection too.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "webview/X11Window.h"

#include <dlfcn.h>

#include <atomic>
#include <iostream>

namespace tovra::editor::webview
{
namespace
{
int ignoreError (::Display*, XErrorEvent*)
{
    return 0;
}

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

// Xlib keeps one error handler for the whole process, called on whichever thread made the request.
// JUCE 7 installs none in a plug-in, so without ours an error on JUCE's connection (its focus walk
// meeting a window of the page that has just gone) reaches the host's, and GDK's ends the host.
std::atomic<::Display*> ownDisplay { nullptr }; // JUCE's connection while an editor lives
std::atomic<XErrorHandler> below { nullptr };   // the handler ours went over
std::atomic<XErrorHandler> above { nullptr };   // one that went over ours while ours stayed in the chain
std::atomic<int> swallowedErrors { 0 };
thread_local int forwarding = 0;
int guards = 0;       // message thread only
bool inChain = false; // ours may still be called: installed, or handed on to by a handler over it

int onXError (::Display* display, XErrorEvent* event)
{
    if (display != nullptr && display == ownDisplay.load())
    {
        const int count = ++swallowedErrors;
        if (tracing())
            std::cerr << "webview: X error on JUCE's connection ignored: error " << (int) event->error_code << ", request "
                      << (int) event->request_code << " (" << count << " so far)" << std::endl;
        return 0;
    }
    // A handler over ours that hands on to the one before it reaches ours again: that second time,
    // the handler ours went over takes the error.
    auto* next = forwarding == 0 && above.load() != nullptr ? above.load() : below.load();
    if (next == nullptr)
        return 0;
    ++forwarding;
    const int result = next (display, event);
    --forwarding;
    return result;
}

// Ours stays where Xlib or another handler can call it: the module must outlive the process's use of
// it, even if the host unloads the plug-in.
void keepModuleLoaded()
{
    static bool kept = false;
    if (kept)
        return;
    kept = true;
    Dl_info info {};
    if (::dladdr (reinterpret_cast<const void*> (&onXError), &info) != 0 && info.dli_fname != nullptr)
        ::dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
} // namespace

void withXErrorsIgnored (const std::function<void()>& action)
{
    auto* display = juceDisplay();
    if (display == nullptr)
    {
        action();
        return;
    }
    auto* x = juce::X11Symbols::getInstance();
    // Errors of requests made before are not ours to swallow: deliver them to the handler in place.
    x->xSync (display, False);
    const auto previous = x->xSetErrorHandler (ignoreError);
    action();
    x->xSync (display, False);
    x->xSetErrorHandler (previous);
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

namespace
{
// Puts back the handler ours went over, if ours is still the installed one.
void release()
{
    auto* display = ownDisplay.load();
    if (guards > 0 || display == nullptr)
        return;
    auto* x = juce::X11Symbols::getInstance();
    // The answers to requests made while the editor lived, errors among them, are still ours.
    x->xSync (display, False);
    ownDisplay = nullptr;
    const auto current = x->xSetErrorHandler (above.load() != nullptr ? above.load() : below.load());
    if (current != onXError)
    {
        // Another handler went over ours since: it stays, and so does ours, which it may hand on to.
        x->xSetErrorHandler (current);
        keepModuleLoaded();
        return;
    }
    if (above.load() != nullptr)
    {
        keepModuleLoaded(); // put back, and it may hand on to ours
        return;
    }
    inChain = false;
    below = nullptr;
}

// The last editor's own members go before JUCE is done with its window: the editor's base class and
// the window's removal still ask X about it. So the handler goes back one message later, or when JUCE
// shuts down (the module being unloaded) if that comes first.
class Release final : private juce::AsyncUpdater, private juce::DeletedAtShutdown
{
public:
    static Release& get()
    {
        static Release* instance = nullptr;
        if (instance == nullptr)
            instance = new Release (instance);
        return *instance;
    }

    void later() { triggerAsyncUpdate(); }
    void cancel() { cancelPendingUpdate(); }

private:
    explicit Release (Release*& slot) : self (slot) {}

    ~Release() override
    {
        cancelPendingUpdate();
        release();
        self = nullptr;
    }

    void handleAsyncUpdate() override { release(); }

    Release*& self;
};
} // namespace

XErrorGuard::XErrorGuard()
{
    if (guards++ > 0)
        return;
    if (ownDisplay.load() != nullptr)
    {
        Release::get().cancel(); // still installed: the last editor has only just gone
        return;
    }
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    Release::get(); // made after JUCE's display, so it goes before it at shutdown
    const auto current = juce::X11Symbols::getInstance()->xSetErrorHandler (onXError);
    if (current != onXError)
        (inChain ? above : below) = current;
    inChain = true;
    ownDisplay = display;
}

XErrorGuard::~XErrorGuard()
{
    if (--guards == 0 && ownDisplay.load() != nullptr)
        Release::get().later();
}
} // namespace tovra::editor::webview

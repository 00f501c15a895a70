// What the embedded browser asks of X directly. Its window belongs to another process, which may
// die at any time: asking X about it then fails with BadWindow, and Xlib's default handler (in a
// host that installed none) ends the whole process. So X's errors are caught around what touches
// that window, and while an editor lives, around everything JUCE does on its own connection too.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "webview/X11Window.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>
#include <thread>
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

// Xlib keeps one error handler for the whole process, called on whichever thread made the request.
// JUCE 7 installs none in a plug-in, so without ours an error on JUCE's connection (its focus walk
// meeting a window of the page that has just gone) reaches the host's, and GDK's ends the host.
//
// Another component may go over ours, keeping ours to hand on to, and later put ours back; nothing
// tells us either. A handler recorded as over ours could so be gone, its module unloaded, while ours
// still called it. So ours never takes itself out, and each of ours hands on only to the handler it
// went over, whose owner can't take it away without taking ours out with it. When an editor opens or
// goes and the installed handler is not one of ours (one went over ours, or one under ours left and
// took ours with it), a fresh one of ours goes over it; an earlier one stays as it was for whoever
// still holds it. The editor's errors are lost to the host only while one under ours is away and the
// editor lives: Xlib says nothing of it.
std::atomic<::Display*> ownDisplay { nullptr }; // JUCE's connection while an editor lives
thread_local ::Display* ignoring = nullptr;     // JUCE's connection inside withXErrorsIgnored, on its thread
std::atomic<int> swallowedErrors { 0 };
int guards = 0; // message thread only

constexpr size_t handlerCount = 16;                // each past the first: another component's handler came in between
std::atomic<XErrorHandler> below[handlerCount] {}; // what each of ours went over, set once
size_t used = 0;                                   // message thread only

int handle (std::atomic<XErrorHandler>& next, ::Display* display, XErrorEvent* event)
{
    if (display != nullptr && (display == ownDisplay.load() || display == ignoring))
    {
        const int count = ++swallowedErrors;
        if (tracing())
            std::cerr << "webview: X error on JUCE's connection ignored: error " << (int) event->error_code << ", request "
                      << (int) event->request_code << " (" << count << " so far)" << std::endl;
        return 0;
    }
    // Set on the message thread just after ours went in (Xlib names the one before only then); never null.
    XErrorHandler to = nullptr;
    while ((to = next.load()) == nullptr)
        std::this_thread::yield();
    return to (display, event);
}

template <size_t index>
int onXError (::Display* display, XErrorEvent* event)
{
    return handle (below[index], display, event);
}

template <size_t... index>
constexpr std::array<XErrorHandler, handlerCount> makeHandlers (std::index_sequence<index...>)
{
    return { &onXError<index>... };
}

constexpr auto handlers = makeHandlers (std::make_index_sequence<handlerCount>());

bool isOurs (XErrorHandler handler)
{
    return std::find (handlers.begin(), handlers.end(), handler) != handlers.end();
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
    if (::dladdr (reinterpret_cast<const void*> (handlers[0]), &info) != 0 && info.dli_fname != nullptr)
        ::dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// One of ours in Xlib's slot. Xlib only tells what was installed by installing another, so the next
// unused one of ours goes in, and comes out again if one of ours was there already.
void placeOurs()
{
    if (used == handlerCount)
        return; // ours is then reached only through what went over it
    auto* x = juce::X11Symbols::getInstance();
    const auto fresh = handlers[used];
    const auto current = x->xSetErrorHandler (fresh);
    below[used] = current;
    if (! isOurs (current))
    {
        ++used;
        keepModuleLoaded();
        return;
    }
    const auto meanwhile = x->xSetErrorHandler (current);
    if (meanwhile != fresh)
    {
        // Another thread's handler went over the fresh one in between: it keeps it.
        x->xSetErrorHandler (meanwhile);
        ++used;
    }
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
    // No other handler goes in for the action: one put back afterwards could have been taken away
    // meanwhile, and one in place would keep other threads' errors from the host. Ours, placed by the
    // editor's XErrorGuard, ignores this thread's errors on JUCE's connection.
    auto* x = juce::X11Symbols::getInstance();
    // Errors of requests made before are not the action's: they go where the others go.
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

namespace
{
// The editor's errors on JUCE's connection end with the answers to its last requests; ours stays.
void release()
{
    auto* display = ownDisplay.load();
    if (guards > 0 || display == nullptr)
        return;
    juce::X11Symbols::getInstance()->xSync (display, False);
    ownDisplay = nullptr;
}

// The last editor's own members go before JUCE is done with its window: the editor's base class and
// the window's removal still ask X about it. So the errors on JUCE's connection stay ours until one
// message later, or until JUCE shuts down (the module being unloaded) if that comes first.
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
        Release::get().cancel(); // the last editor has only just gone
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    Release::get(); // made after JUCE's display, so it goes before it at shutdown
    ownDisplay = display;
    placeOurs();
}

XErrorGuard::~XErrorGuard()
{
    if (--guards > 0 || ownDisplay.load() == nullptr)
        return;
    placeOurs(); // the editor's window goes next, asking X about windows that may be gone
    Release::get().later();
}
} // namespace tovra::editor::webview

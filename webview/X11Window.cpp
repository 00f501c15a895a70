// What the embedded browser asks of X directly. Its window belongs to another process, which may
// die at any time: asking X about it then fails with BadWindow, and Xlib's default handler (in a
// host that installed none) ends the whole process. So X's errors are caught around what touches
// that window.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "webview/X11Window.h"

namespace tovra::editor::webview
{
namespace
{
int ignoreError (::Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void withXErrorsIgnored (const std::function<void()>& action)
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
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
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr || window == 0)
        return true;
    XWindowAttributes attributes {};
    Status got = 0;
    withXErrorsIgnored ([&] { got = juce::X11Symbols::getInstance()->xGetWindowAttributes (display, (::Window) window, &attributes); });
    return got != 0 && attributes.map_state == IsViewable;
}
} // namespace tovra::editor::webview

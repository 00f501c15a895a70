// The standalone program's entry: JUCE's own standalone application, once there is a display to
// show its window on. Without one, JUCE's window code dereferences the display it could not open;
// the program says so in one line and ends instead.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

// Defined by JUCE's standalone wrapper: makes its StandaloneFilterApp.
juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
bool displayReachable()
{
    auto* x = juce::X11Symbols::getInstance();
    // Threads first, as JUCE asks of Xlib before its own first call.
    auto* display = x->loadAllSymbols() && x->xInitThreads() ? x->xOpenDisplay (nullptr) : nullptr;
    if (display == nullptr)
    {
        juce::X11Symbols::deleteInstance();
        return false;
    }
    // JUCE's window system takes over the loaded library and frees it at its shutdown.
    x->xCloseDisplay (display);
    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    if (! displayReachable())
    {
        std::fprintf (stderr, "tovra42: no X display to open (DISPLAY is unset or unreachable); the standalone program needs one\n");
        return 1;
    }
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}

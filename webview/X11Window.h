#pragma once

#include <functional>

namespace tovra::editor::webview
{
// Runs the action with X's errors on JUCE's connection ignored, up to its last request's answer;
// message thread only.
void withXErrorsIgnored (const std::function<void()>& action);

// Whether the X window and all its ancestors are mapped: false inside a minimised or hidden
// top-level window, which a component in a window embedded into a host's can't tell by itself.
bool isViewable (unsigned long window);

// When X's input focus is in the window or below it, it goes to `to`: JUCE asks X which window has
// the focus and then walks that window's parents, which fails once a window of another process that
// held the focus goes away between the two. Call with X's errors ignored.
void moveFocusOutOf (unsigned long window, unsigned long to);

// While one of these lives, and up to the next message after the last one goes (JUCE's teardown of the
// editor's window), X's errors on JUCE's own display connection are ours: counted, traced and
// dropped on that connection before the process's handler would see them (GDK's, like Xlib's
// default, ends the host). No handler of the process is touched, and errors on any other connection
// go where they went. Made and dropped on the message thread.
class XErrorGuard
{
public:
    XErrorGuard();
    ~XErrorGuard();
    XErrorGuard (const XErrorGuard&) = delete;
    XErrorGuard& operator= (const XErrorGuard&) = delete;
};
} // namespace tovra::editor::webview

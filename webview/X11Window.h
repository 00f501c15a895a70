#pragma once

#include <functional>

namespace tovra::editor::webview
{
// Runs the action with X's errors ignored, up to its last request's answer; message thread only.
void withXErrorsIgnored (const std::function<void()>& action);

// Whether the X window and all its ancestors are mapped: false inside a minimised or hidden
// top-level window, which a component in a window embedded into a host's can't tell by itself.
bool isViewable (unsigned long window);
} // namespace tovra::editor::webview

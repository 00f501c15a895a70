#pragma once

#include <functional>

namespace webview
{
// Runs the action with X's errors ignored, up to its last request's answer; message thread only.
void withXErrorsIgnored (const std::function<void()>& action);
} // namespace webview

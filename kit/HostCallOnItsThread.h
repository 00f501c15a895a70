#pragma once

namespace tovra::jix
{
// A host's own controller call on the thread that made the plug-in, for its length. Our patch of JUCE's
// VST3 wrapper opens one around such a call and tells the host there and then of every value the call
// moves, each within its beginEdit and endEdit: nothing of it is left to tell later.
class HostCallOnItsThread
{
public:
    HostCallOnItsThread() noexcept;
    ~HostCallOnItsThread();

    // Whether this thread is inside one.
    static bool inside() noexcept;

    HostCallOnItsThread (const HostCallOnItsThread&) = delete;
    HostCallOnItsThread& operator= (const HostCallOnItsThread&) = delete;
};
} // namespace tovra::jix

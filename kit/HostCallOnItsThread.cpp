#include "kit/HostCallOnItsThread.h"

namespace tovra::jix
{
namespace
{
// The thread's own: a host's call nests (its program change restoring a state, say).
thread_local int depth = 0;
} // namespace

HostCallOnItsThread::HostCallOnItsThread() noexcept
{
    ++depth;
}

HostCallOnItsThread::~HostCallOnItsThread()
{
    --depth;
}

bool HostCallOnItsThread::inside() noexcept
{
    return depth > 0;
}
} // namespace tovra::jix

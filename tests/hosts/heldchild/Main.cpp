// A child that is slow to end, for the reaper's tests: killed, it stays out of its parent's reach
// until its tracer lets go (a traced process's end is its tracer's to see first; its parent can
// reap it only once the tracer has detached). Both roles are this program, each started by the
// test, each given a socket to the test as descriptor 3:
//   tovra42_heldchild                  lets itself be traced, says 'r', then waits to be killed.
//   tovra42_heldchild --trace PID      traces PID, says 'r' (or 'f' when it may not), and lets go
//                                      when the socket brings a byte or closes.
//   tovra42_heldchild --until-closed   a child that ends when the test says, not when told to:
//                                      ignores SIGTERM, says 'r', ends once the socket closes.
//   tovra42_heldchild --detach [--ignore-term]
//                                      leaves its parent as the browser program does (by a fork:
//                                      no thread of its own yet) and ends at once; the copy lets itself be traced, says 'r' with
//                                      a pidfd of itself attached, and waits to be killed (or told
//                                      to end, unless --ignore-term).
#include "webview/program/SendDescriptor.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr int toTest = 3;

void say (char c)
{
    while (::write (toTest, &c, 1) < 0 && errno == EINTR)
    {
    }
}
// 'r' with a pidfd of this process in its ancillary data, as the browser program sends its own.
void sayWithPidfd()
{
    const int self = (int) ::syscall (SYS_pidfd_open, ::getpid(), 0);
    sendWithDescriptor (toTest, "r", self);
    if (self >= 0)
        ::close (self);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && std::strcmp (argv[1], "--trace") == 0)
    {
        const auto pid = (pid_t) std::atol (argv[2]);
        if (pid <= 0 || ::ptrace (PTRACE_SEIZE, pid, nullptr, nullptr) != 0)
        {
            say ('f');
            return 1;
        }
        say ('r');
        char c;
        while (::read (toTest, &c, 1) < 0 && errno == EINTR)
        {
        }
        // Ending detaches: the traced process's end, if it came, goes on to its parent.
        return 0;
    }

    if (argc == 2 && std::strcmp (argv[1], "--until-closed") == 0)
    {
        ::signal (SIGTERM, SIG_IGN);
        say ('r');
        char c;
        ssize_t n;
        while ((n = ::read (toTest, &c, 1)) > 0 || (n < 0 && errno == EINTR))
        {
        }
        return 0;
    }

    if (argc >= 2 && std::strcmp (argv[1], "--detach") == 0)
    {
        if (argc == 3 && std::strcmp (argv[2], "--ignore-term") == 0)
            ::signal (SIGTERM, SIG_IGN);
        const pid_t copy = ::fork();
        if (copy != 0)
            _exit (copy > 0 ? 0 : 1);
        ::prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        sayWithPidfd();
        ::close (toTest);
        for (;;)
            ::pause();
    }

    // Under Yama's restricted mode only an ancestor may trace a process that does not allow it.
    ::prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    say ('r');
    ::close (toTest);
    for (;;)
        ::pause();
}

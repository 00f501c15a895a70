#include "platform/ChildProcesses.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

extern char** environ;

namespace tovra::platform
{
namespace
{
// A child told to end is killed outright if it is still there after this.
constexpr juce::uint32 killAfterMs = 1000;
constexpr int reapIntervalMs = 100;
// As the module goes, the children just killed are waited for, all together, at most this long:
// past it the host's thread would be held by whatever holds them (a stopped debugger, a freezer).
constexpr juce::uint32 unloadWaitMs = 2000;
// How often that wait looks again at a child whose pidfd can't tell it more (ended but held, or
// one known by its number only).
constexpr int unloadLookMs = 10;

// Through syscall(): glibc 2.36's <sys/pidfd.h> declares its wrappers without C linkage, so C++ can't
// link to them. Either sets errno to ENOSYS on a kernel without pidfds.
int pidfdOpen (pid_t pid)
{
    return (int) ::syscall (SYS_pidfd_open, pid, 0);
}

int pidfdSendSignal (int pidfd, int number)
{
    return (int) ::syscall (SYS_pidfd_send_signal, pidfd, number, nullptr, 0);
}

// Whether the kernel has pidfds (5.3 on, waitid's P_PIDFD 5.4); without, children are signalled and
// waited for by their numbers.
bool havePidfds()
{
    static const bool have = [] {
        const int fd = pidfdOpen (::getpid());
        if (fd >= 0)
            ::close (fd);
        return fd >= 0 || errno != ENOSYS;
    }();
    return have;
}

class Reaper final : private juce::Timer, private juce::DeletedAtShutdown
{
public:
    static Reaper& get()
    {
        static Reaper* instance = nullptr;
        if (instance == nullptr)
            instance = new Reaper (instance);
        return *instance;
    }

    void add (const Spawned& spawned, bool tellToEnd)
    {
        Child c { spawned.pid, spawned.pidfd, juce::Time::getMillisecondCounter(), tellToEnd, false, false };
        if (tellToEnd)
            send (c, SIGTERM);
        children.push_back (c);
        reap();
        if (! children.empty() && ! isTimerRunning())
            startTimer (reapIntervalMs);
    }

private:
    struct Child
    {
        pid_t pid;
        int pidfd; // -1 where the kernel has none: then the number
        juce::uint32 since;
        bool toEnd;
        bool killed;
        bool held; // its pidfd has said it ended: not polled again (it stays so while a tracer holds it)
    };

    explicit Reaper (Reaper*& slot) : self (slot) {}

    ~Reaper() override
    {
        stopTimer();
        // Last chance before the module goes: a child we ended and leave behind is a zombie of the
        // host. Each is killed, then waited for: a killed process's end comes once the kernel has
        // torn it down, which for a large one on a loaded machine takes a while. But one held by a
        // stopped tracer or a frozen cgroup ends only when that lets go, and this is the host's
        // thread releasing the plug-in (or the standalone quitting): the wait is bounded, and what is
        // still there after it is left, said on stderr. An opener still running is the user's (a file
        // manager in the foreground of its script): swept once, never waited for.
        for (auto& c : children)
            c.killed = c.toEnd && send (c, SIGKILL);
        waitForKilled();
        for (auto& c : children)
        {
            if (c.killed)
                std::cerr << "tovra42: killed child " << c.pid << " still unreaped after " << unloadWaitMs / 1000 << " s, left behind" << std::endl;
            else
                reaped (c);
            forget (c);
        }
        self = nullptr;
    }

    // A signal through the pidfd reaches only the process it was taken for: should the host have
    // reaped it, the call fails, whatever now has that number.
    static bool send (const Child& c, int number)
    {
        if (c.pidfd >= 0)
            return pidfdSendSignal (c.pidfd, number) == 0;
        return havePidfds() ? false : ::kill (c.pid, number) == 0;
    }

    // Reaps `c` if it has ended. True once it is reaped, or not ours to reap any more (the host reaps
    // its children itself, and waiting on its pidfd then fails: the number may be the host's next
    // child's).
    static bool reaped (const Child& c)
    {
        if (c.pidfd < 0 && havePidfds())
            return true;
        siginfo_t info {};
        int r;
        while ((r = c.pidfd >= 0 ? ::waitid (P_PIDFD, (id_t) c.pidfd, &info, WEXITED | WNOHANG)
                                 : ::waitid (P_PID, (id_t) c.pid, &info, WEXITED | WNOHANG))
                   < 0
               && errno == EINTR)
        {
        }
        return r < 0 || info.si_pid != 0;
    }

    static void forget (Child& c)
    {
        if (c.pidfd >= 0)
            ::close (c.pidfd);
        c.pidfd = -1;
    }

    // Until every killed child is reaped (and gone from the list), or unloadWaitMs. A pidfd turns
    // readable as its process ends; one that stays readable while its process can't be reaped yet
    // is looked at again every unloadLookMs, as are those known by number only.
    void waitForKilled()
    {
        const auto start = juce::Time::getMillisecondCounter();
        std::vector<pollfd> ends;
        for (;;)
        {
            children.erase (std::remove_if (children.begin(), children.end(), [] (Child& c) {
                                if (! c.killed || ! reaped (c))
                                    return false;
                                forget (c);
                                return true;
                            }),
                            children.end());
            ends.clear();
            for (const auto& c : children)
                ends.push_back ({ c.killed && ! c.held ? c.pidfd : -1, POLLIN, 0 });
            const auto elapsed = juce::Time::getMillisecondCounter() - start;
            if (std::none_of (children.begin(), children.end(), [] (const Child& c) { return c.killed; }) || elapsed >= unloadWaitMs)
                return;
            const int timeout = (int) std::min<juce::uint32> (unloadLookMs, unloadWaitMs - elapsed);
            if (::poll (ends.data(), (nfds_t) ends.size(), timeout) > 0)
                for (size_t i = 0; i < ends.size(); ++i)
                    if (ends[i].revents != 0)
                        children[i].held = true;
        }
    }

    void reap()
    {
        for (auto it = children.begin(); it != children.end();)
        {
            if (reaped (*it))
            {
                forget (*it);
                it = children.erase (it);
                continue;
            }
            if (it->toEnd && ! it->killed && juce::Time::getMillisecondCounter() - it->since >= killAfterMs)
            {
                send (*it, SIGKILL);
                it->killed = true;
            }
            ++it;
        }
    }

    void timerCallback() override
    {
        reap();
        if (children.empty())
            stopTimer();
    }

    Reaper*& self;
    std::vector<Child> children;
};
} // namespace

void reapLater (Spawned child, bool tellToEnd)
{
    if (child.pid > 0)
        Reaper::get().add (child, tellToEnd);
    else if (child.pidfd >= 0)
        ::close (child.pidfd);
}

Spawned spawn (const std::string& program, const std::vector<std::string>& arguments, int passed, int output)
{
    std::vector<std::string> texts { program };
    texts.insert (texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& t : texts)
        argv.push_back (t.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawnattr_init (&attributes);
    // The passed descriptor and the output go to their places first: should either be 0, 1 or 2 here,
    // the /dev/null opens would otherwise replace it before it is copied. An output that is 3 here is
    // copied before the passed descriptor takes 3.
    if (output == 3)
        ::posix_spawn_file_actions_adddup2 (&actions, output, 1);
    if (passed >= 0)
        ::posix_spawn_file_actions_adddup2 (&actions, passed, 3);
    if (output >= 0 && output != 3)
        ::posix_spawn_file_actions_adddup2 (&actions, output, 1);
    ::posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output < 0)
        ::posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    // Whatever the host left without close-on-exec stays with the host.
    ::posix_spawn_file_actions_addclosefrom_np (&actions, passed >= 0 ? 4 : 3);

    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    for (int s : { SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM })
        sigaddset (&defaults, s);
    ::posix_spawnattr_setsigmask (&attributes, &none);
    ::posix_spawnattr_setsigdefault (&attributes, &defaults);
    ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    Spawned spawned;
    spawned.error = ::posix_spawnp (&spawned.pid, texts.front().c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy (&actions);
    ::posix_spawnattr_destroy (&attributes);
    if (spawned.error != 0)
    {
        spawned.pid = -1;
        return spawned;
    }
    // Taken at once, while the number is surely the child's: only the host's SIGCHLD handler could
    // reap it before this line (glibc 2.36 has no pidfd_spawn to close that window), and the kernel
    // would then have to hand the number out again, which it does only after going round all the
    // others. A child gone by then (ESRCH) was the host's to reap. One we can't hold (out of
    // descriptors) is killed now, while still surely ours, and left to the host: the start fails.
    spawned.pidfd = pidfdOpen (spawned.pid);
    if (spawned.pidfd < 0 && errno != ENOSYS && errno != ESRCH)
    {
        spawned.error = errno;
        ::kill (spawned.pid, SIGKILL);
        spawned.pid = -1;
    }
    return spawned;
}

Probed probe (const std::string& program, const std::vector<std::string>& arguments, int waitMs)
{
    int pipe[2];
    if (::pipe2 (pipe, O_CLOEXEC) != 0)
        return {};
    const auto child = spawn (program, arguments, -1, pipe[1]);
    ::close (pipe[1]);
    if (child.error != 0)
    {
        ::close (pipe[0]);
        return {};
    }

    // Until it has ended and closed its output, or the time is up. Its end is seen through its pidfd,
    // or by its number, looked at every few milliseconds, on a kernel without pidfds.
    constexpr int lookMs = 5;
    const auto start = juce::Time::getMillisecondCounter();
    Probed probed;
    bool closed = false;
    for (;;)
    {
        if (! probed.ended && child.pidfd < 0)
        {
            siginfo_t info {};
            probed.ended = ::waitid (P_PID, (id_t) child.pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
        }
        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);
        if ((probed.ended && closed) || elapsed >= waitMs)
            break;
        pollfd ends[2] = { { closed ? -1 : pipe[0], POLLIN, 0 }, { probed.ended ? -1 : child.pidfd, POLLIN, 0 } };
        const int timeout = child.pidfd >= 0 ? waitMs - elapsed : std::min (lookMs, waitMs - elapsed);
        if (::poll (ends, 2, timeout) <= 0)
            continue;
        if (ends[0].revents != 0)
        {
            char text[4096];
            const auto n = ::read (pipe[0], text, sizeof text);
            if (n > 0)
                probed.output.append (text, (size_t) n);
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                closed = true;
        }
        if (ends[1].revents != 0)
            probed.ended = true;
    }
    ::close (pipe[0]);

    if (! probed.ended)
    {
        probed.output.clear();
        // Left to the reaper, which only the message thread may call: a thread holding its lock has
        // it to itself meanwhile.
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->currentThreadHasLockedMessageManager())
            reapLater (child, true);
        else if (! juce::MessageManager::callAsync ([child] { reapLater (child, true); }))
            reapLater (child, true);
        return probed;
    }
    siginfo_t info {};
    int r;
    while ((r = child.pidfd >= 0 ? ::waitid (P_PIDFD, (id_t) child.pidfd, &info, WEXITED | WNOHANG)
                                 : ::waitid (P_PID, (id_t) child.pid, &info, WEXITED | WNOHANG))
               < 0
           && errno == EINTR)
    {
    }
    if (child.pidfd >= 0)
        ::close (child.pidfd);
    probed.status = r == 0 && info.si_pid != 0 && info.si_code == CLD_EXITED ? info.si_status : -1;
    return probed;
}

pid_t pidfdProcess (int fd)
{
    if (fd < 0)
        return -1;
    const auto path = "/proc/self/fdinfo/" + std::to_string (fd);
    const int info = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return -1;
    char text[512];
    ssize_t n;
    while ((n = ::read (info, text, sizeof text - 1)) < 0 && errno == EINTR)
    {
    }
    ::close (info);
    if (n <= 0)
        return -1;
    text[n] = 0;
    // "Pid:\t<number>", -1 once the process is reaped; no such line in any other file's fdinfo.
    const char* line = std::strstr (text, "\nPid:");
    if (line == nullptr)
        return -1;
    const long pid = std::strtol (line + 5, nullptr, 10);
    return pid > 0 ? (pid_t) pid : 0;
}

int startDetached (const juce::String& program, const juce::StringArray& arguments)
{
    std::vector<std::string> texts;
    for (const auto& a : arguments)
        texts.push_back (a.toStdString());
    const auto spawned = spawn (program.toStdString(), texts);
    if (spawned.error == 0)
        reapLater (spawned, false);
    return spawned.error;
}

juce::String openOnDesktop (const juce::String& target, const juce::String& what)
{
    const auto error = startDetached ("xdg-open", { target });
    if (error == 0)
        return {};
    if (error == ENOENT)
        return "Can't open " + what + ": xdg-open was not found.";
    return "Can't open " + what + ": xdg-open could not be started (" + juce::String (std::strerror (error)) + ").";
}
} // namespace tovra::platform

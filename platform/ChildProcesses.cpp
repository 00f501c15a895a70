#include "platform/ChildProcesses.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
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
// link to them.
int pidfdOpen (pid_t pid)
{
    return (int) ::syscall (SYS_pidfd_open, pid, 0);
}

int pidfdSendSignal (int pidfd, int number)
{
    return (int) ::syscall (SYS_pidfd_send_signal, pidfd, number, nullptr, 0);
}

// A small file of /proc, NUL-terminated; false when it can't be read.
bool readProcText (const std::string& path, char* text, size_t size)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t used = 0;
    for (ssize_t n; used < size - 1 && ((n = ::read (fd, text + used, size - 1 - used)) > 0 || (n < 0 && errno == EINTR));)
        used += n > 0 ? (size_t) n : 0;
    ::close (fd);
    text[used] = 0;
    return used > 0;
}

// The numbers on the line that starts with `name` in a /proc text.
std::vector<long> numbersOnLine (const char* text, const char* name)
{
    std::vector<long> numbers;
    const char* next = std::strstr (text, name);
    if (next == nullptr)
        return numbers;
    next += std::strlen (name);
    const char* end = std::strchr (next, '\n');
    if (end == nullptr)
        end = next + std::strlen (next);
    while (next < end)
    {
        char* after = nullptr;
        const long n = std::strtol (next, &after, 10);
        if (after == next || after > end)
            break;
        numbers.push_back (n);
        next = after;
    }
    return numbers;
}

// What our descriptor `fd` is a pidfd of: the process's number in our own pid namespace, 0 once it
// is reaped, -1 for a closed number or a file that is no pidfd. Empty when /proc can't tell (not
// mounted here). /proc may belong to an outer namespace (the host in a sandbox of its own): the
// NSpid lines number the process, and us, from there down, so ours is at our own depth.
std::optional<pid_t> pidfdInfo (int fd)
{
    if (fd < 0 || ::fcntl (fd, F_GETFD) < 0)
        return -1;
    char info[1024];
    if (! readProcText ("/proc/self/fdinfo/" + std::to_string (fd), info, sizeof info))
        return std::nullopt;
    // "Pid:\t<number>", -1 once the process is reaped; no such line in any other file's fdinfo.
    const auto pid = numbersOnLine (info, "\nPid:");
    if (pid.empty())
        return -1;
    if (pid.front() < 0)
        return 0;
    char status[4096];
    const auto nested = numbersOnLine (info, "\nNSpid:");
    const auto ours = readProcText ("/proc/self/status", status, sizeof status) ? numbersOnLine (status, "\nNSpid:") : std::vector<long> {};
    if (ours.size() <= 1 || nested.empty())
        return pid.front() > 0 ? (pid_t) pid.front() : -1;
    return nested.size() >= ours.size() && nested[ours.size() - 1] > 0 ? (pid_t) nested[ours.size() - 1] : -1;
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

    void add (const Spawned& spawned, bool tellToEnd, bool starter = false)
    {
        Child c;
        c.pid = spawned.pid;
        c.pidfd = spawned.pidfd;
        c.since = juce::Time::getMillisecondCounter();
        c.toEnd = tellToEnd;
        // The file it is now, to know it by later: pidfs gives each process's pidfds an inode of
        // their own, so another process's pidfd on this number can't pass for it even once both have
        // been reaped.
        struct stat file = {};
        if (c.pidfd >= 0)
        {
            const auto holds = pidfdInfo (c.pidfd);
            if ((holds && *holds != c.pid && *holds != 0) || ::fstat (c.pidfd, &file) != 0)
            {
                lose (c);
                return;
            }
            c.device = file.st_dev;
            c.inode = file.st_ino;
        }
        c.starter = starter;
        if (tellToEnd)
            send (c, SIGTERM);
        children.push_back (c);
        reap();
        if (! children.empty() && ! isTimerRunning())
            startTimer (reapIntervalMs);
    }

private:
    // One known by its number alone (no pidfd could be taken for it) is signalled and waited for by
    // it: should the host reap it first, that number may be the host's next child's. Where the
    // pidfd's own calls are refused (a kernel before waitid's P_PIDFD, a sandbox listing the calls
    // it allows), the number is used while the pidfd says it is still that child's, unreaped.
    struct Child
    {
        pid_t pid = -1;
        int pidfd = -1;
        dev_t device = 0;
        ino_t inode = 0;
        juce::uint32 since = 0;
        bool toEnd = false;
        bool killed = false;
        bool held = false; // its pidfd has said it ended: not polled again (it stays so while a tracer holds it)
        bool signalByNumber = false;
        bool waitByNumber = false;
        bool starter = false; // ends by itself at once: killed as the module goes should it not have
        bool lost = false;    // its pidfd's number no longer holds it: forgotten, that number the host's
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
            c.killed = (c.toEnd || c.starter) && send (c, SIGKILL);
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

    static PidfdHolds whatPidfdHolds (const Child& c) { return pidfdHolds (c.pidfd, c.pid, c.device, c.inode); }

    // Forgotten: neither its pidfd's number nor its own is used again, nor closed.
    static void lose (Child& c)
    {
        std::cerr << "tovra42: descriptor " << c.pidfd << " no longer holds child " << c.pid << " (closed or reused by the host), child forgotten" << std::endl;
        c.pidfd = -1;
        c.lost = true;
    }

    // False when `c` is lost (then forgotten, said on stderr), or its pidfd says it has been reaped.
    static bool unreaped (Child& c)
    {
        if (c.lost)
            return false;
        if (c.pidfd < 0)
            return true;
        const auto holds = whatPidfdHolds (c);
        if (holds == PidfdHolds::other)
            lose (c);
        return holds == PidfdHolds::process || holds == PidfdHolds::unknown;
    }

    // A signal through the pidfd reaches only the process it was taken for: should the host have
    // reaped it, the call fails, whatever now has that number.
    static bool send (Child& c, int number)
    {
        if (! unreaped (c))
            return false;
        if (c.pidfd >= 0 && ! c.signalByNumber)
        {
            if (pidfdSendSignal (c.pidfd, number) == 0)
                return true;
            if (errno == ESRCH)
                return false;
            c.signalByNumber = true;
        }
        return ::kill (c.pid, number) == 0;
    }

    // Reaps `c` if it has ended. True once it is reaped, or not ours to reap any more (the host
    // reaps its children itself, and its pidfd says so, or waiting on it says it is no child of
    // ours: the number may be the host's next child's), or lost.
    static bool reaped (Child& c)
    {
        if (! unreaped (c))
            return true;
        siginfo_t info {};
        int r;
        if (c.pidfd >= 0 && ! c.waitByNumber)
        {
            while ((r = ::waitid (P_PIDFD, (id_t) c.pidfd, &info, WEXITED | WNOHANG)) < 0 && errno == EINTR)
            {
            }
            if (r == 0 || errno == ECHILD)
                return r < 0 || info.si_pid != 0;
            c.waitByNumber = true;
        }
        while ((r = ::waitid (P_PID, (id_t) c.pid, &info, WEXITED | WNOHANG)) < 0 && errno == EINTR)
        {
        }
        return r == 0 ? info.si_pid != 0 : errno == ECHILD;
    }

    // Closes its pidfd, unless that number holds something else now.
    static void forget (Child& c)
    {
        if (c.pidfd < 0)
            return;
        if (whatPidfdHolds (c) == PidfdHolds::other)
            lose (c);
        else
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

void reapStarter (Spawned child)
{
    if (child.pid > 0)
        Reaper::get().add (child, false, true);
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
    // others. A child gone by then (ESRCH) was the host's to reap: nothing of it is ours. One we
    // can't hold by a pidfd for any other reason (a kernel without them, a sandbox that refuses the
    // call, out of descriptors) runs all the same, kept by its number.
    spawned.pidfd = pidfdOpen (spawned.pid);
    if (spawned.pidfd < 0 && errno == ESRCH)
        spawned.pid = -1;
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
    int r = -1;
    bool byNumber = child.pidfd < 0;
    while (! byNumber && (r = ::waitid (P_PIDFD, (id_t) child.pidfd, &info, WEXITED | WNOHANG)) < 0 && errno == EINTR)
    {
    }
    // P_PIDFD refused (a kernel before it, a sandbox): by number, while the pidfd says it is still ours.
    if (! byNumber && r < 0 && errno != ECHILD && pidfdProcess (child.pidfd) == child.pid)
        byNumber = true;
    while (byNumber && (r = ::waitid (P_PID, (id_t) child.pid, &info, WEXITED | WNOHANG)) < 0 && errno == EINTR)
    {
    }
    if (child.pidfd >= 0)
        ::close (child.pidfd);
    probed.status = r == 0 && info.si_pid != 0 && info.si_code == CLD_EXITED ? info.si_status : -1;
    return probed;
}

PidfdHolds pidfdHolds (int fd, pid_t pid, dev_t device, ino_t inode)
{
    struct stat file = {};
    if (::fstat (fd, &file) != 0 || file.st_dev != device || file.st_ino != inode)
        return PidfdHolds::other;
    const auto holds = pidfdInfo (fd);
    if (! holds)
        return PidfdHolds::unknown;
    if (*holds == pid)
        return PidfdHolds::process;
    return *holds == 0 ? PidfdHolds::reaped : PidfdHolds::other;
}

pid_t pidfdProcess (int fd)
{
    const auto pid = pidfdInfo (fd);
    return pid ? *pid : -1;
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
} // namespace tovra::platform

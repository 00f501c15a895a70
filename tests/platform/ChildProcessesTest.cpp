#include "platform/ChildProcesses.h"
#include "support/ChildWatch.h"
#include "support/ScopedEnv.h"
#include "support/StandInPrograms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tovra;

namespace
{
using testsupport::BinFolder;

// A program that writes its arguments, each followed by a NUL, to `record` once it has them all.
juce::File recorder (const BinFolder& bin, const juce::String& name, const juce::File& record)
{
    const auto partial = record.getFullPathName() + ".part";
    return bin.program (name, "printf '%s\\0' \"$@\" > '" + partial + "' && /bin/mv '" + partial + "' '" + record.getFullPathName() + "'");
}

juce::StringArray recorded (const juce::File& record)
{
    juce::MemoryBlock bytes;
    record.loadFileAsData (bytes);
    juce::StringArray arguments;
    const auto* text = static_cast<const char*> (bytes.getData());
    for (size_t start = 0, i = 0; i < bytes.getSize(); ++i)
        if (text[i] == 0)
        {
            arguments.add (juce::String::fromUTF8 (text + start, (int) (i - start)));
            start = i + 1;
        }
    return arguments;
}

// One byte from a socket, or 0 when it closed.
char readByte (int fd)
{
    char c = 0;
    ssize_t n;
    while ((n = ::read (fd, &c, 1)) < 0 && errno == EINTR)
    {
    }
    return n == 1 ? c : 0;
}

void waitFor (pid_t pid)
{
    int status;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }
}

// A child of ours that, killed, can't be reaped until its tracer (another child) lets go: what a
// crash reporter or a debugger stopped over it makes of a browser program. `ptraceRefused` when the
// machine lets no process trace another. The child is watched through a pidfd of the test's own,
// whoever has taken it.
struct HeldChild
{
    HeldChild()
    {
        int childLink[2], link[2];
        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, childLink) != 0 || ::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0)
            return;
        child = tovra::platform::spawn (TOVRA42_HELD_CHILD, {}, childLink[1]);
        ::close (childLink[1]);
        const bool childReady = child.error == 0 && child.pidfd >= 0 && readByte (childLink[0]) == 'r';
        ::close (childLink[0]);
        if (childReady)
            tracer = tovra::platform::spawn (TOVRA42_HELD_CHILD, { "--trace", std::to_string (child.pid) }, link[1]);
        ::close (link[1]);
        tracerLink = link[0];
        ready = tracer.error == 0 && tracer.pid > 0 && readByte (tracerLink) == 'r';
        ptraceRefused = ! ready && tracer.pid > 0;
    }

    // The child killed if it is not already, the tracer going on and letting go, both reaped here
    // unless the reaper took the child.
    ~HeldChild()
    {
        if (child.pidfd >= 0)
            ::syscall (SYS_pidfd_send_signal, child.pidfd, SIGKILL, nullptr, 0);
        if (tracer.pid > 0)
            ::kill (tracer.pid, SIGCONT);
        letGo();
        siginfo_t info {};
        if (child.pidfd >= 0)
            while (::waitid (P_PIDFD, (id_t) child.pidfd, &info, WEXITED) < 0 && errno == EINTR)
            {
            }
        if (tracer.pid > 0)
            waitFor (tracer.pid);
        for (const int fd : { tracerLink, child.pidfd, tracer.pidfd })
            if (fd >= 0)
                ::close (fd);
    }

    // For the reaper to end, with a pidfd of its own to take over.
    tovra::platform::Spawned handOver() const
    {
        auto handed = child;
        handed.pidfd = ::fcntl (child.pidfd, F_DUPFD_CLOEXEC, 0);
        return handed;
    }

    void letGo() const { ::send (tracerLink, "g", 1, MSG_NOSIGNAL); }

    // Whether the child has ended (killed): its pidfd turns readable then, reaped or not.
    bool ended() const
    {
        pollfd end { child.pidfd, POLLIN, 0 };
        return ::poll (&end, 1, 0) == 1;
    }

    // Whether the child's end has been taken by someone: no longer ours to wait for.
    bool reaped() const
    {
        siginfo_t info {};
        return ::waitid (P_PIDFD, (id_t) child.pidfd, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
    }

    tovra::platform::Spawned child, tracer;
    int tracerLink = -1;
    bool ready = false, ptraceRefused = false;
};
// The module goes (JUCE's shutdown deletes the reaper), watched: should that take past `ceiling`,
// `rescue` lets go of what holds it, so that a test fails instead of hanging. True when it had to.
bool moduleGoesWithin (std::chrono::seconds ceiling, const std::function<void()>& rescue)
{
    std::mutex m;
    std::condition_variable returned;
    bool over = false, rescued = false;
    std::thread watchdog ([&] {
        std::unique_lock<std::mutex> lock (m);
        if (! returned.wait_for (lock, ceiling, [&] { return over; }))
        {
            rescued = true;
            rescue();
        }
    });
    juce::DeletedAtShutdown::deleteAll();
    {
        std::lock_guard<std::mutex> lock (m);
        over = true;
    }
    returned.notify_all();
    watchdog.join();
    return rescued;
}
} // namespace

// Whatever a path or name holds, the program gets it as one argument, unchanged, and nothing is
// left behind once it has ended.
TEST (ChildProcesses, ArgumentsArriveWholeAndTheProgramIsReaped)
{
    const BinFolder bin;
    const auto record = bin.folder.getChildFile ("arguments");
    ASSERT_TRUE (recorder (bin, "stand-in", record).existsAsFile());
    testsupport::ScopedEnv path ("PATH", bin.folder.getFullPathName());

    const juce::StringArray cases[] = {
        { "/tmp/a folder/with \"double\" and 'single' quotes" },
        { "$HOME $(touch made-by-a-shell) `touch made-by-a-shell` ${IFS}x" },
        { "  leading and trailing  ", "a; b && c | d > e", "" },
        { "-n", "line\nbreak", juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9 \\ \\\\")) },
    };
    for (const auto& arguments : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString ("|"));
        record.deleteFile();
        ASSERT_EQ (tovra::platform::startDetached ("stand-in", arguments), 0);
        ASSERT_TRUE (testsupport::runMessagesUntil ([&] { return record.existsAsFile(); }));
        EXPECT_EQ (recorded (record), arguments);
    }
    EXPECT_FALSE (bin.folder.getChildFile ("made-by-a-shell").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("made-by-a-shell").exists());

    // Ended and reaped: not even a zombie is left.
    EXPECT_TRUE (testsupport::runMessagesUntil ([] { return testsupport::childrenOfThisProcess ("stand-in").all == 0; }));
    EXPECT_EQ (testsupport::childrenOfThisProcess ("stand-in").zombies, 0);
}

TEST (ChildProcesses, AProgramThatCantBeStartedSaysWhy)
{
    const BinFolder bin;
    const auto notExecutable = bin.folder.getChildFile ("not-executable");
    ASSERT_TRUE (notExecutable.replaceWithText ("#!/bin/sh\nexit 0\n"));
    testsupport::ScopedEnv path ("PATH", bin.folder.getFullPathName());

    const struct
    {
        juce::String program;
        int error;
    } cases[] = {
        { "missing", ENOENT },
        { "not-executable", EACCES },
        { bin.folder.getChildFile ("missing").getFullPathName(), ENOENT },
        { notExecutable.getFullPathName(), EACCES },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.program);
        EXPECT_EQ (tovra::platform::startDetached (c.program, { "x" }), c.error);
    }
    // A child whose exec failed still has this program's name: none may be left.
    EXPECT_EQ (testsupport::childrenOfThisProcess ("tovra42_tests").all, 0);
}

// The descriptor passed on arrives as 3 whatever its number here, 0, 1 and 2 included (a host
// started with its standard streams closed hands out those numbers first), and the program's own
// 0-2 are /dev/null all the same.
TEST (ChildProcesses, APassedDescriptorArrivesAsThreeWhateverItsNumber)
{
    for (const int number : { 0, 1, 2, 3, 9 })
    {
        SCOPED_TRACE (number);
        // The pipe's ends well above the numbers under test, whichever were free.
        int ends[2];
        ASSERT_EQ (::pipe2 (ends, O_CLOEXEC), 0);
        for (auto& end : ends)
        {
            const int high = ::fcntl (end, F_DUPFD_CLOEXEC, 20);
            ::close (end);
            end = high;
        }
        ASSERT_GE (std::min (ends[0], ends[1]), 20);

        // The write end put at `number` only while the program starts; what was there comes back.
        const int saved = ::fcntl (number, F_DUPFD_CLOEXEC, 10);
        ASSERT_GE (::dup3 (ends[1], number, O_CLOEXEC), 0);
        const auto spawned = tovra::platform::spawn ("/bin/sh", { "-c", R"sh(printf '%s\n' "$(readlink /proc/$$/fd/0)" "$(readlink /proc/$$/fd/1)" "$(readlink /proc/$$/fd/2)" >&3)sh" }, number);
        if (saved >= 0)
        {
            ::dup3 (saved, number, O_CLOEXEC);
            ::close (saved);
        }
        else
            ::close (number);
        ::close (ends[1]);
        ASSERT_EQ (spawned.error, 0);

        std::string heard;
        char buffer[256];
        for (ssize_t n; (n = ::read (ends[0], buffer, sizeof (buffer))) > 0;)
            heard.append (buffer, (size_t) n);
        ::close (ends[0]);
        int status = 0;
        ASSERT_EQ (::waitpid (spawned.pid, &status, 0), spawned.pid);
        ::close (spawned.pidfd);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
        EXPECT_EQ (heard, "/dev/null\n/dev/null\n/dev/null\n");
    }
}

// A settings query that ends in time is read whole, whatever it prints (more than a pipe holds
// among it), with its exit status, and is reaped as the probe returns: no zombie, nothing to wait for.
TEST (ChildProcesses, AProbeThatEndsInTimeIsReadWholeAndReaped)
{
    const BinFolder bin;
    const struct
    {
        const char* script;
        int status;
        std::string output;
    } cases[] = {
        { "printf 'uint32 2\\n'", 0, "uint32 2\n" },
        { "printf \"'Adwaita'\"; exit 3", 3, "'Adwaita'" },
        { "head -c 200000 /dev/zero", 0, std::string (200000, '\0') },
        { "exit 0", 0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.script);
        const auto program = bin.program ("settings", c.script);
        ASSERT_TRUE (program.existsAsFile());
        // A ceiling no loaded machine reaches: what is checked here is what is read, not how soon.
        const auto probed = tovra::platform::probe (program.getFullPathName().toStdString(), { "get", "x" }, 60000);
        EXPECT_TRUE (probed.ended);
        EXPECT_EQ (probed.status, c.status);
        EXPECT_EQ (probed.output, c.output);
        EXPECT_EQ (testsupport::childrenOfThisProcess ("settings").all, 0);
    }
}

// A settings query still running when its wait is up (a loaded machine, a session bus slow to
// answer) is given up at once, told to end and reaped from the message thread's timer, also when it
// ignores the request to end or was started off the message thread: the host's thread is not held
// for it, and no zombie is left. Each never ends by itself: the probe's return is its wait's bound.
TEST (ChildProcesses, AProbeNotDoneInTimeIsEndedAndReaped)
{
    const BinFolder bin;
    // Its own name, so that its processes are told from any other sleep.
    const auto sleeper = bin.folder.getChildFile ("slow-settings");
    ASSERT_TRUE (juce::File ("/bin/sleep").copyFileTo (sleeper) && sleeper.setExecutePermission (true));
    const struct
    {
        const char* what;
        const char* script;
        bool fromAnotherThread;
    } cases[] = {
        { "printed a part, then waits", "printf 'uint32'; exec '%s' 1000", false },
        { "ignores SIGTERM", "trap '' TERM; exec '%s' 1000", false },
        { "started off the message thread", "exec '%s' 1000", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto program = bin.program ("settings", juce::String::formatted (c.script, sleeper.getFullPathName().toRawUTF8()));
        ASSERT_TRUE (program.existsAsFile());
        tovra::platform::Probed probed;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto run = [&] { probed = tovra::platform::probe (program.getFullPathName().toStdString(), {}, 200); };
        if (c.fromAnotherThread)
            std::thread (run).join();
        else
            run();
        std::cout << "probe given up after " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start) << " ms" << std::endl;
        EXPECT_FALSE (probed.ended);
        EXPECT_EQ (probed.output, "");
        EXPECT_TRUE (testsupport::runMessagesUntil ([] { return testsupport::childrenOfThisProcess ("slow-settings").all == 0; }));
        EXPECT_EQ (testsupport::childrenOfThisProcess ("slow-settings").zombies, 0);
    }
}

// A killed child's end may be slow to come (a large process torn down on a loaded machine): one
// whose end comes while the module goes is reaped before it has gone, never left a zombie of the
// host. The tracer here lets go only once the child has been killed, which is the reaper's unload.
TEST (ChildProcesses, AKilledChildWhoseEndComesAsTheModuleGoesIsReaped)
{
    HeldChild held;
    if (held.ptraceRefused)
        GTEST_SKIP() << "no process may be traced here (ptrace refused), so none can be made slow to end";
    ASSERT_TRUE (held.ready);

    tovra::platform::reapLater (held.handOver(), true);
    std::atomic<bool> over { false };
    std::thread letGo ([&] {
        while (! over && ! held.ended())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        held.letGo();
    });

    // What JUCE does as the plug-in's module is unloaded (its own such objects, the timer thread
    // among them, are made again when next needed).
    juce::DeletedAtShutdown::deleteAll();
    const bool reaped = held.reaped();
    over = true;
    letGo.join();
    EXPECT_TRUE (reaped) << "the ended child is left to the host, a zombie once its end comes";
}

// A child whose end is held by something that never lets go while we wait (its tracer stopped, as a
// debugger at a breakpoint) does not hold the host's thread releasing the plug-in: the module goes
// without it, the child killed and left behind. Should the reaper wait on, the tracer is let go
// after a generous ceiling and the test fails instead of hanging.
TEST (ChildProcesses, AKilledChildHeldFromItsEndDoesNotHoldTheModuleAsItGoes)
{
    constexpr auto ceiling = std::chrono::seconds (60);
    HeldChild held;
    if (held.ptraceRefused)
        GTEST_SKIP() << "no process may be traced here (ptrace refused), so none can be held from its end";
    ASSERT_TRUE (held.ready);
    ASSERT_EQ (::kill (held.tracer.pid, SIGSTOP), 0);

    tovra::platform::reapLater (held.handOver(), true);
    const bool rescued = moduleGoesWithin (ceiling, [&] {
        ::kill (held.tracer.pid, SIGCONT);
        held.letGo();
    });
    EXPECT_FALSE (rescued) << "the module waited for a child held from its end until it was let go";
    EXPECT_TRUE (rescued || held.ended()) << "the child was left behind without being killed";
}

// A host that reaps its children itself (a SIGCHLD handler calling waitpid (-1, ...)) may reap ours,
// and the kernel may give that number to the host's next process. The reaper never touches that
// process: neither signals it, while it runs, nor reaps it, once it has ended. The number is handed
// out again on purpose in a pid namespace of the test's own, so this program runs again in there as
// its first process; the cases report back, one line each, on descriptor 3.
namespace
{
constexpr const char* insideNamespace = "TOVRA42_PID_NAMESPACE_CASES";

struct ReuseCase
{
    const char* name;
    bool handedBeforeReaped; // reapLater before the host reaps it, or after
    bool hostsProcessEnds;   // the host's process on that number ends at once, or runs on
};
constexpr ReuseCase reuseCases[] = {
    { "handed over, reaped by the host, the number runs a process", true, false },
    { "handed over, reaped by the host, the number's process ended", true, true },
    { "reaped by the host, the number runs a process, handed over", false, false },
    { "reaped by the host, the number's process ended, handed over", false, true },
};

// A process of the host's own with the number `pid`, made the way a checkpoint restorer does: it
// ends at once, or when a byte comes on `wake`. Raw system calls only in the copy: the copy of a
// threaded program.
pid_t startOnNumber (pid_t pid, bool endAtOnce, int wake)
{
    ::clone_args args {};
    args.exit_signal = SIGCHLD;
    args.set_tid = (std::uint64_t) (std::uintptr_t) &pid;
    args.set_tid_size = 1;
    const long made = ::syscall (SYS_clone3, &args, sizeof args);
    if (made == 0)
    {
        char c;
        if (! endAtOnce)
            ::syscall (SYS_read, wake, &c, 1);
        ::syscall (SYS_exit_group, 0);
    }
    return (pid_t) made;
}

// What became of the host's process once the reaper has had its every chance at it.
std::string fateOfHostsProcess (pid_t pid, int wake)
{
    int status = 0;
    auto r = ::waitpid (pid, &status, WNOHANG);
    if (r == 0)
    {
        ::send (wake, "w", 1, MSG_NOSIGNAL);
        r = ::waitpid (pid, &status, 0);
    }
    if (r != pid)
        return "reaped by someone else";
    if (WIFSIGNALED (status))
        return "killed by signal " + std::to_string (WTERMSIG (status));
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? "kept" : "ended strangely";
}

std::string runReuseCase (const ReuseCase& c)
{
    int link[2], wake[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0 || ::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wake) != 0)
        return "no sockets";
    const auto ours = tovra::platform::spawn (TOVRA42_HELD_CHILD, { "--until-closed" }, link[1]);
    ::close (link[1]);
    if (ours.error != 0 || readByte (link[0]) != 'r')
        return "our child did not start";
    if (c.handedBeforeReaped)
        tovra::platform::reapLater (ours, true);
    // The host's SIGCHLD handler, in short: ours ends and the host reaps it.
    ::close (link[0]);
    int status;
    if (::waitpid (ours.pid, &status, 0) != ours.pid)
        return "the host could not reap our child";

    const auto hosts = startOnNumber (ours.pid, c.hostsProcessEnds, wake[1]);
    if (hosts < 0)
        return std::string ("skip: the number can't be handed out again here (clone3 with set_tid: ") + std::strerror (errno) + ")";
    siginfo_t info {};
    if (c.hostsProcessEnds)
        ::waitid (P_PID, (id_t) hosts, &info, WEXITED | WNOWAIT);
    if (! c.handedBeforeReaped)
        tovra::platform::reapLater (ours, true);

    // Past the reaper's second before SIGKILL, its timer's every chance, then the module goes.
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    testsupport::runMessagesUntil ([&] { return juce::Time::getMillisecondCounter() >= until; });
    juce::DeletedAtShutdown::deleteAll();
    const auto fate = fateOfHostsProcess (hosts, wake[0]);
    ::close (wake[0]);
    ::close (wake[1]);
    return fate;
}

// /proc here is the outer namespace's, which numbers our child otherwise: pidfdProcess numbers it
// as we do.
std::string pidfdProcessInHere()
{
    int link[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0)
        return "no sockets";
    const auto child = tovra::platform::spawn (TOVRA42_HELD_CHILD, { "--until-closed" }, link[1]);
    ::close (link[1]);
    const bool started = child.error == 0 && child.pidfd >= 0 && readByte (link[0]) == 'r';
    const auto named = tovra::platform::pidfdProcess (child.pidfd);
    ::close (link[0]);
    if (child.pid > 0)
        waitFor (child.pid);
    if (child.pidfd >= 0)
        ::close (child.pidfd);
    if (! started)
        return "our child did not start";
    return named == child.pid ? "our child's number in here" : "named " + std::to_string (named) + " for our child " + std::to_string (child.pid);
}

// This program again, as the first process of a new pid namespace (and user namespace, where only
// that gives the right), its descriptor 3 the write end of `verdicts`. The reason when none could be
// made.
std::string startInNamespace (const int verdicts, pid_t& started)
{
    char exe[4096];
    const auto length = ::readlink ("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0)
        return "no /proc/self/exe";
    exe[length] = 0;
    const auto filter = std::string ("--gtest_filter=") + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "."
                        + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::vector<char*> argv { exe, const_cast<char*> (filter.c_str()), nullptr };
    const auto marker = std::string (insideNamespace) + "=1";
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e)
        envp.push_back (*e);
    envp.push_back (const_cast<char*> (marker.c_str()));
    envp.push_back (nullptr);
    const auto uidMap = "0 " + std::to_string (::geteuid()) + " 1";
    const auto gidMap = "0 " + std::to_string (::getegid()) + " 1";
    // Ours as its root: its first process keeps its capabilities through the exec.
    const struct
    {
        const char* file;
        std::string text;
    } maps[] = { { "/proc/self/setgroups", "deny" }, { "/proc/self/uid_map", uidMap }, { "/proc/self/gid_map", gidMap } };

    std::string refused;
    for (const unsigned long flags : { (unsigned long) CLONE_NEWPID, (unsigned long) (CLONE_NEWUSER | CLONE_NEWPID) })
    {
        // Raw system calls only in the copy, up to the exec.
        const long pid = ::syscall (SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
        if (pid == 0)
        {
            if ((flags & CLONE_NEWUSER) != 0)
                for (const auto& map : maps)
                {
                    const long fd = ::syscall (SYS_openat, AT_FDCWD, map.file, O_WRONLY);
                    if (fd < 0 || ::syscall (SYS_write, fd, map.text.data(), map.text.size()) < 0)
                        ::syscall (SYS_exit_group, 126);
                    ::syscall (SYS_close, fd);
                }
            ::syscall (SYS_dup3, verdicts, 3, 0);
            ::syscall (SYS_execve, exe, argv.data(), envp.data());
            ::syscall (SYS_exit_group, 127);
        }
        if (pid > 0)
        {
            started = (pid_t) pid;
            return {};
        }
        refused += (refused.empty() ? "" : "; ") + std::string ((flags & CLONE_NEWUSER) != 0 ? "user and pid namespace: " : "pid namespace: ") + std::strerror (errno);
    }
    return refused;
}
} // namespace

TEST (ChildProcesses, ANumberTheHostReapedIsNeverSignalledNorWaitedForAgain)
{
    if (std::getenv (insideNamespace) != nullptr)
    {
        std::string verdicts;
        for (const auto& c : reuseCases)
            verdicts += runReuseCase (c) + "\n";
        verdicts += pidfdProcessInHere() + "\n";
        const bool told = ::write (3, verdicts.data(), verdicts.size()) == (ssize_t) verdicts.size();
        ::close (3);
        EXPECT_TRUE (told);
        return;
    }

    int pipeEnds[2];
    ASSERT_EQ (::pipe2 (pipeEnds, O_CLOEXEC), 0);
    // Not 3 already: a dup onto itself would keep its close-on-exec flag.
    const int writeEnd = ::fcntl (pipeEnds[1], F_DUPFD_CLOEXEC, 10);
    ::close (pipeEnds[1]);
    pid_t inside = -1;
    const auto refused = startInNamespace (writeEnd, inside);
    ::close (writeEnd);
    if (inside < 0)
    {
        ::close (pipeEnds[0]);
        GTEST_SKIP() << "no pid namespace may be made here (" << refused << "), so no number can be handed out again on purpose";
    }

    // Its end, within a generous ceiling; its processes go with it.
    int status = 0;
    const auto ceiling = juce::Time::getMillisecondCounter() + 120000;
    pid_t r;
    while ((r = ::waitpid (inside, &status, WNOHANG)) == 0 && juce::Time::getMillisecondCounter() < ceiling)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    if (r == 0)
    {
        ::kill (inside, SIGKILL);
        waitFor (inside);
    }
    std::string heard;
    char buffer[4096];
    for (ssize_t n; (n = ::read (pipeEnds[0], buffer, sizeof buffer)) > 0;)
        heard.append (buffer, (size_t) n);
    ::close (pipeEnds[0]);
    const bool ranThrough = r == inside && WIFEXITED (status) && WEXITSTATUS (status) == 0;
    ASSERT_TRUE (ranThrough) << "the run in the namespace failed or hung (status " << status << "): " << heard;

    std::vector<std::string> verdicts;
    for (size_t start = 0, end; (end = heard.find ('\n', start)) != std::string::npos; start = end + 1)
        verdicts.push_back (heard.substr (start, end - start));
    ASSERT_EQ (verdicts.size(), std::size (reuseCases) + 1) << heard;
    EXPECT_EQ (verdicts.back(), "our child's number in here") << "pidfdProcess in a pid namespace of its own, /proc the outer one's";
    for (size_t i = 0; i < std::size (reuseCases); ++i)
    {
        SCOPED_TRACE (reuseCases[i].name);
        const auto& verdict = verdicts[i];
        if (verdict.rfind ("skip: ", 0) == 0)
            GTEST_SKIP() << verdict.substr (6);
        EXPECT_EQ (verdict, "kept") << "the host's process on our child's old number";
    }
}

namespace
{
// A child that ends when the test says, not when told to: it ignores SIGTERM and ends once `link`
// (the test's end, returned) closes. -1 when it did not start.
int startUntilClosed (tovra::platform::Spawned& child)
{
    int link[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0)
        return -1;
    child = tovra::platform::spawn (TOVRA42_HELD_CHILD, { "--until-closed" }, link[1]);
    ::close (link[1]);
    if (child.error != 0 || readByte (link[0]) != 'r')
    {
        ::close (link[0]);
        return -1;
    }
    return link[0];
}

// How a child of the test's own ended, waited for here: "exited 0", "killed by signal N", or
// "reaped by someone else".
std::string endOf (pid_t pid)
{
    int status = 0;
    pid_t r;
    while ((r = ::waitpid (pid, &status, 0)) < 0 && errno == EINTR)
    {
    }
    if (r != pid)
        return "reaped by someone else";
    if (WIFSIGNALED (status))
        return "killed by signal " + std::to_string (WTERMSIG (status));
    return "exited " + std::to_string (WEXITSTATUS (status));
}

bool sameFile (int a, const struct stat& b)
{
    struct stat file = {};
    return ::fstat (a, &file) == 0 && file.st_dev == b.st_dev && file.st_ino == b.st_ino;
}
} // namespace

// A pidfd names its process, zombie included, until that is reaped; no other file names one.
TEST (ChildProcesses, APidfdNamesItsProcessUntilItIsReaped)
{
    tovra::platform::Spawned child;
    const int link = startUntilClosed (child);
    ASSERT_GE (link, 0);
    ASSERT_GE (child.pidfd, 0);
    EXPECT_EQ (tovra::platform::pidfdProcess (child.pidfd), child.pid) << "running";

    ::close (link);
    pollfd end { child.pidfd, POLLIN, 0 };
    ASSERT_EQ (::poll (&end, 1, 60000), 1);
    EXPECT_EQ (tovra::platform::pidfdProcess (child.pidfd), child.pid) << "ended, not yet reaped";
    EXPECT_EQ (endOf (child.pid), "exited 0");
    EXPECT_EQ (tovra::platform::pidfdProcess (child.pidfd), 0) << "reaped";
    ::close (child.pidfd);

    const int self = (int) ::syscall (SYS_pidfd_open, ::getpid(), 0);
    ASSERT_GE (self, 0);
    EXPECT_EQ (tovra::platform::pidfdProcess (self), ::getpid());
    ::close (self);

    int ends[2];
    ASSERT_EQ (::pipe2 (ends, O_CLOEXEC), 0);
    const int file = ::open ("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    const int closed = ::fcntl (ends[0], F_DUPFD_CLOEXEC, 0);
    ::close (closed);
    const struct
    {
        const char* name;
        int fd;
    } others[] = { { "a plain file", file }, { "a pipe", ends[0] }, { "a closed number", closed }, { "no number", -1 } };
    for (const auto& other : others)
        EXPECT_EQ (tovra::platform::pidfdProcess (other.fd), -1) << other.name;
    for (const int fd : { ends[0], ends[1], file })
        ::close (fd);
}

// A host that closes the reaper's pidfd (its fault) hands the number out again. What it holds
// then is the host's: the reaper neither signals through it, nor waits on it, nor closes it, and
// leaves the child it held alone, with a line on stderr.
TEST (ChildProcesses, APidfdNumberTheHostReusedIsNeitherUsedNorClosed)
{
    enum class HostsFile
    {
        plainFile,
        runningChildsPidfd,
        reapedChildsPidfd,
    };
    struct Case
    {
        Case (const char* n, HostsFile f) : name (n), file (f) {}
        const char* name;
        HostsFile file;
        tovra::platform::Spawned ours, hostsChild;
        int ourLink = -1, hostsLink = -1, number = -1;
        struct stat hostsFile = {};
    } cases[] = {
        { "a plain file", HostsFile::plainFile },
        { "a pidfd of the host's running child", HostsFile::runningChildsPidfd },
        { "a pidfd of the host's child, ended and reaped", HostsFile::reapedChildsPidfd },
    };

    testing::internal::CaptureStderr();
    std::vector<const Case*> skipped;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.ourLink = startUntilClosed (c.ours);
        ASSERT_GE (c.ourLink, 0);
        ASSERT_GE (c.ours.pidfd, 0);
        int hosts = -1;
        if (c.file == HostsFile::plainFile)
            hosts = ::open ("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        else
        {
            c.hostsLink = startUntilClosed (c.hostsChild);
            ASSERT_GE (c.hostsLink, 0);
            hosts = c.hostsChild.pidfd;
            if (c.file == HostsFile::reapedChildsPidfd)
            {
                ::close (std::exchange (c.hostsLink, -1));
                EXPECT_EQ (endOf (c.hostsChild.pid), "exited 0");
                // Before pidfs every pidfd is the one anonymous inode: a reaped process's can't be
                // told from another's.
                struct stat a = {}, b = {};
                if (::fstat (hosts, &a) == 0 && ::fstat (c.ours.pidfd, &b) == 0 && a.st_ino == b.st_ino)
                    skipped.push_back (&c);
            }
        }
        ASSERT_GE (hosts, 0);
        ASSERT_EQ (::fstat (hosts, &c.hostsFile), 0);
        c.number = c.ours.pidfd;
        tovra::platform::reapLater (c.ours, true);
        ASSERT_EQ (::dup3 (hosts, c.number, O_CLOEXEC), c.number);
        ::close (hosts);
    }

    // Past the reaper's second before SIGKILL, its timer's every chance, then the module goes.
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    testsupport::runMessagesUntil ([&] { return juce::Time::getMillisecondCounter() >= until; });
    juce::DeletedAtShutdown::deleteAll();
    const auto said = testing::internal::GetCapturedStderr();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (std::find (skipped.begin(), skipped.end(), &c) != skipped.end())
        {
            std::cout << "not checked here (pidfds without inodes of their own): " << c.name << std::endl;
            ::close (c.ourLink);
            endOf (c.ours.pid);
            if (sameFile (c.number, c.hostsFile))
                ::close (c.number);
            continue;
        }
        EXPECT_TRUE (sameFile (c.number, c.hostsFile)) << "the host's file was closed";
        EXPECT_NE (said.find ("tovra42: descriptor " + std::to_string (c.number) + " "), std::string::npos) << said;
        if (c.hostsLink >= 0)
        {
            ::close (c.hostsLink);
            EXPECT_EQ (endOf (c.hostsChild.pid), "exited 0") << "the host's child";
        }
        // Forgotten, ours is not signalled by its number either: it ends when the test lets it.
        ::close (c.ourLink);
        EXPECT_EQ (endOf (c.ours.pid), "exited 0") << "our child";
        ::close (c.number);
    }
}

// Where the host runs in a sandbox that lists the calls it allows, or on a kernel older than some
// of them, the reaper's pidfd calls are refused: each refusal in turn, made by a seccomp filter of
// the test's own. The filter can't be removed, so this program runs again under it, once per
// refusal, the cases reporting back one line each on descriptor 3.
namespace
{
constexpr const char* underFilter = "TOVRA42_REFUSED_CALL";

struct Refusal
{
    const char* name;
    long call;
    int error;
    bool pidfdWaitsOnly; // waitid refused for P_PIDFD only, as a kernel before 5.4 does
};
constexpr Refusal refusals[] = {
    { "pidfd_open refused (EPERM)", SYS_pidfd_open, EPERM, false },
    { "pidfd_open missing (ENOSYS)", SYS_pidfd_open, ENOSYS, false },
    { "pidfd_send_signal refused (EPERM)", SYS_pidfd_send_signal, EPERM, false },
    { "waitid on a pidfd refused (EINVAL)", SYS_waitid, EINVAL, true },
};

// Empty once the filter is on every thread of this process, else why not.
std::string refuse (const Refusal& r)
{
#if defined(__x86_64__)
    constexpr std::uint32_t thisArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t thisArchitecture = AUDIT_ARCH_AARCH64;
#else
    return "no seccomp filter written for this architecture";
#endif
    std::vector<sock_filter> program {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, arch)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, thisArchitecture, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, (std::uint32_t) r.call, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    if (r.pidfdWaitsOnly)
    {
        // The first argument's low half: the id type.
        program.push_back (BPF_STMT (BPF_LD | BPF_W | BPF_ABS, offsetof (seccomp_data, args)));
        program.push_back (BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, (std::uint32_t) P_PIDFD, 1, 0));
        program.push_back (BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    }
    program.push_back (BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((std::uint32_t) r.error & SECCOMP_RET_DATA)));
    const sock_fprog filter { (unsigned short) program.size(), program.data() };
    if (::prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return std::string ("no_new_privs: ") + std::strerror (errno);
    if (::syscall (SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) != 0)
        return std::string ("seccomp: ") + std::strerror (errno);
    return {};
}

// Whether the call is refused now, as the filter says, made as the reaper makes it.
bool isRefused (const Refusal& r)
{
    errno = 0;
    if (r.call == SYS_pidfd_open)
        return ::syscall (SYS_pidfd_open, ::getpid(), 0) < 0 && errno == r.error;
    const int self = (int) ::syscall (SYS_pidfd_open, ::getpid(), 0);
    siginfo_t info {};
    const bool refused = r.call == SYS_pidfd_send_signal ? ::syscall (SYS_pidfd_send_signal, self, 0, nullptr, 0) < 0 && errno == r.error
                                                         : ::waitid (P_PIDFD, (id_t) self, &info, WEXITED | WNOHANG) < 0 && errno == r.error;
    ::close (self);
    return refused;
}

// What became of a child the reaper was given: "reaped" once nothing of it is left, a zombie
// included, within a generous ceiling.
std::string fateOf (pid_t pid)
{
    const auto gone = [pid] { return ! testsupport::readProcess (pid).has_value(); };
    if (testsupport::runMessagesUntil (gone, 30000))
        return "reaped";
    const auto left = testsupport::readProcess (pid);
    return left && left->state == 'Z' ? "left a zombie" : "still running";
}

// The cases under the filter, one verdict line each.
std::string runRefusedCases()
{
    std::string verdicts;
    const auto say = [&] (const std::string& what, const tovra::platform::Spawned& child, const std::string& fate) {
        verdicts += what + ": " + (child.error != 0 ? std::string ("not started: ") + std::strerror (child.error) : fate) + "\n";
    };

    // Told to end, it ends; told to end and not ending, it is killed; left to run, it ends by
    // itself: each reaped.
    tovra::platform::Spawned toldToEnd;
    {
        int link[2];
        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) == 0)
        {
            toldToEnd = tovra::platform::spawn (TOVRA42_HELD_CHILD, {}, link[1]);
            ::close (link[1]);
            if (toldToEnd.error == 0 && readByte (link[0]) == 'r')
                tovra::platform::reapLater (toldToEnd, true);
            ::close (link[0]);
        }
    }
    tovra::platform::Spawned ignoring, leftToRun, atUnload;
    const int ignoringLink = startUntilClosed (ignoring);
    if (ignoringLink >= 0)
        tovra::platform::reapLater (ignoring, true);
    const int leftLink = startUntilClosed (leftToRun);
    if (leftLink >= 0)
    {
        tovra::platform::reapLater (leftToRun, false);
        ::close (leftLink);
    }
    say ("told to end", toldToEnd, fateOf (toldToEnd.pid));
    say ("told to end, not ending", ignoring, fateOf (ignoring.pid));
    say ("left to run, ending", leftToRun, fateOf (leftToRun.pid));

    // Still there as the module goes: killed and reaped before it has gone.
    const int atUnloadLink = startUntilClosed (atUnload);
    if (atUnloadLink >= 0)
        tovra::platform::reapLater (atUnload, true);
    juce::DeletedAtShutdown::deleteAll();
    say ("still there as the module goes", atUnload, testsupport::readProcess (atUnload.pid) ? "left behind" : "reaped");

    for (const int fd : { ignoringLink, atUnloadLink })
        if (fd >= 0)
            ::close (fd);
    return verdicts;
}
} // namespace

TEST (ChildProcesses, ChildrenAreSignalledAndReapedWherePidfdCallsAreRefused)
{
    if (const char* index = std::getenv (underFilter))
    {
        const auto& refusal = refusals[std::strtoul (index, nullptr, 10) % std::size (refusals)];
        const auto refused = refuse (refusal);
        const auto verdicts = ! refused.empty()       ? "skip: " + refused + "\n"
                              : ! isRefused (refusal) ? std::string ("the filter let the call through\n")
                                                      : runRefusedCases();
        const bool told = ::write (3, verdicts.data(), verdicts.size()) == (ssize_t) verdicts.size();
        ::close (3);
        EXPECT_TRUE (told);
        return;
    }

    char exe[4096];
    const auto length = ::readlink ("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT (length, 0);
    exe[length] = 0;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto filter = std::string ("--gtest_filter=") + test->test_suite_name() + "." + test->name();

    // All the runs at once, each with its pipe.
    struct Run
    {
        pid_t pid = -1;
        int verdicts = -1;
        std::string heard;
    };
    std::vector<Run> runs (std::size (refusals));
    for (size_t i = 0; i < runs.size(); ++i)
    {
        int ends[2];
        ASSERT_EQ (::pipe2 (ends, O_CLOEXEC), 0);
        const auto marker = std::string (underFilter) + "=" + std::to_string (i);
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e)
            envp.push_back (*e);
        envp.push_back (const_cast<char*> (marker.c_str()));
        envp.push_back (nullptr);
        std::vector<char*> argv { exe, const_cast<char*> (filter.c_str()), nullptr };
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init (&actions);
        ::posix_spawn_file_actions_adddup2 (&actions, ends[1], 3);
        ::posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        const int error = ::posix_spawn (&runs[i].pid, exe, &actions, nullptr, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy (&actions);
        ::close (ends[1]);
        runs[i].verdicts = ends[0];
        ASSERT_EQ (error, 0) << std::strerror (error);
    }

    // Each run's lines until it closes its pipe, within a generous ceiling; a run still going then
    // is killed.
    const auto ceiling = juce::Time::getMillisecondCounter() + 120000;
    for (;;)
    {
        std::vector<pollfd> open;
        for (const auto& run : runs)
            if (run.verdicts >= 0)
                open.push_back ({ run.verdicts, POLLIN, 0 });
        const auto now = juce::Time::getMillisecondCounter();
        if (open.empty() || now >= ceiling || ::poll (open.data(), (nfds_t) open.size(), (int) (ceiling - now)) <= 0)
            break;
        for (auto& run : runs)
        {
            const auto it = std::find_if (open.begin(), open.end(), [&] (const pollfd& p) { return p.fd == run.verdicts; });
            if (it == open.end() || it->revents == 0)
                continue;
            char buffer[1024];
            const auto n = ::read (run.verdicts, buffer, sizeof buffer);
            if (n > 0)
                run.heard.append (buffer, (size_t) n);
            else if (n == 0 || errno != EINTR)
            {
                ::close (run.verdicts);
                run.verdicts = -1;
            }
        }
    }

    for (size_t i = 0; i < runs.size(); ++i)
    {
        SCOPED_TRACE (refusals[i].name);
        auto& run = runs[i];
        if (run.verdicts >= 0)
        {
            ::kill (run.pid, SIGKILL);
            ::close (run.verdicts);
        }
        int status = 0;
        const bool ranThrough = ::waitpid (run.pid, &status, 0) == run.pid && WIFEXITED (status) && WEXITSTATUS (status) == 0;
        EXPECT_TRUE (ranThrough) << "the run failed or hung (status " << status << "): " << run.heard;
        if (run.heard.rfind ("skip: ", 0) == 0)
        {
            std::cout << "not checked (no seccomp filter may be set here): " << run.heard;
            continue;
        }
        EXPECT_EQ (run.heard,
                   "told to end: reaped\n"
                   "told to end, not ending: reaped\n"
                   "left to run, ending: reaped\n"
                   "still there as the module goes: reaped\n");
    }
}

// Programs that leave us as they start: the browser program (here its stand-in, tovra42_heldchild
// --detach, which forks and sends a pidfd of itself as the real one does) and xdg-open through
// setsid. Once the module has gone, nothing of theirs is ours to reap, whatever they take to end.
namespace
{
// The stand-in started as the editor starts the browser program: its first process handed to the
// reaper, its pidfd taken from the socket as the editor takes it, and one of the test's own to watch
// it by (and to kill it by at the end, should a case leave it running).
struct DetachedProgram
{
    explicit DetachedProgram (bool ignoresTerm)
    {
        int link[2];
        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0)
            return;
        std::vector<std::string> arguments { "--detach" };
        if (ignoresTerm)
            arguments.push_back ("--ignore-term");
        const auto starter = tovra::platform::spawn (TOVRA42_HELD_CHILD, arguments, link[1]);
        ::close (link[1]);
        if (starter.error == 0)
        {
            starterPid = starter.pid;
            tovra::platform::reapStarter (starter);
            // Its 'r' with the pidfd, or the end of the socket should it fail.
            for (char c = 0;;)
            {
                pollfd readable { link[0], POLLIN, -1 };
                ::poll (&readable, 1, -1);
                const auto n = tovra::platform::receiveWithPidfd (link[0], &c, 1, pidfd, pid);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN) || c == 'r')
                    break;
            }
        }
        ::close (link[0]);
        if (pidfd >= 0)
            watch = ::fcntl (pidfd, F_DUPFD_CLOEXEC, 0);
    }

    ~DetachedProgram()
    {
        if (pidfd >= 0)
            ::close (pidfd);
        if (watch >= 0)
        {
            ::syscall (SYS_pidfd_send_signal, watch, SIGKILL, nullptr, 0);
            ::close (watch);
        }
    }

    bool ready() const { return watch >= 0 && pid > 0; }

    // The pidfd for the holder, which takes it over.
    int handOver() { return std::exchange (pidfd, -1); }

    bool ended() const
    {
        pollfd end { watch, POLLIN, 0 };
        return ::poll (&end, 1, 0) == 1;
    }

    // Ended, and no longer anything of ours: gone, or another's child.
    bool goneFromUs() const
    {
        const auto process = testsupport::readProcess (pid);
        return ended() && (! process || process->parent != (int) ::getpid());
    }

    pid_t starterPid = -1, pid = 0;
    int pidfd = -1, watch = -1;
};

int heldchildren()
{
    // The kernel's name: the program's, cut to 15 characters.
    return testsupport::childrenOfThisProcess (std::string ("tovra42_heldchild").substr (0, 15)).all;
}

// Descriptors open in this process, by number.
std::vector<int> openDescriptors()
{
    std::vector<int> found;
    if (auto* dir = ::opendir ("/proc/self/fd"))
    {
        while (const auto* entry = ::readdir (dir))
            if (entry->d_name[0] != '.' && std::atoi (entry->d_name) != ::dirfd (dir))
                found.push_back (std::atoi (entry->d_name));
        ::closedir (dir);
    }
    std::sort (found.begin(), found.end());
    return found;
}
} // namespace

// The editor keeps one pidfd of another process from what its program sends; anything else that
// comes with the bytes (a pipe, a pidfd of our own process, a second pidfd) is closed at once, and
// the bytes arrive as they would through recv().
TEST (ChildProcesses, OnlyOnePidfdOfAnotherProcessIsKeptFromTheSocket)
{
    int until[2];
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, until), 0);
    const auto other = tovra::platform::spawn (TOVRA42_HELD_CHILD, { "--until-closed" }, until[1]);
    ::close (until[1]);
    ASSERT_EQ (other.error, 0);
    ASSERT_EQ (readByte (until[0]), 'r');
    ASSERT_GE (other.pidfd, 0) << "no pidfds here";
    const int ownPidfd = (int) ::syscall (SYS_pidfd_open, ::getpid(), 0);
    ASSERT_GE (ownPidfd, 0);
    int pipeEnds[2];
    ASSERT_EQ (::pipe2 (pipeEnds, O_CLOEXEC), 0);

    const struct
    {
        const char* name;
        std::vector<int> sent;
        bool keeps;
    } cases[] = {
        { "a pipe", { pipeEnds[0] }, false },
        { "a pidfd of our own process", { ownPidfd }, false },
        { "a pidfd of another process", { other.pidfd }, true },
        { "our own, then another's, then another's again", { ownPidfd, other.pidfd, other.pidfd }, true },
        { "a pipe and another's", { pipeEnds[1], other.pidfd }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int link[2];
        ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link), 0);
        const auto before = openDescriptors();
        char text[] = "hello";
        iovec bytes { text, 5 };
        alignas (cmsghdr) char control[CMSG_SPACE (sizeof (int) * 3)] {};
        msghdr message {};
        message.msg_iov = &bytes;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE (sizeof (int) * c.sent.size());
        auto* header = CMSG_FIRSTHDR (&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN (sizeof (int) * c.sent.size());
        std::memcpy (CMSG_DATA (header), c.sent.data(), sizeof (int) * c.sent.size());
        ASSERT_EQ (::sendmsg (link[1], &message, 0), 5);

        char got[16] {};
        int pidfd = -1;
        pid_t pid = 0;
        ASSERT_EQ (tovra::platform::receiveWithPidfd (link[0], got, sizeof got, pidfd, pid), 5);
        EXPECT_EQ (std::string (got), "hello");
        EXPECT_EQ (pidfd >= 0, c.keeps);
        auto after = openDescriptors();
        if (c.keeps)
        {
            EXPECT_EQ (pid, other.pid);
            EXPECT_EQ (::fcntl (pidfd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
            after.erase (std::remove (after.begin(), after.end(), pidfd), after.end());
            ::close (pidfd);
        }
        EXPECT_EQ (after, before) << "a descriptor received was left open";
        ::close (link[0]);
        ::close (link[1]);
    }
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
    ::close (ownPidfd);
    ::close (until[0]);
    waitFor (other.pid);
    ::close (other.pidfd);
}

// Told to end, a program that left us is sent SIGTERM, and SIGKILL a second later if it ignores
// that; the holder lets go of its pidfd once it has ended, and nothing of it is ours to reap: its
// first process is reaped, and no zombie of ours is left.
TEST (ChildProcesses, AProgramThatLeftUsIsEndedAndLeavesNothingOfOurs)
{
    for (const bool ignoresTerm : { false, true })
    {
        SCOPED_TRACE (ignoresTerm ? "ignores SIGTERM" : "ends on SIGTERM");
        DetachedProgram program (ignoresTerm);
        ASSERT_TRUE (program.ready());
        EXPECT_NE (program.pid, program.starterPid);
        const int held = program.pidfd;
        tovra::platform::endDetached (program.pid, program.handOver());
        EXPECT_TRUE (testsupport::runMessagesUntil ([&] { return program.ended(); }));
        EXPECT_TRUE (testsupport::runMessagesUntil ([&] { return tovra::platform::pidfdProcess (held) == -1; }))
            << "the holder kept the pidfd of a program that has ended";
        EXPECT_TRUE (testsupport::runMessagesUntil ([&] { return program.goneFromUs() && heldchildren() == 0; }));
    }
}

namespace
{
// What holds a process back from its end: a tracer stopped over it, or a frozen cgroup (the v1
// freezer, where this process may make a group). hold() says why it can't, or nothing.
struct EndHolder
{
    enum Kind
    {
        tracer,
        freezer,
        starver // the program's threads on one core at the idle policy, beside a busy loop there
    };

    explicit EndHolder (Kind k) : kind (k) {}
    ~EndHolder() { letGo(); }

    std::string hold (pid_t pid)
    {
        if (kind == tracer)
        {
            int link[2];
            if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0)
                return "no socket";
            tracing = tovra::platform::spawn (TOVRA42_HELD_CHILD, { "--trace", std::to_string (pid) }, link[1]);
            ::close (link[1]);
            tracerLink = link[0];
            if (tracing.error != 0 || readByte (tracerLink) != 'r')
                return "no process may be traced here (ptrace refused)";
            return ::kill (tracing.pid, SIGSTOP) == 0 ? "" : "the tracer could not be stopped";
        }
        if (kind == starver)
            return starve (pid);
        static int groups = 0;
        group = juce::File ("/sys/fs/cgroup/freezer").getChildFile ("tovra42-test-" + juce::String (::getpid()) + "-" + juce::String (++groups));
        if (! group.createDirectory() || ! write ("cgroup.procs", std::to_string (pid)) || ! write ("freezer.state", "FROZEN"))
            return "no cgroup may be frozen here (no v1 freezer this process may write)";
        const bool frozen = testsupport::runMessagesUntil ([&] { return group.getChildFile ("freezer.state").loadFileAsString().trim() == "FROZEN"; });
        return frozen ? "" : "the cgroup did not freeze";
    }

    std::string starve (pid_t pid)
    {
        cpu_set_t ours;
        if (::sched_getaffinity (0, sizeof ours, &ours) != 0)
            return "no affinity to read";
        size_t cpu = 0;
        while (cpu < CPU_SETSIZE && ! CPU_ISSET (cpu, &ours))
            ++cpu;
        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET (cpu, &one);
        const sched_param idle {};
        for (const auto& task : juce::File ("/proc/" + juce::String (pid) + "/task").findChildFiles (juce::File::findDirectories, false))
        {
            const auto thread = (pid_t) task.getFileName().getIntValue();
            if (::sched_setaffinity (thread, sizeof one, &one) != 0 || ::sched_setscheduler (thread, SCHED_IDLE, &idle) != 0)
                return "the program's threads could not be pinned and idled";
        }
        busy = std::thread ([this, one] {
            ::sched_setaffinity (0, sizeof one, &one);
            while (! stopBusy.load (std::memory_order_relaxed))
            {
            }
        });
        return "";
    }

    // A control file written in place (cgroupfs takes no temporary renamed over it).
    bool write (const char* name, const std::string& text) const
    {
        const int fd = ::open (group.getChildFile (name).getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
        if (fd >= 0)
            ::close (fd);
        return written;
    }

    // Idempotent; the tracer reaped.
    void letGo()
    {
        if (busy.joinable())
        {
            stopBusy = true;
            busy.join();
        }
        if (tracing.pid > 0)
        {
            ::kill (tracing.pid, SIGCONT);
            ::send (tracerLink, "g", 1, MSG_NOSIGNAL);
            waitFor (tracing.pid);
            ::close (tracing.pidfd);
            ::close (tracerLink);
            tracing = {};
        }
        if (group != juce::File())
        {
            write ("freezer.state", "THAWED");
            // The group goes once the process it held has left it (ended).
            testsupport::runMessagesUntil ([&] { return group.getChildFile ("cgroup.procs").loadFileAsString().trim().isEmpty(); });
            ::rmdir (group.getFullPathName().toRawUTF8());
            group = juce::File();
        }
    }

    Kind kind;
    std::thread busy;
    std::atomic<bool> stopBusy { false };
    tovra::platform::Spawned tracing;
    int tracerLink = -1;
    juce::File group;
};
} // namespace

// The browser program starved as the editor goes (its end held back, as a large process torn down
// on a loaded machine is: here starved of its core, or by a tracer stopped over it, or a frozen
// cgroup): the module goes
// without waiting for it, and once its end comes it is no zombie of ours. Should the module wait
// for it, it is let go after a generous ceiling and the test fails instead of hanging.
TEST (ChildProcesses, AProgramThatLeftUsHeldFromItsEndNeitherHoldsTheModuleNorLeavesAZombie)
{
    constexpr auto ceiling = std::chrono::seconds (60);
    for (const auto kind : { EndHolder::starver, EndHolder::tracer, EndHolder::freezer })
    {
        SCOPED_TRACE (kind == EndHolder::starver ? "starved of its core" : kind == EndHolder::tracer ? "a stopped tracer"
                                                                                                     : "a frozen cgroup");
        DetachedProgram program (true);
        ASSERT_TRUE (program.ready());
        EndHolder holder (kind);
        if (const auto cant = holder.hold (program.pid); ! cant.empty())
        {
            std::cout << "[ SKIPPED  ] " << cant << std::endl;
            continue;
        }

        tovra::platform::endDetached (program.pid, program.handOver());
        const bool rescued = moduleGoesWithin (ceiling, [&] { holder.letGo(); });
        EXPECT_FALSE (rescued) << "the module waited for a program held from its end until it was let go";

        // Its end comes once it is let go (the program ignores SIGTERM and never ends by itself: it
        // was killed), to whoever reaps orphans here, not to us.
        holder.letGo();
        EXPECT_TRUE (testsupport::runMessagesUntil ([&] { return program.ended(); })) << "the program was left running";
        EXPECT_TRUE (testsupport::runMessagesUntil ([&] { return program.goneFromUs(); }));
        EXPECT_EQ (heldchildren(), 0);
    }
}

// A host that closes the holder's pidfd and opens something of its own at that number (a file, a
// pidfd of its own child): the holder never signals, waits on or closes what is there now, neither
// while the program is told to end nor as the module goes, and says so on stderr.
TEST (ChildProcesses, ANumberTheHostTookFromTheHolderIsNeverUsed)
{
    const testsupport::BinFolder scratch;
    for (const bool pidfdThere : { false, true })
    {
        SCOPED_TRACE (pidfdThere ? "a pidfd of the host's own child" : "a file of the host's");
        DetachedProgram program (true);
        ASSERT_TRUE (program.ready());
        int until[2];
        ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, until), 0);
        const auto hosts = tovra::platform::spawn (TOVRA42_HELD_CHILD, { "--until-closed" }, until[1]);
        ::close (until[1]);
        ASSERT_EQ (hosts.error, 0);
        ASSERT_EQ (readByte (until[0]), 'r');
        const auto file = scratch.folder.getChildFile ("hosts-file");
        const int filefd = ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE (filefd, 0);

        testing::internal::CaptureStderr();
        const int number = program.pidfd;
        tovra::platform::endDetached (program.pid, program.handOver());
        ASSERT_EQ (::dup3 (pidfdThere ? hosts.pidfd : filefd, number, O_CLOEXEC), number);
        // Past the holder's second before SIGKILL, its timer's every chance, then the module goes.
        const auto until1500 = juce::Time::getMillisecondCounter() + 1500;
        testsupport::runMessagesUntil ([&] { return juce::Time::getMillisecondCounter() >= until1500; });
        juce::DeletedAtShutdown::deleteAll();
        const auto said = testing::internal::GetCapturedStderr();

        struct stat there
        {
        }, expected {};
        EXPECT_EQ (::fstat (number, &there), 0) << "the host's descriptor was closed";
        ::fstat (pidfdThere ? hosts.pidfd : filefd, &expected);
        EXPECT_TRUE (there.st_ino == expected.st_ino && there.st_dev == expected.st_dev);
        EXPECT_NE (said.find ("tovra42: descriptor " + std::to_string (number)), std::string::npos) << said;
        // The host's child was neither signalled nor reaped: it ends as the host says, by itself.
        pollfd end { hosts.pidfd, POLLIN, 0 };
        EXPECT_EQ (::poll (&end, 1, 0), 0) << "the host's child was ended";
        ::close (until[0]);
        int status = 0;
        EXPECT_EQ (::waitpid (hosts.pid, &status, 0), hosts.pid);
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
        EXPECT_FALSE (program.ended()) << "the program was signalled through a number no longer ours";
        ::close (number);
        ::close (hosts.pidfd);
        ::close (filefd);
    }
}

// xdg-open still running as the module goes (a file manager in its foreground) is not ours: it went
// through setsid --fork, whose first process alone was our child. Once it ends, no zombie of ours.
TEST (ChildProcesses, AnOpenerStillRunningAtUnloadIsNoZombieOfOurs)
{
    if (tovra::platform::orphansComeBack())
        GTEST_SKIP() << "this process takes in orphans: the opener stays its child here";
    const BinFolder bin;
    ASSERT_TRUE (bin.system ("setsid").existsAsFile());
    // It runs until told to stop, or until its folder goes should the test end early.
    const auto note = bin.folder.getChildFile ("running");
    const auto stop = bin.folder.getChildFile ("stop");
    ASSERT_TRUE (bin.program ("xdg-open", "echo $$ $PPID > '" + note.getFullPathName() + ".part' && /bin/mv '" + note.getFullPathName() + ".part' '"
                                              + note.getFullPathName() + "'\nwhile [ ! -e '" + stop.getFullPathName() + "' ] && [ -d '" + bin.folder.getFullPathName()
                                              + "' ]; do /bin/sleep 0.05; done")
                     .existsAsFile());

    {
        testsupport::ScopedEnv path ("PATH", bin.folder.getFullPathName());
        EXPECT_EQ (tovra::platform::openOnDesktop ("/some/folder", "the folder"), "");
    }
    ASSERT_TRUE (testsupport::runMessagesUntil ([&] { return note.existsAsFile(); }));
    const auto ids = juce::StringArray::fromTokens (note.loadFileAsString().trim(), " ", "");
    ASSERT_EQ (ids.size(), 2);
    const int opener = ids[0].getIntValue();
    EXPECT_NE (ids[1].getIntValue(), (int) ::getpid()) << "xdg-open was started as our child";
    juce::DeletedAtShutdown::deleteAll();
    EXPECT_EQ (testsupport::childrenOfThisProcess ("setsid").all, 0) << "setsid's first process left unreaped";

    // Its end, whoever takes it (a zombie of another's until then).
    ASSERT_TRUE (stop.create());
    EXPECT_TRUE (testsupport::runMessagesUntil ([&] {
        const auto process = testsupport::readProcess (opener);
        return ! process || process->state == 'Z';
    }));
    for (const auto* name : { "xdg-open", "setsid", "sleep" })
        EXPECT_EQ (testsupport::childrenOfThisProcess (name).all, 0) << name;
}

// xdg-open is looked up before setsid would run it: missing or not executable, the player is told
// as before and nothing starts. Where this process takes in orphans (a child subreaper), setsid is
// not used: xdg-open is our child, and is reaped as it ends.
TEST (ChildProcesses, TheOpenerIsLookedUpFirstAndStaysOurChildWhereOrphansComeBack)
{
    const BinFolder bin;
    ASSERT_TRUE (bin.system ("setsid").existsAsFile());
    testsupport::ScopedEnv path ("PATH", bin.folder.getFullPathName());
    EXPECT_EQ (tovra::platform::openOnDesktop ("x", "the web site"), "Can't open the web site: xdg-open was not found.");
    ASSERT_TRUE (bin.folder.getChildFile ("xdg-open").replaceWithText ("#!/bin/sh\n"));
    EXPECT_EQ (tovra::platform::openOnDesktop ("x", "the web site"), "Can't open the web site: xdg-open could not be started (Permission denied).");
    EXPECT_EQ (testsupport::childrenOfThisProcess ("setsid").all, 0);

    const auto note = bin.folder.getChildFile ("parent");
    ASSERT_TRUE (bin.program ("xdg-open", "echo $PPID > '" + note.getFullPathName() + ".part' && /bin/mv '" + note.getFullPathName() + ".part' '" + note.getFullPathName() + "'").existsAsFile());
    int was = 0;
    ASSERT_EQ (::prctl (PR_GET_CHILD_SUBREAPER, &was, 0, 0, 0), 0);
    ASSERT_EQ (::prctl (PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    EXPECT_TRUE (tovra::platform::orphansComeBack());
    EXPECT_EQ (tovra::platform::openOnDesktop ("x", "the web site"), "");
    const bool noted = testsupport::runMessagesUntil ([&] { return note.existsAsFile(); });
    const bool reaped = testsupport::runMessagesUntil ([] { return testsupport::childrenOfThisProcess ("xdg-open").all == 0; });
    ::prctl (PR_SET_CHILD_SUBREAPER, was, 0, 0, 0);
    ASSERT_TRUE (noted);
    EXPECT_EQ (note.loadFileAsString().trim().getIntValue(), (int) ::getpid());
    EXPECT_TRUE (reaped) << "xdg-open, our child, left unreaped";
}

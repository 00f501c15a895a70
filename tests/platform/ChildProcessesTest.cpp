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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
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
    std::mutex m;
    std::condition_variable returned;
    bool over = false, rescued = false;
    std::thread watchdog ([&] {
        std::unique_lock<std::mutex> lock (m);
        if (! returned.wait_for (lock, ceiling, [&] { return over; }))
        {
            rescued = true;
            ::kill (held.tracer.pid, SIGCONT);
            held.letGo();
        }
    });

    juce::DeletedAtShutdown::deleteAll();
    {
        std::lock_guard<std::mutex> lock (m);
        over = true;
    }
    returned.notify_all();
    watchdog.join();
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
    ASSERT_EQ (verdicts.size(), std::size (reuseCases)) << heard;
    for (size_t i = 0; i < std::size (reuseCases); ++i)
    {
        SCOPED_TRACE (reuseCases[i].name);
        const auto& verdict = verdicts[i];
        if (verdict.rfind ("skip: ", 0) == 0)
            GTEST_SKIP() << verdict.substr (6);
        EXPECT_EQ (verdict, "kept") << "the host's process on our child's old number";
    }
}

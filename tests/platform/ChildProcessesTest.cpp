#include "platform/ChildProcesses.h"
#include "support/ChildWatch.h"
#include "support/ScopedEnv.h"
#include "support/StandInPrograms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Whether the thread `tid` of this process sits in a wait for `pid` that returns only once it has
// ended (no WNOHANG), as the kernel shows its current call.
bool waitsFor (pid_t tid, pid_t pid)
{
    std::ifstream in ("/proc/self/task/" + std::to_string (tid) + "/syscall");
    long number = -1;
    unsigned long long args[4] {};
    if (! (in >> number))
        return false;
    for (auto& a : args)
        if (! (in >> std::hex >> a))
            return false;
    if (number == SYS_wait4)
        return (pid_t) args[0] == pid && (args[2] & WNOHANG) == 0;
    if (number == SYS_waitid)
        return args[0] == P_PID && (pid_t) args[1] == pid && (args[3] & WNOHANG) == 0;
    return false;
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
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
        EXPECT_EQ (heard, "/dev/null\n/dev/null\n/dev/null\n");
    }
}

// A child we ended is reaped before the module goes however long its end takes (a large process torn
// down on a loaded machine): none is left a zombie of the host. The child here ends only once its
// tracer lets go, and the tracer lets go only once this thread waits for that child: a reaper that
// gives up after a while leaves it behind whatever the machine's speed.
TEST (ChildProcesses, AnEndedChildIsReapedBeforeTheModuleGoesHoweverSlowItsEnd)
{
    int childLink[2], tracerLink[2];
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, childLink), 0);
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, tracerLink), 0);
    const auto child = tovra::platform::spawn (TOVRA42_HELD_CHILD, {}, childLink[1]);
    ::close (childLink[1]);
    ASSERT_EQ (child.error, 0);
    ASSERT_EQ (readByte (childLink[0]), 'r');
    ::close (childLink[0]);
    const auto tracer = tovra::platform::spawn (TOVRA42_HELD_CHILD, { "--trace", std::to_string (child.pid) }, tracerLink[1]);
    ::close (tracerLink[1]);
    ASSERT_EQ (tracer.error, 0);
    const char traced = readByte (tracerLink[0]);
    if (traced != 'r')
    {
        ::kill (child.pid, SIGKILL);
        ::waitpid (child.pid, nullptr, 0);
        ::waitpid (tracer.pid, nullptr, 0);
        ::close (tracerLink[0]);
        GTEST_SKIP() << "no process may be traced here (ptrace refused), so none can be made slow to end";
    }

    tovra::platform::reapLater (child.pid, true);
    const auto self = ::gettid();
    std::atomic<bool> over { false };
    std::thread letGo ([&] {
        while (! over && ! waitsFor (self, child.pid))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        ::send (tracerLink[0], "g", 1, MSG_NOSIGNAL);
    });

    // What JUCE does as the plug-in's module is unloaded (its own such objects, the timer thread
    // among them, are made again when next needed).
    juce::DeletedAtShutdown::deleteAll();
    int status = 0;
    const bool reaped = ::waitpid (child.pid, &status, WNOHANG) < 0 && errno == ECHILD;
    over = true;
    letGo.join();
    ::close (tracerLink[0]);
    EXPECT_TRUE (reaped) << "the ended child is left to the host, a zombie once its end comes";
    if (! reaped)
        ::waitpid (child.pid, &status, 0);
    ::waitpid (tracer.pid, &status, 0);
}

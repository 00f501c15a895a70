// Programs that leave us as they start. A child that is killed still has to be reaped, and a large
// one on a loaded machine takes seconds to end: the host's thread can't wait for it, and one left
// unreaped is the host's zombie. A program that is not our child is never ours to reap: the
// browser program starts a copy of itself and its first process ends at once (platform::reapStarter
// reaps that one), xdg-open goes through setsid --fork. What is left of ours is a pidfd to tell the
// browser program to end by.
#include "platform/ChildProcesses.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace tovra::platform
{
namespace
{
// A process told to end is killed outright if it is still there after this.
constexpr juce::uint32 killAfterMs = 1000;
constexpr int lookIntervalMs = 100;
// Descriptors taken from one read at most; more that came are closed by the kernel.
constexpr int maxDescriptorsPerRead = 8;

class Holder final : private juce::Timer, private juce::DeletedAtShutdown
{
public:
    static Holder& get()
    {
        static Holder* instance = nullptr;
        if (instance == nullptr)
            instance = new Holder (instance);
        return *instance;
    }

    void add (pid_t pid, int pidfd)
    {
        Held h { pid, pidfd, 0, 0, juce::Time::getMillisecondCounter(), false };
        struct stat file
        {};
        if (::fstat (pidfd, &file) == 0)
        {
            h.device = file.st_dev;
            h.inode = file.st_ino;
        }
        const auto still = stillOurs (h);
        if (still == Still::notOurs)
            return;
        if (still == Still::running)
            send (h, SIGTERM);
        held.push_back (h);
        look();
        if (! held.empty() && ! isTimerRunning())
            startTimer (lookIntervalMs);
    }

private:
    struct Held
    {
        pid_t pid;
        int pidfd;
        dev_t device;
        ino_t inode;
        juce::uint32 since;
        bool killed;
    };

    enum class Still
    {
        running,
        ended, // and reaped by its parent: the pidfd is all that is left, ours to close
        notOurs
    };

    explicit Holder (Holder*& slot) : self (slot) {}

    // As the module goes: killed, and not waited for (nothing of ours is left to reap).
    ~Holder() override
    {
        stopTimer();
        for (auto& h : held)
        {
            const auto still = stillOurs (h);
            if (still == Still::running)
                send (h, SIGKILL);
            if (still != Still::notOurs)
                ::close (h.pidfd);
        }
        self = nullptr;
    }

    // Whether our descriptor still holds the pidfd we were given (pidfdHolds); one that isn't, or
    // that /proc can't tell of, is said.
    static Still stillOurs (const Held& h)
    {
        const auto holds = pidfdHolds (h.pidfd, h.pid, h.device, h.inode);
        if (holds == PidfdHolds::process)
            return Still::running;
        if (holds == PidfdHolds::reaped)
            return Still::ended;
        std::cerr << "tovra42: descriptor " << h.pidfd << " is no longer our pidfd of process " << h.pid
                  << " (closed by someone else, its number reused): forgotten" << std::endl;
        return Still::notOurs;
    }

    // Called only just after stillOurs said running. Where the pidfd's signal is refused (a sandbox
    // listing the calls it allows), by number: the pidfd has just named it.
    static void send (const Held& h, int number)
    {
        if (::syscall (SYS_pidfd_send_signal, h.pidfd, number, nullptr, 0) != 0 && errno != ESRCH)
            ::kill (h.pid, number);
    }

    static bool ended (const Held& h)
    {
        pollfd end { h.pidfd, POLLIN, 0 };
        return ::poll (&end, 1, 0) == 1;
    }

    void look()
    {
        for (auto it = held.begin(); it != held.end();)
        {
            const bool done = ended (*it);
            const auto still = stillOurs (*it);
            if (still == Still::notOurs)
            {
                it = held.erase (it);
                continue;
            }
            if (done || still == Still::ended)
            {
                ::close (it->pidfd);
                it = held.erase (it);
                continue;
            }
            if (! it->killed && juce::Time::getMillisecondCounter() - it->since >= killAfterMs)
            {
                send (*it, SIGKILL);
                it->killed = true;
            }
            ++it;
        }
    }

    void timerCallback() override
    {
        look();
        if (held.empty())
            stopTimer();
    }

    Holder*& self;
    std::vector<Held> held;
};

// Where execvp would find `name`: the first executable file in PATH's folders (its default where
// it is unset, the current folder for an empty entry). 0, or ENOENT, or EACCES when only files
// that may not be run were found.
int findOnPath (const std::string& name, std::string& found)
{
    const char* path = std::getenv ("PATH");
    const std::string folders = path != nullptr ? path : "/bin:/usr/bin";
    bool refused = false;
    for (size_t start = 0;;)
    {
        const auto end = folders.find (':', start);
        const auto folder = folders.substr (start, end == std::string::npos ? std::string::npos : end - start);
        const auto candidate = (folder.empty() ? std::string (".") : folder) + "/" + name;
        struct stat file
        {};
        if (::stat (candidate.c_str(), &file) == 0 && S_ISREG (file.st_mode))
        {
            if (::access (candidate.c_str(), X_OK) == 0)
            {
                found = candidate;
                return 0;
            }
            refused = true;
        }
        if (end == std::string::npos)
            return refused ? EACCES : ENOENT;
        start = end + 1;
    }
}

// setsid's first process forks and ends at once; its copy runs xdg-open in a session of its own,
// the child of whoever reaps orphans here. Where there is no setsid to run, xdg-open is our child.
int startOpener (const std::string& opener, const juce::String& target)
{
    if (! orphansComeBack())
    {
        const auto starter = spawn ("setsid", { "--fork", opener, target.toStdString() });
        if (starter.error == 0)
        {
            reapStarter (starter);
            return 0;
        }
        if (starter.error != ENOENT && starter.error != EACCES)
            return starter.error;
    }
    return startDetached (juce::String (juce::CharPointer_UTF8 (opener.c_str())), { target });
}
} // namespace

bool orphansComeBack()
{
    int subreaper = 0;
    return ::getpid() == 1 || (::prctl (PR_GET_CHILD_SUBREAPER, &subreaper, 0, 0, 0) == 0 && subreaper != 0);
}

void endDetached (pid_t pid, int pidfd)
{
    if (pidfd >= 0 && pid > 0)
        Holder::get().add (pid, pidfd);
}

ssize_t receiveWithPidfd (int socket, void* buffer, size_t size, int& pidfd, pid_t& pid)
{
    iovec bytes { buffer, size };
    alignas (cmsghdr) char control[CMSG_SPACE (sizeof (int) * maxDescriptorsPerRead)];
    msghdr message {};
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const auto n = ::recvmsg (socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0)
        return n;
    for (auto* header = CMSG_FIRSTHDR (&message); header != nullptr; header = CMSG_NXTHDR (&message, header))
    {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const auto count = (header->cmsg_len - CMSG_LEN (0)) / sizeof (int);
        for (size_t i = 0; i < count; ++i)
        {
            int fd;
            std::memcpy (&fd, CMSG_DATA (header) + i * sizeof (int), sizeof fd);
            const auto process = pidfdProcess (fd);
            if (pidfd < 0 && process > 0 && process != ::getpid())
            {
                pidfd = fd;
                pid = process;
            }
            else
                ::close (fd);
        }
    }
    return n;
}

juce::String openOnDesktop (const juce::String& target, const juce::String& what)
{
    // Looked up here: under setsid, a program not found would be setsid's child's failure, unseen.
    std::string opener;
    auto error = findOnPath ("xdg-open", opener);
    if (error == 0)
        error = startOpener (opener, target);
    if (error == 0)
        return {};
    if (error == ENOENT)
        return "Can't open " + what + ": xdg-open was not found.";
    return "Can't open " + what + ": xdg-open could not be started (" + juce::String (std::strerror (error)) + ").";
}
} // namespace tovra::platform

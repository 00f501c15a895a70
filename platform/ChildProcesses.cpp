#include "platform/ChildProcesses.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

    void add (pid_t pid, bool tellToEnd)
    {
        if (tellToEnd)
            ::kill (pid, SIGTERM);
        children.push_back ({ pid, juce::Time::getMillisecondCounter(), tellToEnd, false });
        reap();
        if (! children.empty() && ! isTimerRunning())
            startTimer (reapIntervalMs);
    }

private:
    struct Child
    {
        pid_t pid;
        juce::uint32 since;
        bool toEnd;
        bool killed;
    };

    explicit Reaper (Reaper*& slot) : self (slot) {}

    ~Reaper() override
    {
        stopTimer();
        // Last chance before the module goes: no child we ended may be left behind, a zombie of the
        // host. Each is killed, then waited for: a killed process's wait ends once the kernel has
        // torn it down, which for a large one on a loaded machine takes a while, but no longer.
        // One the signal no longer finds has been reaped already. An opener still running is the
        // user's (a file manager in the foreground of its script): swept once, never waited for.
        for (auto& c : children)
            c.killed = c.toEnd && ::kill (c.pid, SIGKILL) == 0;
        for (const auto& c : children)
            if (c.killed)
                while (::waitpid (c.pid, nullptr, 0) < 0 && errno == EINTR)
                {
                }
        children.erase (std::remove_if (children.begin(), children.end(), [] (const Child& c) { return c.killed; }), children.end());
        reap();
        self = nullptr;
    }

    void reap()
    {
        for (auto it = children.begin(); it != children.end();)
        {
            int status = 0;
            const auto r = ::waitpid (it->pid, &status, WNOHANG);
            // Gone, or not ours to reap any more (the host reaps its children itself).
            if (r == it->pid || (r < 0 && errno != EINTR))
            {
                it = children.erase (it);
                continue;
            }
            if (it->toEnd && ! it->killed && juce::Time::getMillisecondCounter() - it->since >= killAfterMs)
            {
                ::kill (it->pid, SIGKILL);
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

void reapLater (pid_t pid, bool tellToEnd)
{
    if (pid > 0)
        Reaper::get().add (pid, tellToEnd);
}

Spawned spawn (const std::string& program, const std::vector<std::string>& arguments, int passed)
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
    // The passed descriptor goes to 3 first: should it be 0, 1 or 2 here, the /dev/null opens would
    // otherwise replace it before it is copied.
    if (passed >= 0)
        ::posix_spawn_file_actions_adddup2 (&actions, passed, 3);
    ::posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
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
        spawned.pid = -1;
    return spawned;
}

int startDetached (const juce::String& program, const juce::StringArray& arguments)
{
    std::vector<std::string> texts;
    for (const auto& a : arguments)
        texts.push_back (a.toStdString());
    const auto spawned = spawn (program.toStdString(), texts);
    if (spawned.error == 0)
        reapLater (spawned.pid, false);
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

#pragma once

#include <juce_events/juce_events.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

// JUCE's own turn of its message loop, declared the way juce_MessageManager.cpp declares it:
// runDispatchLoopUntil is left out of builds without modal loops, as ours are.
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace tovra::testsupport
{
// The processes of a name whose parent is this one, and how many of them have ended without being
// reaped. By name: JUCE starts programs of its own (gsettings, for the desktop's theme).
struct Children
{
    int all = 0;
    int zombies = 0;
};

inline Children childrenOfThisProcess (const std::string& name)
{
    Children found;
    const auto self = (int) ::getpid();
    if (auto* dir = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (dir))
        {
            std::ifstream stat (std::string ("/proc/") + entry->d_name + "/stat");
            std::string text;
            if (! std::getline (stat, text))
                continue;
            // pid (name) state ppid ...: the name may hold spaces, so read after its closing bracket.
            const auto open = text.find ('(');
            const auto close = text.rfind (')');
            if (open == std::string::npos || close == std::string::npos || text.compare (open + 1, close - open - 1, name) != 0)
                continue;
            int ppid = 0;
            char state = 0;
            if (std::sscanf (text.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != self)
                continue;
            ++found.all;
            found.zombies += state == 'Z' ? 1 : 0;
        }
        ::closedir (dir);
    }
    return found;
}

// Runs the message loop (the reaper's timer among its callers) until done() or a generous ceiling.
template <typename Done>
bool runMessagesUntil (Done&& done, int ceilingMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ceilingMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    return done();
}
} // namespace tovra::testsupport

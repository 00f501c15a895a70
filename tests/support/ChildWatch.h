#pragma once

#include "support/Processes.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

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
    for (const auto& process : allProcesses())
        if (process.parent == self && process.name == name)
        {
            ++found.all;
            found.zombies += process.state == 'Z' ? 1 : 0;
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

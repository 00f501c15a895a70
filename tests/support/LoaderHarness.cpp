/*
 * Provides a polling wait, builds a PatchLoader wired to test-owned parameter atomics, and plays
 * the audio side of the zone hand-over, tracking each taken zone per layer until it is retired.
 */
#include "support/LoaderHarness.h"

#include <algorithm>

using namespace tovra;

namespace tovra::testsupport
{
bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    // The condition is checked before the deadline, so one that holds at once returns true even
    // with a zero timeout.
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

std::unique_ptr<tovra::PatchLoader> LoaderParams::makeLoader (bool useTestTones)
{
    return std::make_unique<tovra::PatchLoader> (
        std::array<const std::atomic<float>*, 2> { &patchA, &patchB },
        std::array<const std::atomic<float>*, 6> { &loops[0], &loops[1], &loops[2], &loops[3], &loops[4], &loops[5] },
        useTestTones);
}

FakeAudioSide::~FakeAudioSide()
{
    for (auto& list : held)
        for (auto* zone : list)
            delete zone;
}

tovra::Zone* FakeAudioSide::take (int layer)
{
    auto* zone = loader.takeZone (layer);
    // Only non-null zones are recorded, so the held lists name exactly what the destructor must
    // delete.
    if (zone != nullptr)
        held[layer].push_back (zone);
    return zone;
}

bool FakeAudioSide::retire (tovra::Zone* zone)
{
    // When the queue refuses the zone it stays held and is deleted at destruction.
    if (! loader.retireZone (zone))
        return false;

    // Searched in both layers, since the caller does not say which layer the zone came from.
    for (auto& list : held)
        list.erase (std::remove (list.begin(), list.end(), zone), list.end());
    return true;
}
} // namespace tovra::testsupport

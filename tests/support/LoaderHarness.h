#pragma once

#include "engine/patches/PatchLoader.h"

#include <functional>
#include <memory>
#include <vector>

namespace tovra::testsupport
{
// Polls `condition` every millisecond for up to `timeoutMs`; true once it holds.
bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 10000);

// The eight parameter values a loader reads, owned by the test.
struct LoaderParams
{
    std::atomic<float> patchA { 0.0f }, patchB { 1.0f };
    std::atomic<float> loops[6] { { 20.0f }, { 95.0f }, { 10.0f }, { 20.0f }, { 95.0f }, { 10.0f } };

    std::unique_ptr<tovra::PatchLoader> makeLoader (bool useTestTones = false);
};

// Stands in for the audio thread's side of the hand-over: takes zones out of the mailboxes and holds
// them until retired through the queue. Frees what it still holds at the end.
struct FakeAudioSide
{
    explicit FakeAudioSide (tovra::PatchLoader& loaderIn) : loader (loaderIn) {}
    ~FakeAudioSide();

    // Takes what waits in the layer's mailbox; the zone or null.
    tovra::Zone* take (int layer);
    // Hands a held zone back to the loader; false when the queue is full.
    bool retire (tovra::Zone* zone);

    tovra::PatchLoader& loader;
    std::vector<tovra::Zone*> held[2];
};
} // namespace tovra::testsupport

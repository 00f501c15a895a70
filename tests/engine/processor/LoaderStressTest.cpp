#include "engine/processor/PluginProcessor.h"

#include "support/LoaderAccess.h"
#include "support/PatchFolderFixture.h"
#include "support/ProcessorAccess.h"
#include "support/ToneZone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>

using namespace tovra;

using testsupport::LoaderAccess;
using testsupport::ProcessorAccess;

// Three threads at once: the audio thread rendering notes, the loader polling, and a third thread
// moving the patch and loop parameters (and reading what the editor reads). tools/tsan.sh runs these
// under ThreadSanitizer for longer (TOVRA42_STRESS_SECONDS).
namespace
{
double stressSeconds()
{
    if (const char* text = std::getenv ("TOVRA42_STRESS_SECONDS"))
        if (const double seconds = std::atof (text); seconds > 0.0)
            return seconds;
    return 1.0;
}

void makeFolder (testsupport::TempPatchFolder& folder)
{
    folder.addPatch ("a mono", 60, 0.4, 250.0, 1, 48000);
    folder.addPatch ("b stereo", 64, 0.3, 330.0, 2, 44100, "s.aif");
    folder.addPatch ("c mono", 55, 0.2, 200.0, 1, 96000);
    folder.addPatch ("d stereo", 72, 0.5, 500.0, 2, 48000);
    folder.addFolder ("e broken", "{ \"rootNote\": 300 }").getChildFile ("s.wav").replaceWithText ("x");
}

} // namespace

TEST (LoaderStress, AudioLoaderAndParameterThreads)
{
    testsupport::TempPatchFolder folder;
    makeFolder (folder);

    PluginProcessor p;
    testsupport::setParameter (p, "release", 30.0f);
    p.setRateAndBufferSizeDetails (48000.0, 256);
    p.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&] {
        std::minstd_rand random (1);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (running.load())
        {
            midi.clear();
            const int note = 48 + (int) (random() % 24);
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), (int) (random() % 256));
            if (random() % 2 == 0)
                midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (int) (random() % 24)), (int) (random() % 256));
            p.processBlock (buffer, midi);
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    std::thread changer ([&] {
        std::minstd_rand random (2);
        const char* loopIds[] = { "loop_start_a", "loop_end_a", "xfade_a", "loop_start_b", "loop_end_b", "xfade_b" };
        while (running.load())
        {
            testsupport::setParameter (p, random() % 2 == 0 ? "patch_a" : "patch_b", (float) (random() % 6));
            testsupport::setParameter (p, loopIds[random() % 6], (float) (random() % 101));
            (void) ProcessorAccess::loader (p).getLayerInfo ((int) (random() % 2));
            (void) ProcessorAccess::loader (p).getPatchNames();
            (void) p.patchNameOfSlot ((int) (random() % 2), (int) (random() % 6));
            std::this_thread::sleep_for (std::chrono::milliseconds (1 + random() % 40));
        }
    });

    // At least the stress time, and on a loaded machine until the audio thread has rendered enough
    // blocks to have met the other two; one that stopped rendering fails after the cap.
    std::this_thread::sleep_for (std::chrono::duration<double> (stressSeconds()));
    for (int waited = 0; blocks.load() <= 100 && waited < 3000; ++waited)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    running = false;
    audio.join();
    changer.join();
    EXPECT_GT (blocks.load(), 100);

    // Every zone with audio that the loader counts as alive is held by a layer list: nothing leaked in
    // a mailbox or the retire queue, nothing freed twice.
    ProcessorAccess::loader (p).stop();
    for (int layer = 0; layer < 2; ++layer)
        EXPECT_EQ (LoaderAccess::liveZones (ProcessorAccess::loader (p))[(size_t) layer].load(), testsupport::heldWithAudio (ProcessorAccess::layerZones (p)[(size_t) layer]))
            << layer;
    EXPECT_GT (LoaderAccess::zonesFreed (ProcessorAccess::loader (p)).load(), 0);
}

TEST (LoaderStress, ProcessorsComeAndGoWhileLoading)
{
    testsupport::TempPatchFolder folder;
    makeFolder (folder);

    const int rounds = stressSeconds() > 1.0 ? 40 : 10;
    for (int round = 0; round < rounds; ++round)
    {
        PluginProcessor p;
        if (round % 2 == 0)
        {
            p.prepareToPlay (44100.0, 128);
            juce::AudioBuffer<float> buffer (2, 128);
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0);
            p.processBlock (buffer, midi);
        }
        // Destroyed while its loader may be in the middle of a load.
        testsupport::setParameter (p, "patch_a", (float) (round % 5));
        testsupport::setParameter (p, "loop_end_a", (float) (50 + round));
    }
}

// The page's snapshot against failures landing while it is taken: a slot shown as failed always
// shows its reason, since a failure stores the reason before the state and the snapshot reads the
// states before the reasons.
TEST (LoaderStress, PatchListNeverShowsAFailedSlotWithoutItsReason)
{
    testsupport::TempPatchFolder folder; // no patches: every slot is free to be marked
    PluginProcessor p;
    auto& loader = ProcessorAccess::loader (p);
    ASSERT_TRUE (p.getPatchList().names.isEmpty());

    std::atomic<int> snapshots { 0 };
    std::atomic<bool> marked { false };
    std::thread marker ([&] {
        for (int slot = 0; slot < tovra::numSlots; ++slot)
        {
            const int seen = snapshots.load();
            {
                const juce::ScopedLock pass (LoaderAccess::scanLock (loader));
                LoaderAccess::markSlotFailed (loader, slot, "reason " + juce::String (slot));
            }
            // Each failure lands somewhere inside a snapshot.
            while (snapshots.load() < seen + 2)
                std::this_thread::yield();
        }
        marked = true;
    });

    int failedWithoutReason = 0, failedSeen = 0;
    while (! marked.load())
    {
        const auto list = p.getPatchList();
        for (size_t slot = 0; slot < list.states.size(); ++slot)
        {
            if (list.states[slot] != tovra::slotFailed)
                continue;
            ++failedSeen;
            if (list.reasons[slot] != "reason " + juce::String ((int) slot))
                ++failedWithoutReason;
        }
        snapshots.fetch_add (1);
    }
    marker.join();

    EXPECT_GT (failedSeen, 0);
    EXPECT_EQ (failedWithoutReason, 0);
    EXPECT_EQ (p.getPatchList().reasons[255], "reason 255");
}

#include "engine/processor/PluginProcessor.h"

#include "support/AllocationCounter.h"
#include "support/LoaderAccess.h"
#include "support/LoaderHarness.h"
#include "support/PatchFolderFixture.h"
#include "support/ProcessorAccess.h"
#include "support/Spectrum.h"
#include "support/ToneZone.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tovra;

using testsupport::LoaderAccess;
using testsupport::noteOff;
using testsupport::noteOn;
using testsupport::ProcessorAccess;
using testsupport::setParameter;
using testsupport::toneAmplitude;
using testsupport::waitUntil;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

double noteHz (double recordedHz, int rootNote, int note)
{
    return recordedHz * std::pow (2.0, (note - rootNote) / 12.0);
}

// A processor over the test's own patch folder, its effects dry and its envelopes short. The clock
// follows the rendered audio, so a test that sleeps between blocks never counts as a stall.
struct PatchRig
{
    testsupport::TempPatchFolder folder;
    std::unique_ptr<PluginProcessor> processor;
    double clockMs = 1000.0;

    PluginProcessor& p() { return *processor; }

    void start (float patchA, float patchB)
    {
        processor = std::make_unique<PluginProcessor>();
        ProcessorAccess::nowMs (*processor) = [this] { return clockMs; };
        for (auto [id, value] : { std::pair { "delay_mix", 0.0f }, { "rev_mix", 0.0f }, { "attack", 1.0f }, { "release", 10.0f }, { "patch_a", patchA }, { "patch_b", patchB } })
            setParameter (p(), id, value);
        p().setRateAndBufferSizeDetails (rate, blockSize);
        p().prepareToPlay (rate, blockSize);
    }

    juce::AudioBuffer<float> render (int samples, juce::MidiBuffer midi = {})
    {
        juce::AudioBuffer<float> out (2, samples);
        for (int start = 0; start < samples; start += blockSize)
        {
            const int n = std::min (blockSize, samples - start);
            juce::AudioBuffer<float> block (2, n);
            juce::MidiBuffer part;
            part.addEvents (midi, start, n, -start);
            p().processBlock (block, part);
            clockMs += n * 1000.0 / rate;
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, block, c, 0, n);
        }
        return out;
    }

    // Renders a block at a time until the layer's current zone is that slot's.
    bool renderUntilCurrent (int layer, int slot)
    {
        return waitUntil ([&] {
            render (blockSize);
            const auto* current = ProcessorAccess::layerZones (p())[(size_t) layer].current;
            return current != nullptr && current->slot == slot;
        });
    }

    int heldWithAudio (int layer) { return testsupport::heldWithAudio (ProcessorAccess::layerZones (p())[(size_t) layer]); }
};

double levelAt (const juce::AudioBuffer<float>& audio, double hz)
{
    return toneAmplitude (audio.getReadPointer (0), audio.getNumSamples(), rate, hz);
}
} // namespace

TEST (ProcessorZones, PlaysTheChosenPatchesOnBothLayersAtTheirPitch)
{
    PatchRig rig;
    rig.folder.addPatch ("Alpha", 60, 1.0, 250.0, 1, 48000);          // recorded at its root
    rig.folder.addPatch ("Beta", 67, 1.0, 300.0, 2, 44100, "b.aiff"); // a different rate and root
    rig.folder.addPatch ("Gamma", 60, 1.0, 600.0);
    rig.start (0, 0); // B asks for A's slot and plays the next one

    ASSERT_NE (ProcessorAccess::voiceParams (rig.p()).zones[0], nullptr);
    EXPECT_EQ (ProcessorAccess::voiceParams (rig.p()).zones[0]->name, "Alpha");
    EXPECT_EQ (ProcessorAccess::voiceParams (rig.p()).zones[1]->name, "Beta");
    EXPECT_EQ (rig.p().patchNameOfSlot (1, 0), "Beta");

    rig.render (4800, noteOn (64));
    const auto out = rig.render (9600);
    const double hzA = noteHz (250.0, 60, 64), hzB = noteHz (300.0, 67, 64);
    EXPECT_GT (levelAt (out, hzA), 0.05);
    EXPECT_GT (levelAt (out, hzB), 0.05);
    EXPECT_NEAR (testsupport::refineToneHz (out.getReadPointer (0), 8192, rate, hzA), hzA, 0.5);
    EXPECT_NEAR (testsupport::refineToneHz (out.getReadPointer (0), 8192, rate, hzB), hzB, 0.5);
    EXPECT_LT (levelAt (out, noteHz (600.0, 60, 64)), 0.001); // Gamma is not playing
}

TEST (ProcessorZones, ANewPatchLeavesSoundingNotesOnTheOldSample)
{
    PatchRig rig;
    rig.folder.addPatch ("1 old", 60, 3.0, 250.0);
    rig.folder.addPatch ("2 new", 60, 3.0, 320.0);
    rig.folder.addPatch ("3 other layer", 60, 1.0, 1000.0);
    rig.start (0, 2);
    setParameter (rig.p(), "balance", -100.0f); // layer A alone

    rig.render (4800, noteOn (60));
    setParameter (rig.p(), "patch_a", 1.0f);
    ASSERT_TRUE (rig.renderUntilCurrent (0, 1));
    EXPECT_EQ (ProcessorAccess::layerZones (rig.p())[0].count, 2);

    // The held note goes on with the old sample; a new note plays the new one.
    auto out = rig.render (9600, noteOn (67));
    EXPECT_GT (levelAt (out, 250.0), 0.05);
    EXPECT_GT (levelAt (out, noteHz (320.0, 60, 67)), 0.05);
    EXPECT_LT (levelAt (out, noteHz (250.0, 60, 67)), 0.001);
    EXPECT_LT (levelAt (out, 320.0), 0.001);

    // Once the old note has ended, its zone goes back and the loader thread frees it.
    const int freedBefore = LoaderAccess::zonesFreed (ProcessorAccess::loader (rig.p())).load();
    rig.render (4800, noteOff (60));
    EXPECT_EQ (ProcessorAccess::layerZones (rig.p())[0].count, 1);
    EXPECT_EQ (ProcessorAccess::layerZones (rig.p())[0].current->slot, 1);
    ASSERT_TRUE (waitUntil ([&] { return LoaderAccess::zonesFreed (ProcessorAccess::loader (rig.p())).load() == freedBefore + 1; }));
    EXPECT_EQ (LoaderAccess::liveZones (ProcessorAccess::loader (rig.p()))[0].load(), 1);
}

TEST (ProcessorZones, QuickChangesWhileNotesHoldEachSampleWaitForRoom)
{
    PatchRig rig;
    const double hz[] = { 200.0, 240.0, 290.0, 350.0, 420.0 };
    for (int i = 0; i < 5; ++i)
        rig.folder.addPatch ("P" + juce::String (i), 60, 3.0, hz[i]);
    rig.start (0, 4);
    setParameter (rig.p(), "balance", -100.0f);
    setParameter (rig.p(), "release", 4000.0f); // released notes would outlast the test

    // Each of the first three samples keeps a held note.
    rig.render (blockSize, noteOn (60));
    for (int slot : { 1, 2 })
    {
        setParameter (rig.p(), "patch_a", (float) slot);
        ASSERT_TRUE (rig.renderUntilCurrent (0, slot));
        rig.render (blockSize, noteOn (60 + slot));
    }
    EXPECT_EQ (LoaderAccess::liveZones (ProcessorAccess::loader (rig.p()))[0].load(), 3);

    // The fourth: the loader asks for room, the oldest sample's note is cut, and only then does
    // the new sample arrive. Never more than three samples of the layer are alive.
    setParameter (rig.p(), "patch_a", 3.0f);
    bool roomAsked = false;
    int mostAlive = 0, mostHeld = 0;
    ASSERT_TRUE (waitUntil ([&] {
        roomAsked = roomAsked || LoaderAccess::roomWanted (ProcessorAccess::loader (rig.p()))[0].load();
        rig.render (blockSize);
        mostAlive = std::max (mostAlive, LoaderAccess::liveZones (ProcessorAccess::loader (rig.p()))[0].load());
        mostHeld = std::max (mostHeld, ProcessorAccess::layerZones (rig.p())[0].count);
        return ProcessorAccess::layerZones (rig.p())[0].current->slot == 3;
    }));
    EXPECT_TRUE (roomAsked);
    EXPECT_LE (mostAlive, 3);
    EXPECT_LE (mostHeld, 3);

    // The first note is gone; the second and third still sound.
    const auto out = rig.render (9600);
    EXPECT_LT (levelAt (out, hz[0]), 0.001);
    EXPECT_GT (levelAt (out, noteHz (hz[1], 60, 61)), 0.02);
    EXPECT_GT (levelAt (out, noteHz (hz[2], 60, 62)), 0.02);
}

TEST (ProcessorZones, ALoopChangeRebuildsOnceItRests)
{
    PatchRig rig;
    rig.folder.addPatch ("A", 60, 1.0);
    rig.start (0, 0);
    auto& loader = ProcessorAccess::loader (rig.p());
    const int revision = loader.getLayerInfo (0).revision;

    setParameter (rig.p(), "loop_start_a", 50.0f);
    setParameter (rig.p(), "xfade_a", 0.0f);
    ASSERT_TRUE (waitUntil ([&] { return loader.getLayerInfo (0).revision == revision + 1; }));
    juce::Thread::sleep (200);
    EXPECT_EQ (loader.getLayerInfo (0).revision, revision + 1);

    const auto expected = tovra::loopFromPercentages (48000, 48000, 50, 95, 0);
    ASSERT_TRUE (waitUntil ([&] {
        rig.render (blockSize);
        return ProcessorAccess::layerZones (rig.p())[0].current->loop == expected;
    }));
    const auto* current = ProcessorAccess::layerZones (rig.p())[0].current;
    EXPECT_EQ (current->slot, 0);
    EXPECT_EQ (current->kernelCache.sampleRate, rate);
}

TEST (ProcessorZones, HandOverAllocatesNothingOnTheAudioThread)
{
    PatchRig rig;
    rig.folder.addPatch ("A", 60, 0.5, 250.0);
    rig.folder.addPatch ("B", 60, 0.5, 320.0);
    rig.folder.addPatch ("C", 60, 0.5, 400.0, 2);
    rig.start (0, 2);
    rig.render (blockSize, noteOn (60));

    // Take-over and retirement of new patches and rebuilt loops all happen inside these blocks.
    size_t allocations = 0;
    juce::AudioBuffer<float> buffer (2, blockSize);
    auto block = [&] {
        juce::MidiBuffer midi;
        testsupport::ScopedAllocationCounter counter;
        rig.p().processBlock (buffer, midi);
        allocations += counter.count();
        rig.clockMs += blockSize * 1000.0 / rate;
    };

    for (int change = 1; change <= 4; ++change)
    {
        const int slot = change % 2;
        const float loopEnd = 90.0f - (float) change;
        setParameter (rig.p(), "patch_a", (float) slot);
        setParameter (rig.p(), "loop_end_a", loopEnd);
        ASSERT_TRUE (waitUntil ([&] {
            block();
            const auto* current = ProcessorAccess::layerZones (rig.p())[0].current;
            return current->slot == slot && current->loop == tovra::loopFromPercentages (24000, 48000, 20, loopEnd, 10);
        }));
    }
    ASSERT_TRUE (waitUntil ([&] {
        block();
        return LoaderAccess::zonesFreed (ProcessorAccess::loader (rig.p())).load() >= 3; // all but the first, which the held note keeps
    }));
    EXPECT_EQ (allocations, 0u);
}

TEST (ProcessorZones, RateChangeRebuildsTheHeldKernelCaches)
{
    PatchRig rig;
    rig.folder.addPatch ("A", 60, 0.5);
    rig.start (0, 0);
    ASSERT_EQ (ProcessorAccess::layerZones (rig.p())[0].current->kernelCache.sampleRate, rate);

    rig.p().prepareToPlay (44100.0, blockSize);
    EXPECT_EQ (ProcessorAccess::layerZones (rig.p())[0].current->kernelCache.sampleRate, 44100.0);
    EXPECT_FALSE (ProcessorAccess::layerZones (rig.p())[0].current->kernelCache.entries.empty());
    EXPECT_EQ (LoaderAccess::outputSampleRate (ProcessorAccess::loader (rig.p())), 44100.0);
}

// The audio thread's side when the loader falls behind: a retire queue that holds at most 255
// zones, and a list of at most 64. Nothing is lost, each zone is freed once, and what waits moves on
// as soon as there is room. The loader's thread is stopped, so only this test empties the queue.
TEST (ProcessorZones, AFullRetireQueueAndAFullListHoldZonesBackWithoutLosingOne)
{
    testsupport::TempPatchFolder folder;
    PluginProcessor p;
    auto& loader = ProcessorAccess::loader (p);
    loader.stop();
    const int freedAtStart = LoaderAccess::zonesFreed (loader).load();

    // 255 zones wait to be freed; the 256th position is never filled.
    testsupport::FakeAudioSide waiting (loader);
    for (int i = 0; i < 255; ++i)
        ASSERT_TRUE (waiting.retire (new tovra::Zone())) << i;
    auto extra = std::make_unique<tovra::Zone>();
    EXPECT_FALSE (waiting.retire (extra.get()));
    EXPECT_EQ (LoaderAccess::retireFifo (loader).getNumReady(), 255);

    // 64 hand-overs: each older zone is unused but finds the queue full, so all stay listed.
    LayerZones list (0);
    std::vector<tovra::Zone*> handedOver;
    auto handOver = [&] {
        handedOver.push_back (new tovra::Zone());
        LoaderAccess::mailbox (loader)[0].store (handedOver.back());
    };
    for (int i = 0; i < LayerZones::capacity; ++i)
    {
        handOver();
        list.refresh (loader, ProcessorAccess::voices (p).data(), PluginProcessor::numVoices);
        ASSERT_EQ (list.current, handedOver.back());
    }
    EXPECT_EQ (list.count, 64);
    EXPECT_EQ (LoaderAccess::mailbox (loader)[0].load(), nullptr);

    // The list is full: the 65th stays in the mailbox.
    handOver();
    list.refresh (loader, ProcessorAccess::voices (p).data(), PluginProcessor::numVoices);
    EXPECT_EQ (list.count, 64);
    EXPECT_EQ (list.current, handedOver[63]);
    EXPECT_EQ (LoaderAccess::mailbox (loader)[0].load(), handedOver[64]);

    // The loader frees the queue: the 63 older zones go back at the next block, and the block after
    // takes the 65th out of the mailbox.
    LoaderAccess::freeRetiredZones (loader);
    EXPECT_EQ (LoaderAccess::zonesFreed (loader).load(), freedAtStart + 255);
    list.refresh (loader, ProcessorAccess::voices (p).data(), PluginProcessor::numVoices);
    EXPECT_EQ (list.count, 1);
    EXPECT_EQ (list.entries[0], handedOver[63]);
    EXPECT_EQ (LoaderAccess::retireFifo (loader).getNumReady(), 63);

    list.refresh (loader, ProcessorAccess::voices (p).data(), PluginProcessor::numVoices);
    EXPECT_EQ (list.count, 1);
    EXPECT_EQ (list.current, handedOver[64]);
    EXPECT_EQ (LoaderAccess::mailbox (loader)[0].load(), nullptr);
    LoaderAccess::freeRetiredZones (loader);
    EXPECT_EQ (LoaderAccess::zonesFreed (loader).load(), freedAtStart + 255 + 63 + 1);
}

// Fewer than 255 waiting, then a queue that fills part way through a block: the zones that found it
// full stay listed in their order and go at a later block.
TEST (ProcessorZones, ZonesThatFindTheQueueFullAreOfferedAgainLater)
{
    testsupport::TempPatchFolder folder;
    PluginProcessor p;
    auto& loader = ProcessorAccess::loader (p);
    loader.stop();

    testsupport::FakeAudioSide waiting (loader);
    for (int i = 0; i < 250; ++i)
        ASSERT_TRUE (waiting.retire (new tovra::Zone()));

    // Eight unused older zones and the current one; five positions are left.
    LayerZones list (0);
    for (int i = 0; i < 9; ++i)
        list.entries[list.count++] = new tovra::Zone();
    list.current = list.entries[8];
    tovra::Zone* later[] = { list.entries[5], list.entries[6], list.entries[7] };

    list.retireUnused (loader, ProcessorAccess::voices (p).data(), PluginProcessor::numVoices);
    EXPECT_EQ (LoaderAccess::retireFifo (loader).getNumReady(), 255);
    ASSERT_EQ (list.count, 4);
    EXPECT_EQ (list.entries[0], later[0]);
    EXPECT_EQ (list.entries[1], later[1]);
    EXPECT_EQ (list.entries[2], later[2]);
    EXPECT_EQ (list.entries[3], list.current);

    list.retireUnused (loader, ProcessorAccess::voices (p).data(), PluginProcessor::numVoices); // still full: nothing moves
    EXPECT_EQ (list.count, 4);

    const int freed = LoaderAccess::zonesFreed (loader).load();
    LoaderAccess::freeRetiredZones (loader);
    EXPECT_EQ (LoaderAccess::zonesFreed (loader).load(), freed + 255);
    list.retireUnused (loader, ProcessorAccess::voices (p).data(), PluginProcessor::numVoices);
    EXPECT_EQ (list.count, 1);
    EXPECT_EQ (list.entries[0], list.current);
    LoaderAccess::freeRetiredZones (loader);
    EXPECT_EQ (LoaderAccess::zonesFreed (loader).load(), freed + 258);
}

#pragma once

#include "engine/patches/PatchFolder.h"
#include "engine/patches/PatchSource.h"
#include "engine/sampling/Zone.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace tovra::testsupport
{
struct LoaderAccess;
}

namespace tovra
{
// A layer's loop debounce: the loop last seen and since when (high-resolution milliseconds).
struct PendingLoop
{
    LoopPoints loop;
    bool pending = false;
    double stamp = 0.0;
};

// What the editor draws of a layer.
struct LayerInfo
{
    int slot = -1; // -1 for an empty zone or before any publication
    juce::String name;
    std::vector<float> peaks;
    juce::int64 loopStart = 0;
    juce::int64 loopEnd = 0;
    juce::int64 crossfade = 0;
    juce::int64 frames = 0;
    double fileRate = 0.0;
    int revision = 0; // +1 on every publication for the layer
};

// The loop of a file of `frames` frames for the layer's three loop percentages; never shorter than
// 20 ms of the file (or the whole file), crossfade at most half the loop and never before frame 0.
// A layer's loop in percent of its sample while nothing says otherwise; the loop parameters
// start here too.
struct LoopPercents
{
    float start, end, crossfade;
};
inline constexpr LoopPercents defaultLoopPercents { 20.0f, 95.0f, 10.0f };

LoopPoints loopFromPercentages (juce::int64 frames, double fileRate, double startPercent, double endPercent,
                                double crossfadePercent);

// Turns the two patch parameters into zones for the audio thread, on its own thread. Zones travel to
// the audio thread through one mailbox per layer and come back through the retire queue; they are
// made and freed only here (or by the processor's teardown), never on the audio thread.
class PatchLoader : public juce::Thread
{
public:
    static constexpr int numLayers = 2;
    static constexpr int retireCapacity = 256;
    static constexpr int maxTries = 2 * numSlots + 1;
    static constexpr int pollMs = 10;
    static constexpr double loopRestMs = 150.0;
    static constexpr double roomWaitMs = 300.0;
    static constexpr int roomStepMs = 5;
    static constexpr int liveZonesAllowed = 2;
    static constexpr juce::int64 maxPatchJsonBytes = 1048576;    // 1 MiB
    static constexpr juce::int64 maxAudioFileBytes = 2147483648; // 2 GiB

    // The raw values of patch_a and patch_b, and of loop_start, loop_end and xfade of A then of B.
    PatchLoader (std::array<const std::atomic<float>*, 2> patchParams,
                 std::array<const std::atomic<float>*, 6> loopParams,
                 bool useTestTones);
    ~PatchLoader() override;

    void run() override;

    // One pass on the caller's thread; waits for a pass of the thread that is in progress.
    void loadNow();

    // Ends the thread and frees the zones still in the mailboxes and the retire queue.
    void stop();

    // Zones built from now on carry kernels for this output rate (the processor's prepareToPlay).
    void setOutputSampleRate (double rate) noexcept;

    LayerInfo getLayerInfo (int layer) const;

    // The slot table, read from any thread.
    juce::StringArray getPatchNames(); // scans first when no scan has run yet
    juce::StringArray getOverLimitNames() const;
    std::vector<int> getSlotStates() const;
    juce::String getSlotName (int slot) const;
    juce::String getFailureReason (int slot) const;
    juce::String getPatchText (int layer, int value) const;
    int getSlotForText (const juce::String& text) const;

    LoopPoints getAppliedLoop (int layer) const noexcept;

    // The audio thread's side of the hand-over; none of these locks, allocates or frees.
    // The zone waiting in the layer's mailbox, taken out; null when none waits (a plain load then).
    Zone* takeZone (int layer) noexcept;
    // Queues a zone no reader needs any more for the loader to free; false when the queue is full.
    bool retireZone (Zone* zone) noexcept;
    // The loader waits for the layer's oldest zone to go; the audio thread answers once it has acted.
    bool isRoomWanted (int layer) const noexcept;
    void answerRoomRequest (int layer) noexcept;

private:
    friend struct testsupport::LoaderAccess;

    // The slot table; the callers hold scanLock.
    void ensureScanned();
    void publishSlotTable();
    bool markSlotFailed (int slot, const juce::String& text);

    // Loading steps; the callers hold scanLock.
    void requestSlots (int a, int b, bool asynchronous);
    bool loadLayer (int layer, int slot, bool asynchronous);
    std::unique_ptr<PatchSource> readPatchSlot (int slot, juce::String* error);
    LoopPoints computeLoop (int layer, juce::int64 frames, double fileRate) const;
    void checkLoopChange (int layer, bool asynchronous);
    void rebuildLayer (int layer, const LoopPoints& loop, bool asynchronous);
    void publishLayerSource (int layer, std::shared_ptr<const PatchSource> source, const LoopPoints& loop);
    void publishZone (int layer, std::unique_ptr<Zone> zone);
    void waitForRoom (int layer);
    void freeRetiredZones();

    int requestOf (int layer) const noexcept;
    int slotCount() const noexcept;
    // One pass under scanLock: the slots the patch parameters ask for, then each layer's loop.
    void runPass (bool asynchronous);
    // A zone just built for the layer's slot: its kernels for the current output rate, then published.
    void publishPreparedZone (int layer, int slot, std::unique_ptr<Zone> zone);
    void setAppliedLoop (int layer, const LoopPoints& loop);
    void freeZone (Zone* zone);

    const std::array<const std::atomic<float>*, 2> patchParams;
    const std::array<const std::atomic<float>*, 6> loopParams;
    const bool useTestTones;

    // Slot table: entries and scanned are written only by ensureScanned under scanLock.
    std::vector<PatchEntry> entries;
    std::atomic<bool> scanned { false };
    juce::StringArray slotNames;                       // guarded by listLock
    juce::StringArray overLimitNames;                  // guarded by listLock
    std::array<juce::String, numSlots> failureReasons; // guarded by listLock
    std::array<std::atomic<int>, numSlots> slotStates;
    juce::SpinLock listLock;
    juce::CriticalSection scanLock; // held for a whole pass; taken before layerInfoLock or listLock

    // Loader passes only (under scanLock).
    std::array<std::shared_ptr<const PatchSource>, numLayers> sources;
    std::array<PendingLoop, numLayers> pendingLoops;

    std::array<std::atomic<juce::int64>, numLayers> sourceFrames;
    std::array<std::atomic<double>, numLayers> sourceRate;
    std::array<std::array<std::atomic<juce::int64>, 3>, numLayers> appliedLoop; // start, end, crossfade
    std::array<std::atomic<int>, numLayers> requested;                          // requests of the last completed requestSlots
    std::array<std::atomic<int>, numLayers> loadedSlot;                         // -1 empty zone, -2 nothing yet

    // Shared with the audio thread. liveZones and mailbox are written by the loader; the audio thread
    // takes zones out of the mailbox, reads and clears roomWanted and is the only writer of the queue.
    std::array<std::atomic<int>, numLayers> liveZones;
    std::array<std::atomic<bool>, numLayers> roomWanted;
    std::atomic<bool> stopping { false };
    std::atomic<double> outputSampleRate { 0.0 }; // written by the processor's prepareToPlay
    std::array<std::atomic<Zone*>, numLayers> mailbox;

    mutable juce::CriticalSection layerInfoLock;
    std::array<LayerInfo, numLayers> layerInfo;

    juce::AbstractFifo retireFifo { retireCapacity };
    std::array<Zone*, retireCapacity> retired {};

    // Zones freed by loader passes and stop, so far.
    std::atomic<int> zonesFreed { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PatchLoader)
};
} // namespace tovra

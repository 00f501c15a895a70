/*
 * Runs the patch loader thread. Every pollMs it frees zones the audio thread has retired, then
 * runs one pass under scanLock. The first pass scans the patch folder, or builds the test-tone
 * entries, and publishes the slot table under listLock. Each pass then loads the slots the two
 * patch parameters ask for into zones, but only when those requests changed since the last
 * completed attempt. Finally it rebuilds a layer's zone once its loop parameters have rested.
 * Zones reach the audio thread through a per-layer atomic mailbox and come back through a FIFO
 * with the audio thread as its only writer, so every zone is freed here.
 */
#include "engine/patches/PatchLoader.h"

#include "engine/FailureText.h"
#include "engine/patches/PatchRefs.h"
#include "engine/sampling/SampleReader.h"
#include "gate/TextGate.h"
#include "platform/Platform.h"
#include "platform/RegularFile.h"

#include <algorithm>
#include <cmath>

namespace tovra
{
namespace
{
// At 48000 Hz this is round(0.02 * 48000) = 960 frames; a rate of 0 gives a one-frame minimum.
constexpr double minimumLoopSeconds = 0.02;

// NaN and infinities read as 0; anything else is clamped to 0..100, so a percent never selects a
// point outside the file.
double percentOf (double percent)
{
    return std::isfinite (percent) ? juce::jlimit (0.0, 100.0, percent) : 0.0;
}

// Any request, however far out of range, maps to a real slot index.
int clampSlot (int value)
{
    return juce::jlimit (0, numSlots - 1, value);
}
} // namespace

// Traced for 48000 frames at 48000 Hz with 20, 95 and 10 percent: start 9600, end 45600, length
// 36000, fade round(0.10 * 36000 * 0.5) = 1800, crossfade min(1800, 9600, 18000) = 1800.
LoopPoints loopFromPercentages (juce::int64 frames, double fileRate, double startPercent, double endPercent,
                                double crossfadePercent)
{
    const auto n = std::max<juce::int64> (0, frames);
    const auto pointAt = [n] (double percent) {
        return juce::jlimit<juce::int64> (0, n, (juce::int64) std::llround (percentOf (percent) / 100.0 * (double) n));
    };

    auto start = pointAt (startPercent);
    auto end = pointAt (endPercent);

    const double rate = std::isfinite (fileRate) && fileRate > 0.0 ? fileRate : 0.0;
    const auto minimum = std::max<juce::int64> (1, (juce::int64) std::llround (minimumLoopSeconds * rate));

    // A loop too short or reversed becomes a minimum loop at the earlier point; a file shorter than
    // the minimum loops whole.
    if (end - start < minimum)
    {
        // With n 1000 and minimum 960, a start of 500 and an end of 400 give start min(500, 400,
        // 40) = 40 and end 1000. With n 500, n - minimum is negative, so start is 0 and end is
        // 500.
        start = std::max<juce::int64> (0, std::min ({ start, end, n - minimum }));
        end = std::min (start + minimum, n);
    }

    const auto length = end - start;
    const auto fade = (juce::int64) std::llround (percentOf (crossfadePercent) / 100.0 * (double) length * 0.5);
    // The crossfade is capped by start, so it never reaches before frame 0, and by half the loop;
    // at start 0 it is always 0.
    const auto crossfade = std::max<juce::int64> (0, std::min ({ fade, start, length / 2 }));
    return { start, end, crossfade };
}

// Every atomic is given its value before startThread, because the thread's first pass reads them
// at once.
PatchLoader::PatchLoader (std::array<const std::atomic<float>*, 2> patchParamsIn,
                          std::array<const std::atomic<float>*, 6> loopParamsIn,
                          bool useTestTonesIn)
    : juce::Thread ("tovra42 patch loader"),
      patchParams (patchParamsIn),
      loopParams (loopParamsIn),
      useTestTones (useTestTonesIn)
{
    for (auto& state : slotStates)
        state.store (slotEmpty);

    for (int layer = 0; layer < numLayers; ++layer)
    {
        sourceFrames[(size_t) layer].store (0);
        sourceRate[(size_t) layer].store (0.0);
        for (auto& point : appliedLoop[(size_t) layer])
            point.store (0);
        // -1 matches no clamped request (0 and up), so the first pass always calls requestSlots.
        requested[(size_t) layer].store (-1);
        // -2 matches neither a slot nor the empty-zone marker -1, so the first loadLayer of either
        // kind always publishes.
        loadedSlot[(size_t) layer].store (-2);
        liveZones[(size_t) layer].store (0);
        roomWanted[(size_t) layer].store (false);
        mailbox[(size_t) layer].store (nullptr);
    }

    startThread (juce::Thread::Priority::low);
}

// The thread is ended and the leftover zones freed before the members it uses are destroyed.
PatchLoader::~PatchLoader()
{
    stop();
}

// A missing parameter reads as 0; the rounded value is clamped, so the result is always a valid
// slot index.
int PatchLoader::requestOf (int layer) const noexcept
{
    const auto* param = patchParams[(size_t) layer];
    const float value = param != nullptr ? param->load (std::memory_order_relaxed) : 0.0f;
    return clampSlot (juce::roundToInt (value));
}

// Entries past numSlots have no slot; publishSlotTable lists them as over the limit.
int PatchLoader::slotCount() const noexcept
{
    return (int) std::min<size_t> (entries.size(), (size_t) numSlots);
}

// Retired zones are freed before each pass, so the counts that waitForRoom reads are current. wait
// returns early when notify is called.
void PatchLoader::run()
{
    while (! threadShouldExit())
    {
        freeRetiredZones();
        runPass (true);
        wait (pollMs);
    }
}

void PatchLoader::loadNow()
{
    runPass (false);
}

// scanLock serialises this with loadNow and getPatchNames, so entries, sources and pendingLoops
// are only ever touched by one pass at a time.
void PatchLoader::runPass (bool asynchronous)
{
    const juce::ScopedLock pass (scanLock);
    ensureScanned();

    const int a = requestOf (0);
    const int b = requestOf (1);
    // The attempt runs only when a request differs from the last completed one; a pair that failed
    // is not retried until a parameter changes.
    if (a != requested[0].load() || b != requested[1].load())
        requestSlots (a, b, asynchronous);

    // The thread's pass gives up between layers once it is asked to end.
    for (int layer = 0; layer < numLayers && ! (asynchronous && threadShouldExit()); ++layer)
        checkLoopChange (layer, asynchronous);
}

// stopping is set first, so a prepareZone in progress (it is given &stopping) and markSlotFailed
// see it. notify wakes the thread out of wait before stopThread waits up to 10 s.
void PatchLoader::stop()
{
    stopping.store (true);
    signalThreadShouldExit();
    notify();
    stopThread (10000);

    // Zones still in a mailbox were never taken by the audio thread, so freeing them here drops
    // the last pointer to them.
    for (auto& slot : mailbox)
        if (auto* zone = slot.exchange (nullptr, std::memory_order_acq_rel))
            freeZone (zone);

    freeRetiredZones();
}

// An out-of-range layer is clamped rather than rejected.
LayerInfo PatchLoader::getLayerInfo (int layer) const
{
    const juce::ScopedLock lock (layerInfoLock);
    return layerInfo[(size_t) juce::jlimit (0, numLayers - 1, layer)];
}

//==============================================================================
void PatchLoader::ensureScanned()
{
    // Once true, this is never reset. The acquire pairs with the release below, so a reader that
    // sees true also sees the entries and the published table.
    if (scanned.load (std::memory_order_acquire))
        return;

    entries.clear();
    if (useTestTones)
        makeBuiltInEntries (entries, builtInPatches());
    else
        scanPatchFolders (entries, { platform::patchFolder() });

    publishSlotTable();
    scanned.store (true, std::memory_order_release);
}

// The new lists are built outside the spin lock; the lock is held only for the swaps, because it
// is also taken from reader threads.
void PatchLoader::publishSlotTable()
{
    const int count = slotCount();

    juce::StringArray names, overLimit;
    for (size_t i = 0; i < entries.size(); ++i)
        ((int) i < count ? names : overLimit).add (entries[i].name);

    for (int i = 0; i < numSlots; ++i)
        slotStates[(size_t) i].store (i < count ? (entries[(size_t) i].failed ? slotFailed : slotAvailable)
                                                : slotEmpty);

    // A patch the scan already found unloadable says why from the start.
    std::array<juce::String, numSlots> reasons;
    for (int i = 0; i < count; ++i)
        reasons[(size_t) i] = entries[(size_t) i].failure;
    {
        const juce::SpinLock::ScopedLockType lock (listLock);
        slotNames.swapWith (names);
        overLimitNames.swapWith (overLimit);
        std::swap (failureReasons, reasons);
    }
}

// Always returns false, so loadLayer can return this call directly as its failure. During a stop
// it records nothing.
bool PatchLoader::markSlotFailed (int slot, const juce::String& text)
{
    if (stopping.load())
        return false;

    // The entry is marked failed only for a slot that has one; the reason and state are stored for
    // any index below numSlots.
    if (slot >= 0 && slot < slotCount())
        entries[(size_t) slot].failed = true;

    if (slot >= 0 && slot < numSlots)
    {
        auto reason = text;
        {
            const juce::SpinLock::ScopedLockType lock (listLock);
            failureReasons[(size_t) slot].swapWith (reason);
        }
        slotStates[(size_t) slot].store (slotFailed);
    }
    return false;
}

// Double-checked: scanLock is taken only when no scan has run yet, so later calls cost the spin
// lock alone.
juce::StringArray PatchLoader::getPatchNames()
{
    if (! scanned.load (std::memory_order_acquire))
    {
        const juce::ScopedLock lock (scanLock);
        ensureScanned();
    }

    const juce::SpinLock::ScopedLockType lock (listLock);
    return slotNames;
}

std::vector<int> PatchLoader::getSlotStates() const
{
    std::vector<int> states (numSlots);
    for (size_t i = 0; i < states.size(); ++i)
        states[i] = slotStates[i].load();
    return states;
}

// Before the first scan every slot has no name.
juce::String PatchLoader::getSlotName (int slot) const
{
    if (! scanned.load (std::memory_order_acquire))
        return {};

    const juce::SpinLock::ScopedLockType lock (listLock);
    return juce::isPositiveAndBelow (slot, slotNames.size()) ? slotNames[slot] : juce::String();
}

// Gives the patch the layer would play if its parameter were `value` while the other layer keeps
// its current request, picked with the same pickTwoSlots rule the loader uses. Any layer other
// than 0 counts as layer 1. Before a scan, the number itself is returned.
juce::String PatchLoader::getPatchText (int layer, int value) const
{
    if (! scanned.load (std::memory_order_acquire))
        return juce::String (value);

    int requests[numLayers] { requestOf (0), requestOf (1) };
    requests[layer == 0 ? 0 : 1] = clampSlot (value);

    const auto effective = pickTwoSlots (requests[0], requests[1], getSlotStates());
    const int slot = layer == 0 ? effective.first : effective.second;
    return slot < 0 ? noPatchText : getSlotName (slot);
}

// A name matches first, ignoring case; otherwise the text must be all digits, so signs, spaces
// inside and decimal points give -1.
int PatchLoader::getSlotForText (const juce::String& text) const
{
    const auto trimmed = text.trim();

    {
        const juce::SpinLock::ScopedLockType lock (listLock);
        for (int i = 0; i < slotNames.size(); ++i)
            if (slotNames[i].compareIgnoreCase (trimmed) == 0)
                return i;
    }

    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789"))
        return -1;

    // Saturate instead of overflowing: anything past the last slot means the last slot.
    int value = 0;
    for (auto c : trimmed)
        value = std::min (value * 10 + (int) (c - '0'), numSlots);
    return std::min (value, numSlots - 1);
}

//==============================================================================
void PatchLoader::requestSlots (int a, int b, bool asynchronous)
{
    for (int attempt = 0; attempt < maxTries; ++attempt)
    {
        const auto effective = pickTwoSlots (a, b, getSlotStates());

        if (loadLayer (0, effective.first, asynchronous) && loadLayer (1, effective.second, asynchronous))
            break;

        // During a stop nothing is recorded as requested.
        if (stopping.load())
            return;
    }

    requested[0].store (a);
    requested[1].store (b);
}

// The slot already loaded (or the empty zone, when both are -1) costs nothing.
bool PatchLoader::loadLayer (int layer, int slot, bool asynchronous)
{
    if (slot == loadedSlot[(size_t) layer].load())
        return true;

    if (slot < 0)
    {
        // The empty zone still goes through the mailbox, so the audio thread replaces the old zone
        // and retires it.
        auto empty = std::make_unique<Zone>();
        empty->layer = layer;
        publishZone (layer, std::move (empty));
        loadedSlot[(size_t) layer].store (-1);
        publishLayerSource (layer, nullptr, {});
        return true;
    }

    // Only the thread waits for the audio thread to retire zones; loadNow builds at once.
    if (asynchronous)
        waitForRoom (layer);

    juce::String error;
    std::shared_ptr<const PatchSource> source = readPatchSlot (slot, &error);
    if (source == nullptr)
        return markSlotFailed (slot, error);

    const auto loop = computeLoop (layer, source->audio.getNumSamples(), source->sampleRate);
    auto zone = prepareZone (source->name, source->values, source->audio, source->sampleRate, loop, &error, &stopping);
    if (zone == nullptr)
        return markSlotFailed (slot, error);

    // The zone is published before the source and the applied loop, so the debounce state is reset
    // only after the new zone is in the mailbox.
    publishPreparedZone (layer, slot, std::move (zone));
    loadedSlot[(size_t) layer].store (slot);
    publishLayerSource (layer, std::move (source), loop);
    return true;
}

// Rejects slots outside the table and entries the scan already found to have failed; built-in
// entries are read from memory, the rest from disk.
std::unique_ptr<PatchSource> PatchLoader::readPatchSlot (int slot, juce::String* error)
{
    if (slot < 0 || slot >= slotCount())
    {
        storeFailureText (error, "no patch in that slot");
        return nullptr;
    }

    const auto& entry = entries[(size_t) slot];
    if (entry.failure.isNotEmpty())
    {
        storeFailureText (error, entry.failure);
        return nullptr;
    }

    if (entry.files != nullptr)
        return makePatchSource (entry.name, entry.files->patchJson, entry.files->audio, error);

    // Only regular files, read no further than their size at opening: a pipe named like a patch file
    // would hold the pass in open(), a link to a device would be read without end.
    platform::RegularFile json (entry.patchJson, maxPatchJsonBytes);
    if (! json.isUsable())
    {
        storeFailureText (error, "patch.json is missing or too big");
        return nullptr;
    }

    platform::RegularFile audio (entry.audioFile, maxAudioFileBytes);
    if (! audio.isUsable())
    {
        storeFailureText (error, "the audio file is missing or too big");
        return nullptr;
    }

    // A patch.json that can't be read is empty text, as JUCE's loadFileAsString gives it. The bytes
    // are read as that reads them, but by the gate: JUCE's own reading looks one byte past a file
    // that is only a UTF-8 byte-order mark, and these bytes have nothing after them.
    juce::MemoryBlock jsonBytes;
    const auto text = json.readAll (jsonBytes) ? gate::textFileString (jsonBytes.getData(), jsonBytes.getSize()) : juce::String();

    // The sample is read where the decoder looks: a file it refuses by its header costs no more than
    // that header, and no copy of the whole file is ever held.
    FileSampleBytes bytes (audio);
    return makePatchSource (entry.name, text, bytes, error);
}

// Layer 0 reads loopParams 0..2 and layer 1 reads 3..5; a missing parameter falls back to the
// default percent. An empty file gives the default LoopPoints.
LoopPoints PatchLoader::computeLoop (int layer, juce::int64 frames, double fileRate) const
{
    if (frames <= 0)
        return {};

    const float defaults[3] { defaultLoopPercents.start, defaultLoopPercents.end, defaultLoopPercents.crossfade };
    float percents[3];
    for (int i = 0; i < 3; ++i)
    {
        const auto* param = loopParams[(size_t) (layer * 3 + i)];
        percents[i] = param != nullptr ? param->load (std::memory_order_relaxed) : defaults[i];
    }
    return loopFromPercentages (frames, fileRate, percents[0], percents[1], percents[2]);
}

Zone* PatchLoader::takeZone (int layer) noexcept
{
    // An empty mailbox costs a plain load only.
    auto& box = mailbox[(size_t) layer];
    if (box.load (std::memory_order_acquire) == nullptr)
        return nullptr;
    return box.exchange (nullptr, std::memory_order_acq_rel);
}

// Called only by the audio thread, the single writer. When the free space wraps around the buffer
// end, the position is in the second block.
bool PatchLoader::retireZone (Zone* zone) noexcept
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    retireFifo.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 + size2 < 1)
        return false;

    // The pointer is in place before finishedWrite lets the loader see the position.
    retired[(size_t) (size1 > 0 ? start1 : start2)] = zone;
    retireFifo.finishedWrite (1);
    return true;
}

bool PatchLoader::isRoomWanted (int layer) const noexcept
{
    return roomWanted[(size_t) layer].load (std::memory_order_acquire);
}

void PatchLoader::answerRoomRequest (int layer) noexcept
{
    roomWanted[(size_t) layer].store (false, std::memory_order_release);
}

void PatchLoader::setOutputSampleRate (double rate) noexcept
{
    outputSampleRate.store (rate);
}

juce::StringArray PatchLoader::getOverLimitNames() const
{
    const juce::SpinLock::ScopedLockType lock (listLock);
    return overLimitNames;
}

juce::String PatchLoader::getFailureReason (int slot) const
{
    if (! juce::isPositiveAndBelow (slot, numSlots))
        return {};
    const juce::SpinLock::ScopedLockType lock (listLock);
    return failureReasons[(size_t) slot];
}

LoopPoints PatchLoader::getAppliedLoop (int layer) const noexcept
{
    const auto& loop = appliedLoop[(size_t) layer];
    return { loop[0].load(), loop[1].load(), loop[2].load() };
}

// Runs on every pass for each layer. With no source there is nothing to rebuild. A loop equal to
// the applied one clears any pending change.
void PatchLoader::checkLoopChange (int layer, bool asynchronous)
{
    auto& pending = pendingLoops[(size_t) layer];
    if (sources[(size_t) layer] == nullptr)
    {
        pending.pending = false;
        return;
    }

    const auto loop = computeLoop (layer, sourceFrames[(size_t) layer].load(), sourceRate[(size_t) layer].load());
    if (loop == getAppliedLoop (layer))
    {
        pending.pending = false;
        return;
    }

    // loadNow rebuilds at once, without the debounce.
    if (! asynchronous)
    {
        pending.pending = false;
        rebuildLayer (layer, loop, false);
        return;
    }

    // A loop control being moved rebuilds nothing; a loop that stayed put for a while is built once.
    const double now = platform::highResolutionMs();
    if (! pending.pending || pending.loop != loop)
    {
        pending.loop = loop;
        pending.stamp = now;
        pending.pending = true;
        return;
    }

    // Traced: a new loop seen at 0 ms is stamped; the same loop at 100 ms still waits; at 160 ms
    // (at least 150 ms) it is built. A different loop seen at 100 ms restamps and the wait starts
    // again.
    if (now - pending.stamp < loopRestMs)
        return;

    pending.pending = false;
    rebuildLayer (layer, loop, true);
}

// Rebuilds from the source kept in memory, so the file is not read again; the zone keeps the
// layer's loaded slot.
void PatchLoader::rebuildLayer (int layer, const LoopPoints& loop, bool asynchronous)
{
    const auto source = sources[(size_t) layer];
    if (source == nullptr)
        return;

    if (asynchronous)
        waitForRoom (layer);

    juce::String error;
    auto zone = prepareZone (source->name, source->values, source->audio, source->sampleRate, loop, &error, &stopping);

    if (zone != nullptr)
        publishPreparedZone (layer, loadedSlot[(size_t) layer].load(), std::move (zone));
    else if (stopping.load())
        return;

    // A loop that can't be built is not tried again until the parameters give another one.
    setAppliedLoop (layer, loop);
}

void PatchLoader::setAppliedLoop (int layer, const LoopPoints& loop)
{
    auto& applied = appliedLoop[(size_t) layer];
    applied[0].store (loop.start);
    applied[1].store (loop.end);
    applied[2].store (loop.crossfade);
}

// The frame count and rate stored here are what checkLoopChange computes loops from; a null source
// zeroes them, so the same loop percentages always give the default loop.
void PatchLoader::publishLayerSource (int layer, std::shared_ptr<const PatchSource> source, const LoopPoints& loop)
{
    setAppliedLoop (layer, loop);

    sourceRate[(size_t) layer].store (source != nullptr ? source->sampleRate : 0.0);
    sourceFrames[(size_t) layer].store (source != nullptr ? source->audio.getNumSamples() : 0);
    sources[(size_t) layer] = std::move (source);
    pendingLoops[(size_t) layer].pending = false;
}

void PatchLoader::publishPreparedZone (int layer, int slot, std::unique_ptr<Zone> zone)
{
    zone->slot = slot;
    zone->layer = layer;
    // Kernels are built only once an output rate is known; before setOutputSampleRate the zone is
    // published without them.
    if (const double rate = outputSampleRate.load(); rate > 0.0)
        rebuildKernelCache (*zone, rate);
    publishZone (layer, std::move (zone));
}

// liveZones counts the zones with audio for each layer. It rises here and falls in freeZone, and
// waitForRoom compares it with liveZonesAllowed.
void PatchLoader::publishZone (int layer, std::unique_ptr<Zone> zone)
{
    const bool hasAudio = zone->hasAudio();
    if (hasAudio)
        liveZones[(size_t) layer].fetch_add (1);

    // LayerInfo is filled outside the lock, so layerInfoLock guards only the revision bump and the
    // swap.
    LayerInfo info;
    info.slot = hasAudio ? zone->slot : -1;
    info.name = zone->name;
    info.peaks = zone->peaks;
    info.loopStart = zone->loop.start;
    info.loopEnd = zone->loop.end;
    info.crossfade = zone->loop.crossfade;
    info.frames = zone->frames;
    info.fileRate = zone->fileRate;

    {
        const juce::ScopedLock lock (layerInfoLock);
        info.revision = layerInfo[(size_t) layer].revision + 1;
        std::swap (layerInfo[(size_t) layer], info);
    }

    // A zone the audio thread never took is overtaken by the new one.
    if (auto* older = mailbox[(size_t) layer].exchange (zone.release(), std::memory_order_acq_rel))
        freeZone (older);
}

// With more than two zones with audio alive for the layer, the loader raises roomWanted and waits
// in 5 ms steps, freeing retired zones after each. It stops once the count drops, after 300 ms, or
// when the thread is told to exit, then lowers the flag; the build goes ahead in every case.
void PatchLoader::waitForRoom (int layer)
{
    freeRetiredZones();
    const double start = platform::highResolutionMs();
    auto& wanted = roomWanted[(size_t) layer];

    if (liveZones[(size_t) layer].load() > liveZonesAllowed)
    {
        while (! threadShouldExit())
        {
            if (platform::highResolutionMs() - start >= roomWaitMs)
                break;

            wanted.store (true);
            wait (roomStepMs);
            freeRetiredZones();

            if (liveZones[(size_t) layer].load() <= liveZonesAllowed)
                break;
        }
    }

    wanted.store (false);
}

// Takes every zone that is ready. The slots are nulled after freeing, so a later stop cannot free
// them twice.
void PatchLoader::freeRetiredZones()
{
    const auto scope = retireFifo.read (retireFifo.getNumReady());
    scope.forEach ([this] (int index) {
        freeZone (retired[(size_t) index]);
        retired[(size_t) index] = nullptr;
    });
}

// A zone with an out-of-range layer is counted against the nearest layer.
void PatchLoader::freeZone (Zone* zone)
{
    if (zone == nullptr)
        return;

    if (zone->hasAudio())
        liveZones[(size_t) juce::jlimit (0, numLayers - 1, zone->layer)].fetch_sub (1);

    delete zone;
    zonesFreed.fetch_add (1);
}
} // namespace tovra

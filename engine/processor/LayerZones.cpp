#include "engine/processor/LayerZones.h"

#include "engine/processor/PluginProcessor.h"
#include "engine/sampling/SampleReader.h"
#include "engine/patches/PatchLoader.h"

namespace
{
bool anyVoiceReads (const PluginProcessor& processor, const tovra::Zone* zone) noexcept
{
    for (const auto* voice : processor.voices)
        if (voice != nullptr && voice->refersTo (zone))
            return true;
    return false;
}
} // namespace

void LayerZones::refresh (tovra::PatchLoader& loader, PluginProcessor& processor) noexcept
{
    // An empty mailbox costs a plain load only; a full list leaves the zone there for later.
    auto& mailbox = loader.mailbox[(size_t) layer];
    if (count < capacity && mailbox.load (std::memory_order_acquire) != nullptr)
    {
        if (auto* zone = mailbox.exchange (nullptr, std::memory_order_acq_rel))
        {
            entries[count++] = zone;
            current = zone;
        }
    }

    retireUnused (loader, processor);

    auto& roomWanted = loader.roomWanted[(size_t) layer];
    if (roomWanted.load (std::memory_order_acquire))
    {
        if (count > roomLimit)
        {
            tovra::Zone* oldest = nullptr;
            for (int i = 0; i < count && oldest == nullptr; ++i)
                if (entries[i] != current)
                    oldest = entries[i];

            // Cut hard (the voice's short stop fade); the zone is retired at a later block once its
            // last reader has finished.
            for (auto* voice : processor.voices)
                if (voice != nullptr && voice->getCurrentlyPlayingNote() >= 0 && voice->refersTo (oldest))
                    voice->stopNote (0.0f, false);
        }
        roomWanted.store (false, std::memory_order_release);
    }
}

void LayerZones::retireUnused (tovra::PatchLoader& loader, PluginProcessor& processor) noexcept
{
    int i = 0;
    while (i < count)
    {
        auto* zone = entries[i];
        if (zone == current || anyVoiceReads (processor, zone))
        {
            ++i;
            continue;
        }

        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        loader.retireFifo.prepareToWrite (1, start1, size1, start2, size2);
        if (size1 + size2 < 1)
        {
            ++i; // the queue is full: offered again at a later block
            continue;
        }

        // The pointer is in place before finishedWrite lets the loader see the position.
        loader.retired[(size_t) (size1 > 0 ? start1 : start2)] = zone;
        loader.retireFifo.finishedWrite (1);
        removeAt (i);
    }
}

void LayerZones::clear()
{
    for (int i = 0; i < count; ++i)
    {
        delete entries[i];
        entries[i] = nullptr;
    }
    count = 0;
    current = nullptr;
}

void LayerZones::removeAt (int index) noexcept
{
    for (int j = index; j + 1 < count; ++j)
        entries[j] = entries[j + 1];
    --count;
    entries[count] = nullptr;
}

void PluginProcessor::refreshLayerZones() noexcept
{
    for (auto& zones : layerZones)
        zones.refresh (patchLoader, *this);

    for (size_t layer = 0; layer < layerZones.size(); ++layer)
        voiceParams.zones[layer] = layerZones[layer].current;
}

void PluginProcessor::rebuildKernelCaches (double sampleRate)
{
    for (auto& zones : layerZones)
        for (int i = 0; i < zones.count; ++i)
            if (zones.entries[i]->kernelCache.sampleRate != sampleRate)
                tovra::rebuildKernelCache (*zones.entries[i], sampleRate);
}

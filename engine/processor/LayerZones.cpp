#include "engine/processor/LayerZones.h"

#include "engine/patches/PatchLoader.h"
#include "engine/voice/SynthVoice.h"

namespace tovra
{
namespace
{
bool anyVoiceReads (const SynthVoice* const* voices, int numVoices, const tovra::Zone* zone) noexcept
{
    for (int i = 0; i < numVoices; ++i)
        if (voices[i] != nullptr && voices[i]->refersTo (zone))
            return true;
    return false;
}
} // namespace

void LayerZones::refresh (tovra::PatchLoader& loader, SynthVoice* const* voices, int numVoices) noexcept
{
    // A full list leaves the zone in the mailbox for later.
    if (count < capacity)
    {
        if (auto* zone = loader.takeZone (layer))
        {
            entries[count++] = zone;
            current = zone;
        }
    }

    retireUnused (loader, voices, numVoices);

    if (loader.isRoomWanted (layer))
    {
        if (count > roomLimit)
        {
            tovra::Zone* oldest = nullptr;
            for (int i = 0; i < count && oldest == nullptr; ++i)
                if (entries[i] != current)
                    oldest = entries[i];

            // Cut hard (the voice's short stop fade); the zone is retired at a later block once its
            // last reader has finished.
            for (int i = 0; i < numVoices; ++i)
            {
                auto* voice = voices[i];
                if (voice != nullptr && voice->getCurrentlyPlayingNote() >= 0 && voice->refersTo (oldest))
                    voice->stopNote (0.0f, false);
            }
        }
        loader.answerRoomRequest (layer);
    }
}

void LayerZones::retireUnused (tovra::PatchLoader& loader, const SynthVoice* const* voices, int numVoices) noexcept
{
    int i = 0;
    while (i < count)
    {
        auto* zone = entries[i];
        if (zone == current || anyVoiceReads (voices, numVoices, zone))
        {
            ++i;
            continue;
        }

        if (! loader.retireZone (zone))
        {
            ++i; // the queue is full: offered again at a later block
            continue;
        }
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
} // namespace tovra

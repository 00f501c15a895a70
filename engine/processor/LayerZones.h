#pragma once

#include <cstdint>

namespace tovra
{
class SynthVoice;
class PatchLoader;
struct Zone;

// The audio thread's zones of one layer: taken over from the loader's mailbox, the newest one used by
// new notes, older ones kept while some voice still reads them and then handed back through the
// loader's retire queue. Audio thread only (and prepareToPlay / teardown while no audio runs); it
// never allocates, frees or locks.
struct LayerZones
{
    static constexpr int capacity = 64;
    static constexpr int roomLimit = 2; // more entries than this may be cut when the loader asks

    explicit LayerZones (int layerIndex) noexcept : layer (layerIndex) {}
    ~LayerZones() { clear(); }

    // Take-over, retirement and the room request, once per block. `voices` are every voice whose
    // readers may hold a zone (numVoices of them).
    void refresh (tovra::PatchLoader& loader, SynthVoice* const* voices, int numVoices) noexcept;

    // Hands every entry that is not current and that no voice reads to the loader's retire queue.
    void retireUnused (tovra::PatchLoader& loader, const SynthVoice* const* voices, int numVoices) noexcept;

    // Teardown: frees every zone held, after the loader has stopped and no voice refers to one.
    void clear();

    const int32_t layer;
    tovra::Zone* entries[capacity] {}; // oldest first, in hand-over order
    int32_t count = 0;
    tovra::Zone* current = nullptr; // what new notes play; null until the first hand-over

private:
    void removeAt (int index) noexcept;

    LayerZones (const LayerZones&) = delete;
    LayerZones& operator= (const LayerZones&) = delete;
};
} // namespace tovra

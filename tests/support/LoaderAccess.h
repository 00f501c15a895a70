#pragma once

#include "engine/patches/PatchLoader.h"

namespace tovra::testsupport
{
// The loader's internals that tests watch or drive directly; nothing else reaches them.
struct LoaderAccess
{
    using Loader = tovra::PatchLoader;

    static auto& entries (Loader& l) { return l.entries; }
    static auto& requested (Loader& l) { return l.requested; }
    static auto& loadedSlot (Loader& l) { return l.loadedSlot; }
    static auto& liveZones (Loader& l) { return l.liveZones; }
    static auto& roomWanted (Loader& l) { return l.roomWanted; }
    static auto& mailbox (Loader& l) { return l.mailbox; }
    static auto& retireFifo (Loader& l) { return l.retireFifo; }
    static auto& zonesFreed (Loader& l) { return l.zonesFreed; }
    static auto& scanLock (Loader& l) { return l.scanLock; }
    static double outputSampleRate (const Loader& l) { return l.outputSampleRate.load(); }

    // A slot failing as a loader pass would mark it.
    static bool markSlotFailed (Loader& l, int slot, const juce::String& text) { return l.markSlotFailed (slot, text); }
    // The loader's step that frees what waits in the retire queue.
    static void freeRetiredZones (Loader& l) { l.freeRetiredZones(); }
};
} // namespace tovra::testsupport

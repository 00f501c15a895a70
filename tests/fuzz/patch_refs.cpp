// Notes (patch references) as presets and states carry them: reading, the preset note test and the
// resolution against installed patches must agree with each other and never crash.
#include "engine/patches/PatchFolder.h"
#include "engine/patches/PatchRefs.h"
#include "gate/TextGate.h"
#include "kit/PresetFile.h"

#include <cstddef>
#include <cstdint>

using namespace tovra;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // As a note reaches us: a string from XML, so whatever JUCE makes of the bytes.
    const auto note = gate::textFileString (data, size);

    const auto refs = tovra::readPatchRefs (note);
    if (refs.status != tovra::PatchRefStatus::ok && (refs.patchA.isNotEmpty() || refs.patchB.isNotEmpty()))
        __builtin_trap();
    for (const auto& name : { refs.patchA, refs.patchB })
        if (name.length() > tovra::maxRefNameLength || name != name.trim())
            __builtin_trap();

    // A note that reads as references is an object, so a preset may carry it.
    if (refs.status == tovra::PatchRefStatus::ok && note.getNumBytesAsUTF8() <= (size_t) jix::maxNoteBytes
        && ! jix::isPresetNote (note))
        __builtin_trap();

    const auto again = tovra::readPatchRefs (tovra::writePatchRefs (refs.patchA, refs.patchB));
    if (again.status != tovra::PatchRefStatus::ok || again.patchA != refs.patchA || again.patchB != refs.patchB)
        __builtin_trap();

    const juce::StringArray slotNames { "dusk", "Dusk", "starlight", refs.patchA, refs.patchB };
    std::vector<int> states ((size_t) tovra::numSlots, tovra::slotEmpty);
    for (int i = 0; i < slotNames.size(); ++i)
        states[(size_t) i] = tovra::slotAvailable;
    const auto resolution = tovra::resolvePatchRefs (note, size > 0 ? data[0] : 0, 3, slotNames, states);
    for (const int slot : { resolution.slotA, resolution.slotB })
        if (slot < 0 || slot >= tovra::numSlots)
            __builtin_trap();
    return 0;
}

// Feeds arbitrary bytes to the plug-in state restore and the patch-reference reader. A restore must
// never crash or hang; whatever it restored must save and restore to the same bytes.
#include "engine/patches/PatchRefs.h"
#include "engine/processor/PluginProcessor.h"
#include "gate/TextGate.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace tovra;

namespace
{
PluginProcessor& processor()
{
    // Built once and never torn down: the loader thread and the message manager outlive every input.
    static auto* juceInit = new juce::ScopedJuceInitialiser_GUI();
    static auto* instance = new PluginProcessor();
    juce::ignoreUnused (juceInit);
    return *instance;
}

juce::MemoryBlock stateOf (PluginProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void checkFinite (PluginProcessor& p)
{
    for (auto* parameter : p.getParameters())
        if (! std::isfinite (parameter->getValue()))
            __builtin_trap();
    for (const auto& spec : params::rows)
        if (! std::isfinite (p.parameters.getRawParameterValue (spec.id)->load()))
            __builtin_trap();
}

void checkPatchRefs (const juce::String& text)
{
    const auto refs = tovra::readPatchRefs (text);
    if (refs.status != tovra::PatchRefStatus::ok && (refs.patchA.isNotEmpty() || refs.patchB.isNotEmpty()))
        __builtin_trap();
    for (const auto& name : { refs.patchA, refs.patchB })
        if (name.length() > tovra::maxRefNameLength || name != name.trim())
            __builtin_trap();

    const auto again = tovra::readPatchRefs (tovra::writePatchRefs (refs.patchA, refs.patchB));
    if (again.status != tovra::PatchRefStatus::ok || again.patchA != refs.patchA || again.patchB != refs.patchB)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    // Notes reach the reader only as strings, and only UTF-8 becomes one.
    if (const auto note = gate::utf8String (data + 1, size - 1))
        checkPatchRefs (*note);

    auto& p = processor();
    if ((data[0] & 1) == 0)
    {
        // The bytes as the host hands them over.
        p.setStateInformation (data + 1, (int) size - 1);
    }
    else
    {
        // The bytes as the XML text of a well-formed blob, so the XML and the note are reached often.
        juce::MemoryBlock blob;
        blob.append ("VC2!", 4);
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) (size - 1));
        blob.append (&length, 4);
        blob.append (data + 1, size - 1);
        blob.append ("", 1);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    // No value that is no finite number reaches a parameter, from the state or from an A/B slot.
    checkFinite (p);
    p.kit.toggleAb();
    checkFinite (p);
    p.kit.toggleAb();

    const auto saved = stateOf (p);
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    if (stateOf (p) != saved)
        __builtin_trap();
    return 0;
}

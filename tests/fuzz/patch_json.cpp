// Feeds arbitrary text to the patch.json reader; what it accepts must be valid and write back.
#include "engine/patches/PatchJson.h"
#include "gate/TextGate.h"

#include <cstddef>
#include <cstdint>

using namespace tovra;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // As the loader reads the file: bytes that aren't UTF-8 are taken for Windows-1252.
    const auto text = gate::textFileString (data, size);
    juce::String error;
    const auto values = tovra::parsePatchJson (text, &error);

    if (! values.has_value())
    {
        if (error.isEmpty())
            __builtin_trap();
        return 0;
    }

    if (! values->isValid())
        __builtin_trap();

    const auto back = tovra::parsePatchJson (tovra::writePatchJson (*values), nullptr);
    if (! back.has_value() || back->rootNote != values->rootNote || back->fineTuneCents != values->fineTuneCents
        || back->levelTrimDb != values->levelTrimDb)
        __builtin_trap();

    return 0;
}

// Preset documents as they come from disk: whatever the bytes, reading one must neither crash nor
// hang, and a note it yields must pass the note test.
#include "gate/TextGate.h"
#include "kit/PresetFile.h"
#include "kit/Presets.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace tovra;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) jix::maxPresetFileBytes)
        return 0;
    // As a user file is read: the encoding guessed from the bytes.
    const auto text = gate::textFileString (data, size);
    const juce::String pluginId ("com.moskelt.tovra42");

    if (auto xml = jix::parsePresetDocument (text))
    {
        if (auto preset = jix::readPreset (*xml, pluginId))
        {
            if (preset->note.isNotEmpty() && ! jix::isPresetNote (preset->note))
                std::abort();
            // A value that is no finite number never comes out of a document.
            for (const auto& entry : preset->values)
                if (! std::isfinite (entry.second))
                    std::abort();
        }
        jix::readPresetNote (*xml, pluginId);
    }
    jix::isPresetNote (text);
    return 0;
}

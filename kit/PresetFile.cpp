#include "kit/PresetFile.h"

#include "gate/JsonGate.h"
#include "gate/XmlGate.h"

namespace tovra::jix
{
namespace
{
bool isReservedDeviceName (const juce::String& stem)
{
    // Windows opens a device, not a file, for these names whatever extension follows.
    static const juce::StringArray devices { "CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$",
                                             "COM0", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
                                             "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9" };
    auto base = stem.upToFirstOccurrenceOf (".", false, false).trimEnd();
    return devices.contains (base, true);
}
} // namespace

juce::String presetFileStem (const juce::String& name)
{
    auto stem = juce::File::createLegalFileName (name.trim()).trim();
    if (isReservedDeviceName (stem))
        stem = "_" + stem;
    return stem;
}

bool isPresetNote (const juce::String& note)
{
    if (note.getNumBytesAsUTF8() > (size_t) maxNoteBytes)
        return false;
    juce::var parsed;
    return gate::parseJson (note, maxNoteDepth, parsed).wasOk() && parsed.getDynamicObject() != nullptr;
}

juce::String readPresetNote (const juce::XmlElement& root, const juce::String& pluginId)
{
    const juce::XmlElement* extras = nullptr;
    for (auto* child : root.getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("JixExtras"))
            continue;
        if (extras != nullptr)
            return {}; // two or more: no note
        extras = child;
    }
    if (extras == nullptr || extras->getStringAttribute ("owner") != pluginId)
        return {};
    auto candidate = extras->getAllSubText();
    return isPresetNote (candidate) ? candidate : juce::String();
}

std::unique_ptr<juce::XmlElement> parsePresetDocument (const juce::String& text)
{
    return gate::parseXml (text);
}
} // namespace tovra::jix

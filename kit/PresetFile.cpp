#include "kit/PresetFile.h"

#include "gate/JsonGate.h"
#include "gate/TextGate.h"
#include "gate/XmlGate.h"
#include "platform/FileChanges.h"
#include "platform/RegularFile.h"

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

// Replaces the target only once every byte is on disk, so a failed save never damages an
// existing preset.
juce::Result writeDocument (const juce::XmlElement& xml, const juce::File& target)
{
    juce::MemoryOutputStream text;
    xml.writeTo (text, {});
    return tovra::platform::replaceFileWith (target, text.getData(), text.getDataSize());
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

std::optional<Preset> readPreset (const juce::XmlElement& root, const juce::String& pluginId)
{
    if (! root.getTagName().equalsIgnoreCase ("JixPreset")) // as hasTagName, without its debug complaint
        return {};
    // Only the children's tags and attributes matter; text (a note) has no place in a ValueTree.
    juce::XmlElement shallow (root.getTagName());
    for (auto* child : root.getChildIterator())
    {
        if (child->isTextElement())
            continue;
        auto* copy = shallow.createNewChildElement (child->getTagName());
        for (int i = 0; i < child->getNumAttributes(); ++i)
            copy->setAttribute (child->getAttributeName (i), child->getAttributeValue (i));
    }
    Preset preset;
    preset.values = fromPresetTree (juce::ValueTree::fromXml (shallow));
    preset.note = readPresetNote (root, pluginId);
    return preset;
}

std::optional<PresetDocument> readPresetText (const juce::String& text, const juce::String& pluginId)
{
    auto xml = parsePresetDocument (text);
    if (xml == nullptr)
        return {};
    auto preset = readPreset (*xml, pluginId);
    if (! preset)
        return {};
    PresetDocument document { std::move (*preset), std::nullopt };
    if (xml->hasAttribute ("name"))
        document.name = xml->getStringAttribute ("name");
    return document;
}

std::optional<Preset> readPresetFile (const juce::File& file, const juce::String& pluginId, PresetFileFault* fault)
{
    auto failed = [fault] (PresetFileFault why) {
        if (fault != nullptr)
            *fault = why;
        return std::optional<Preset>();
    };
    // Only a regular file, read no further than its size at opening: a pipe named like a preset
    // would hold a program change in open(), a link to a device would be read without end.
    tovra::platform::RegularFile regular (file, maxPresetFileBytes);
    if (! regular.isUsable())
        return failed (file.exists() ? PresetFileFault::invalid : PresetFileFault::missing);
    juce::MemoryBlock bytes;
    if (! regular.readAll (bytes))
        return failed (PresetFileFault::unreadable);
    auto xml = parsePresetDocument (gate::textFileString (bytes.getData(), bytes.getSize()));
    auto preset = xml != nullptr ? readPreset (*xml, pluginId) : std::nullopt;
    if (! preset)
        return failed (PresetFileFault::invalid);
    if (fault != nullptr)
        *fault = PresetFileFault::none;
    return preset;
}

juce::Result writePresetFile (const juce::File& target, const Preset& preset, const juce::String& name, const juce::String& pluginId)
{
    auto tree = toPresetTree (preset.values, "JixPreset");
    tree.setProperty ("name", name, nullptr);
    tree.setProperty ("plugin", pluginId, nullptr);
    tree.setProperty ("formatVersion", 1, nullptr);
    auto xml = tree.createXml();
    if (preset.note.isNotEmpty())
    {
        auto* extrasElement = xml->createNewChildElement ("JixExtras");
        extrasElement->setAttribute ("owner", pluginId);
        extrasElement->addTextElement (preset.note);
    }
    return writeDocument (*xml, target);
}
} // namespace tovra::jix

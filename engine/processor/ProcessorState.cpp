// The plug-in state: the parameters, the layers' patch names and the kit's own state.
#include "engine/processor/PluginProcessor.h"

#include "engine/patches/PatchLoader.h"
#include "gate/TextGate.h"
#include "gate/XmlGate.h"

#include <cmath>

namespace tovra
{
namespace
{
const juce::Identifier kitStateType { "JixKit" };

// Our own states hold about 130 elements. JUCE's XML reader recurses once per nested element and
// needs a '<' for each, so a blob with more than this many can't nest deep enough to exhaust the stack.
constexpr int maxStateElements = 1024;

// JUCE's getXmlFromBinary, refusing texts it could not read safely: broken UTF-8, more tags than
// any state of ours has, and what the gate refuses.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356; // "VC2!"
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};

    const auto* text = static_cast<const char*> (data) + 8;
    const auto textBytes = juce::jmin (sizeInBytes - 8, length);
    int tags = 0;
    for (int i = 0; i < textBytes; ++i)
        if (text[i] == '<' && ++tags > maxStateElements)
            return {};

    // JUCE's reader steps over multi-byte sequences without looking, so broken UTF-8 at the end of
    // the text would make it read past it.
    const auto xmlText = gate::utf8String (text, (size_t) textBytes);
    if (! xmlText)
        return {};

    return gate::parseXml (*xmlText);
}
void removeChildrenOfType (juce::ValueTree& tree, const juce::Identifier& type)
{
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).hasType (type))
            tree.removeChild (i, nullptr);
}
// The restored tree becomes the parameter tree and is saved again as it is. What we don't know (a
// later version's parameters, children, attributes) stays as it came. Each of our parameters keeps
// only its first entry, the one the restore reads: JUCE would tie the parameter to the last one and
// save into that, so a stale first entry would win the next restore.
juce::ValueTree parameterEntries (const juce::ValueTree& restored, juce::AudioProcessorValueTreeState& parameters)
{
    static const juce::Identifier paramType { "PARAM" }, idProperty { "id" }, valueProperty { "value" };
    juce::ValueTree entries (parameters.state.getType());
    entries.copyPropertiesAndChildrenFrom (restored, nullptr);
    juce::StringArray seen;
    for (int i = 0; i < entries.getNumChildren(); ++i)
    {
        const auto child = entries.getChild (i);
        const auto id = child.getProperty (idProperty).toString();
        if (! child.hasType (paramType) || parameters.getParameter (id) == nullptr)
            continue;
        if (seen.contains (id))
        {
            entries.removeChild (i--, nullptr);
            continue;
        }
        seen.add (id);

        // Rebuilt property by property, the first of each name: a tree read from XML can hold one
        // name twice, and then the tree and its XML disagree about which value counts.
        juce::ValueTree entry (paramType);
        for (int p = 0; p < child.getNumProperties(); ++p)
        {
            const auto name = child.getPropertyName (p);
            entry.setProperty (name, child.getProperty (name), nullptr);
        }
        // Read here, where an exponent too long for JUCE's own reading of the text can't overflow,
        // and a value that is no finite number reads as unreadable text does.
        if (entry.hasProperty (valueProperty))
            entry.setProperty (valueProperty, (double) gate::finiteFloatOf (entry[valueProperty]), nullptr);

        entries.removeChild (i, nullptr);
        entries.addChild (entry, i, nullptr);
    }
    return entries;
}
} // namespace

int PluginProcessor::currentSlot (int layer) const noexcept
{
    const float value = raw (layer == 1 ? params::patchB : params::patchA);
    if (! (value > 0.0f)) // also NaN
        return 0;
    return (int) juce::jmin (255.0f, std::nearbyint (value));
}

juce::String PluginProcessor::layerPatchName (int layer)
{
    const int slot = currentSlot (layer);
    {
        const juce::ScopedLock lock (noticeLock);
        const auto& cached = cachedNames[(size_t) layer];
        if (cached.name.isNotEmpty() && cached.slot == slot)
            return cached.name;
    }
    if (auto* loader = loaderHandle.load())
        return loader->getSlotName (slot);
    return {};
}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    // A host may have sent a switch a value that is no number, which JUCE keeps as it came; it is
    // saved as what the audio path plays for it (JUCE's writer has no form for a NaN).
    static const juce::Identifier paramType { "PARAM" }, idProperty { "id" }, valueProperty { "value" };
    for (auto child : state)
    {
        const auto number = child[valueProperty];
        if (! child.hasType (paramType) || ! number.isDouble() || std::isfinite ((double) number))
            continue;
        for (const auto& spec : params::rows)
            if (child[idProperty].toString() == spec.id)
                child.setProperty (valueProperty, spec.playable ((float) (double) number), nullptr);
    }

    // Scans the patch folder if that hasn't happened yet, so the slot names are known.
    if (auto* loader = loaderHandle.load())
        loader->getPatchNames();

    juce::ValueTree patches (tovra::patchesType);
    patches.setProperty (tovra::noteProperty, tovra::writePatchRefs (layerPatchName (0), layerPatchName (1)), nullptr);
    state.appendChild (patches, nullptr);
    kit.saveState (state);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    auto kitState = tree.createCopy();
    const auto refs = tovra::readPatchRefs (tree.getChildWithName (tovra::patchesType)
                                                .getProperty (tovra::noteProperty)
                                                .toString());

    // Every copy goes, not only the first: what stays becomes the parameter tree, and a second
    // copy would be saved again beside the new children, growing the state with every save.
    removeChildrenOfType (tree, kitStateType);
    removeChildrenOfType (tree, tovra::patchesType);

    jix::replaceState (parameters, parameterEntries (tree, parameters));

    auto* loader = loaderHandle.load();
    const auto slotNames = loader != nullptr ? loader->getPatchNames() : juce::StringArray();

    {
        const juce::ScopedLock lock (noticeLock);
        const juce::String wanted[] { refs.patchA, refs.patchB };
        for (int layer = 0; layer < 2; ++layer)
        {
            cachedNames[(size_t) layer] = {};
            if (refs.status != tovra::PatchRefStatus::ok || wanted[layer].isEmpty())
                continue;

            const int current = currentSlot (layer);
            const int found = tovra::findPatchByName (wanted[layer], slotNames);
            if (found < 0)
            {
                // Not installed: the layer keeps its slot and the page shows the name as missing.
                cachedNames[(size_t) layer] = { wanted[layer], current };
            }
            else if (found != current)
            {
                // Installed in another slot than when the state was saved.
                if (auto* parameter = parameters.getParameter (layer == 1 ? "patch_b" : "patch_a"))
                {
                    const auto& range = parameter->getNormalisableRange();
                    parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue ((float) found)));
                }
            }
        }
    }

    kit.restoreState (kitState);

    if (loader != nullptr)
        loader->loadNow();
}
} // namespace tovra

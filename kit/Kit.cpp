#include "kit/Kit.h"

#include "gate/XmlGate.h"
#include "kit/HostCallOnItsThread.h"

namespace tovra::jix
{
namespace
{
constexpr const char* testModeVariable = "TOVRA42_TEST_TONES";
} // namespace

Kit::Kit (juce::AudioProcessor& p, const KitIdentity& identity, const KitConfig& c)
    : presets (p, identity.vendor, identity.product, identity.pluginId),
      history (p),
      config (c),
      processor (p),
      offThreadChanges (p)
{
    rememberedWidth = config.defaultWidth;
    rememberedHeight = config.defaultHeight;
    zoomPercent = 100;
    testMode = juce::SystemStats::getEnvironmentVariable (testModeVariable, {}) == "1";

    // Settle every float parameter on the plain value its normalised value maps back to, so
    // snapshots and presets compare against what the parameter really holds.
    for (auto* parameter : processor.getParameters())
        if (dynamic_cast<juce::AudioParameterFloat*> (parameter) != nullptr)
            parameter->setValue (parameter->getValue());

    presets.matchFactory();
}

// Members go in reverse order: the off-thread changes' pending message, the slots, the kit lock, the
// history (which leaves the processor's listeners), the preset store.
Kit::~Kit() = default;

EditorSize Kit::editorSize() const
{
    switch (config.windowMode)
    {
        case WindowMode::fixed:
            return { config.defaultWidth, config.defaultHeight };
        case WindowMode::zoom:
        {
            const auto z = zoomPercent.load();
            return { z * config.defaultWidth / 100, z * config.defaultHeight / 100 };
        }
        default:
            return { rememberedWidth.load(), rememberedHeight.load() };
    }
}

int Kit::getShownZoom() const noexcept
{
    const auto saved = zoomPercent.load();
    return config.windowMode == WindowMode::zoom ? juce::jmin (saved, zoomLimit.load()) : saved;
}

EditorSize Kit::shownEditorSize() const
{
    if (config.windowMode != WindowMode::zoom)
        return editorSize();
    const auto z = getShownZoom();
    return { z * config.defaultWidth / 100, z * config.defaultHeight / 100 };
}

void Kit::rememberEditorSize (int width, int height)
{
    if (config.windowMode != WindowMode::resizable)
        return;
    rememberedWidth.exchange (juce::jlimit (config.minWidth, config.maxWidth, width));
    rememberedHeight.exchange (juce::jlimit (config.minHeight, config.maxHeight, height));
}

bool Kit::setZoom (int percent)
{
    if (config.windowMode != WindowMode::zoom || ! isZoomStep (percent))
        return false;
    return zoomPercent.exchange (percent) != percent;
}

void Kit::saveState (juce::ValueTree& state)
{
    juce::ValueTree kit (ids::jixKit);
    const auto size = editorSize();
    const auto name = presets.currentName();
    kit.setProperty (ids::preset, name, nullptr);
    kit.setProperty (ids::editorWidth, size.width, nullptr);
    kit.setProperty (ids::editorHeight, size.height, nullptr);
    if (config.windowMode == WindowMode::zoom)
        kit.setProperty (ids::zoom, zoomPercent.load(), nullptr);
    {
        const juce::ScopedLock sl (kitLock);
        kit.setProperty (ids::abActive, abActive, nullptr);
        if (slots[0])
            kit.appendChild (toSlotTree (*slots[0], ids::slotA), nullptr);
        if (slots[1])
            kit.appendChild (toSlotTree (*slots[1], ids::slotB), nullptr);
    }
    state.appendChild (kit, nullptr);
}

void Kit::restoreState (juce::ValueTree& state)
{
    auto kit = state.getChildWithName (ids::jixKit);
    if (! kit.isValid())
    {
        history.clear();
        presets.matchFactory();
        return;
    }
    state.removeChild (kit, nullptr);

    const int width = kit.getProperty (ids::editorWidth, config.defaultWidth);
    const int height = kit.getProperty (ids::editorHeight, config.defaultHeight);
    if (config.windowMode == WindowMode::resizable)
    {
        rememberedWidth.exchange (juce::jlimit (config.minWidth, config.maxWidth, width));
        rememberedHeight.exchange (juce::jlimit (config.minHeight, config.maxHeight, height));
    }
    if (config.windowMode == WindowMode::zoom)
    {
        const int z = kit.getProperty (ids::zoom, 100);
        zoomPercent.exchange (isZoomStep (z) ? z : 100);
    }
    {
        const juce::ScopedLock sl (kitLock);
        abActive = juce::jlimit (0, 1, (int) kit.getProperty (ids::abActive, 0));
        const auto a = kit.getChildWithName (ids::slotA);
        const auto b = kit.getChildWithName (ids::slotB);
        slots[0] = a.isValid() ? std::optional<Snapshot> (fromSlotTree (processor, a)) : std::nullopt;
        slots[1] = b.isValid() ? std::optional<Snapshot> (fromSlotTree (processor, b)) : std::nullopt;
    }
    history.clear();
    presets.select (kit.getProperty (ids::preset, juce::String()).toString());
}

bool Kit::loadPreset (const juce::String& name, juce::String* problem)
{
    auto edit = history.startEdit();
    if (! presets.load (name, problem))
        return false;
    history.push (std::move (edit), snapshot (processor));
    return true;
}

bool Kit::loadPresetForHost (const juce::String& name)
{
    const auto change = presets.load (name);
    if (! change)
        return false;
    // Inside the host's own call on its thread the wrapper has told the host of each value already:
    // told again once a view is attached, it would look like the player's edits.
    if (! HostCallOnItsThread::inside())
        offThreadChanges.tellHost (*change);
    return true;
}

void Kit::toggleAb()
{
    const auto snap = snapshot (processor);
    Snapshot chosen;
    {
        const juce::ScopedLock sl (kitLock);
        slots[abActive] = snap;
        abActive = 1 - abActive;
        if (! slots[abActive])
            slots[abActive] = snap;
        chosen = *slots[abActive];
    }
    // Applied outside the lock: parameter listeners and the host run from here.
    applySnapshot (processor, chosen);
}

void Kit::copyAb()
{
    const auto snap = snapshot (processor);
    const juce::ScopedLock sl (kitLock);
    slots[1 - abActive] = snap;
}

int Kit::getAbActive() const
{
    const juce::ScopedLock sl (kitLock);
    return abActive;
}

std::optional<Snapshot> Kit::getSlot (int index) const
{
    const juce::ScopedLock sl (kitLock);
    return slots[index == 0 ? 0 : 1];
}

void replaceState (juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& restored)
{
    // The parameter tree's own entries; a child of another type is not a parameter's, whatever id it bears.
    static const juce::Identifier entryType { "PARAM" };
    const auto entryFor = [&] (const juce::String& id) {
        for (const auto& child : restored)
            if (child.hasType (entryType) && child[ids::id].toString() == id)
                return child;
        return juce::ValueTree();
    };

    // JUCE's replaceState sends every stored value that differs in any bit from the present one,
    // before the tolerance below can hold it back. So it gets a tree in which our parameters' values
    // are their present ones, and the loop below alone moves them, from the restored values. JUCE
    // also ties a parameter to the first child bearing its id, whatever its type, and saves into it:
    // a child of another type bearing a parameter's id is left out.
    auto tree = restored.createCopy();
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        const auto* present = parameters.getRawParameterValue (child[ids::id].toString());
        if (present == nullptr)
            continue;
        if (! child.hasType (entryType))
            tree.removeChild (i, nullptr);
        else if (child.hasProperty (ids::value))
            child.setProperty (ids::value, present->load(), nullptr);
    }
    parameters.replaceState (tree);

    constexpr float unchangedTolerance = 1e-6f;
    for (auto* p : parameters.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        if (ranged == nullptr)
            continue;
        const auto child = entryFor (ranged->getParameterID());
        const auto target = child.isValid() && child.hasProperty (ids::value)
                                ? normalisedOf (*ranged, gate::finiteFloatOf (child[ids::value]))
                                : ranged->getDefaultValue();
        if (std::abs (ranged->getValue() - target) > unchangedTolerance)
            ranged->setValueNotifyingHost (target);
    }
}
} // namespace tovra::jix

/*
 * Builds and tears down the processor and answers the host's plain questions about name, MIDI,
 * editor, buses and programs. The constructor fills its members in declaration order: the
 * parameter tree, the kit, the raw-value lookup, then the patch loader fed with those values. It
 * then builds the shared tables and voices, and only at the end publishes the loader through
 * loaderHandle. The destructor withdraws that handle first, stops the loader, and silences the
 * voices before the zones are freed. Programs map to the kit's factory presets by index and by
 * name, and the two patch-text functions reach the loader only through loaderHandle.
 */
#include "engine/processor/PluginProcessor.h"

#include "engine/sampling/KernelTables.h"
#include "engine/voice/SynthSound.h"

namespace tovra
{
namespace
{
const jix::KitIdentity kitIdentity { "moskelt", "tovra42", "com.moskelt.tovra42" };
const jix::KitConfig kitConfig { 936, 560, 520, 340, 1600, 1000, jix::WindowMode::zoom };

// Each parameter's atomic is looked up by the id in params::table, so rawValues[i] follows the
// table's order and rawValue indexes it by params::Id.
std::array<std::atomic<float>*, params::numParameters> lookUpRawValues (juce::AudioProcessorValueTreeState& parameters)
{
    std::array<std::atomic<float>*, params::numParameters> values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = parameters.getRawParameterValue (params::table[i].id);
    return values;
}

// The lambdas hold a reference to a processor that is still being built when createLayout receives
// them. They are safe to call early because they reach the loader only through loaderHandle, which
// stays null until the constructor's last step.
params::PatchText patchTextOf (PluginProcessor& processor)
{
    return { [&processor] (int layer, int slot) { return processor.patchNameOfSlot (layer, slot); },
             [&processor] (const juce::String& text) { return processor.slotOfPatchName (text); } };
}
} // namespace

// Order matters here: rawValues must be filled before patchLoader, which is handed atomics through
// rawValue, and the header declares the members in that order.
PluginProcessor::PluginProcessor (EditorFactory makeEditor)
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Parameters", params::createLayout (patchTextOf (*this))),
      kit (*this, kitIdentity, kitConfig),
      rawValues (lookUpRawValues (parameters)),
      patchLoader ({ rawValue (params::patchA), rawValue (params::patchB) },
                   { rawValue (params::loopStartA), rawValue (params::loopEndA), rawValue (params::xfadeA),
                     rawValue (params::loopStartB), rawValue (params::loopEndB), rawValue (params::xfadeB) },
                   kit.isTestMode()),
      editorFactory (makeEditor)
{
    // Held in a std::function so another clock can take its place; the audio path's stall check
    // calls it.
    nowMs = [] { return juce::Time::getMillisecondCounterHiRes(); };

    // Built here so that neither the audio thread nor the loader thread ever builds them.
    tovra::sincTable();
    tovra::prototypeKernel();
    tovra::decimatorCoefficients();

    // The synthesiser owns each voice; the array keeps plain pointers for direct calls from the
    // audio path.
    for (auto& voice : voices)
        voice = static_cast<SynthVoice*> (synth.addVoice (new SynthVoice (voiceParams)));
    synth.addSound (new SynthSound());
    synth.setNoteStealingEnabled (true);

    // Only now may anything reach the loader through the processor.
    loaderHandle.exchange (&patchLoader);
}

PluginProcessor::~PluginProcessor()
{
    // Withdrawn before stop, so a patch-text query arriving during teardown gets the fallback
    // instead of a stopping loader.
    loaderHandle.exchange (nullptr);
    patchLoader.stop();
    // No voice may refer to a zone once the zones are freed.
    for (auto* voice : voices)
        voice->resetAll();
    for (auto& zones : layerZones)
        zones.clear();
}

const juce::String PluginProcessor::getName() const
{
    return "tovra42";
}

void PluginProcessor::releaseResources() {}

bool PluginProcessor::acceptsMidi() const
{
    return true;
}

bool PluginProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return editorFactory != nullptr ? editorFactory (*this) : nullptr;
}

bool PluginProcessor::hasEditor() const
{
    return true;
}

// The programs are the kit's factory presets; user presets are not programs.
int PluginProcessor::getNumPrograms()
{
    // At least one program is reported even with no factory presets, and getProgramName (0) then
    // gives "Init".
    return juce::jmax (1, (int) kit.presets.factoryPresets().size());
}

int PluginProcessor::getCurrentProgram()
{
    // A current preset that is not among the factory ones, a user preset say, reports program 0.
    const auto current = kit.presets.currentName();
    const auto& factory = kit.presets.factoryPresets();
    for (size_t i = 0; i < factory.size(); ++i)
        if (factory[i].name == current)
            return (int) i;
    return 0;
}

void PluginProcessor::setCurrentProgram (int index)
{
    const auto& factory = kit.presets.factoryPresets();
    // The double cast turns a negative index into a huge unsigned value, so one comparison rejects
    // both negative and too-large indexes; -1 becomes 4294967295.
    if ((size_t) (unsigned int) index >= factory.size())
        return;
    // Only a change on the message thread is the player's, and so undoable. One from another thread is
    // applied there and then, so the host's next call (its state, say) sees it.
    if (jix::onMessageThread())
        kit.loadPreset (factory[(size_t) index].name);
    else
        kit.loadPresetForHost (factory[(size_t) index].name);
}

const juce::String PluginProcessor::getProgramName (int index)
{
    const auto& factory = kit.presets.factoryPresets();
    if ((size_t) (unsigned int) index >= factory.size())
        return "Init";
    return factory[(size_t) index].name;
}

void PluginProcessor::changeProgramName (int, const juce::String&) {}

bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& out = layouts.getMainOutputChannelSet();
    // Only mono and stereo are offered; the effects and the limiter handle a missing second
    // channel.
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

juce::String PluginProcessor::patchNameOfSlot (int layer, int slot) const
{
    if (auto* loader = loaderHandle.load())
        return loader->getPatchText (layer, slot);
    // Before the loader is published or after it is withdrawn, a slot shows as its number, so slot
    // 7 reads "7".
    return juce::String (slot);
}

int PluginProcessor::slotOfPatchName (const juce::String& text) const
{
    if (auto* loader = loaderHandle.load())
        return loader->getSlotForText (text);
    // Without a loader no text maps to a slot.
    return -1;
}
} // namespace tovra

/*
 * Sets up the processor from three parts: a parameter tree whose patch parameters ask the
 * processor for their text, the kit, and a patch loader fed the raw values of the patch and loop
 * parameters. Once the shared tables, the voices and the one sound are built, the loader is
 * published through loaderHandle. The patch text functions reach the loader only through that
 * pointer, and the destructor takes it back before stopping the loader and freeing the zones. Host
 * programs map onto the kit's factory presets by index and by name.
 */
#include "engine/PluginProcessor.h"

#include "editor/PluginEditor.h"

#include "engine/KernelTables.h"
#include "engine/SynthSound.h"

namespace tovra
{
const juce::String noPatchText { "(none)" };
const juce::String missingSoundsMessage { "tovra42's sounds are missing. reinstall tovra42." };
const juce::String websiteUrl { "https://moskelt.com/tovra42" };
const juce::Identifier patchesType { "Tovra42Patches" };
const juce::Identifier noteProperty { "note" };
} // namespace tovra

// Each entry must sit at the index of its Raw enumerator. The constructor fills rawValues by index
// from this table, and raw() reads it by enumerator.
const char* const PluginProcessor::rawLookupOrder[numRaw] = {
    "attack", "release", "output", "patch_a", "patch_b", "balance", "b_pitch", "start_a", "start_b",
    "loop_start_a", "loop_end_a", "xfade_a", "loop_start_b", "loop_end_b", "xfade_b", "drive", "cutoff",
    "resonance", "slope", "keytrack", "filter_env", "filter_attack", "filter_decay", "lfo_rate", "lfo_sync",
    "lfo_div", "lfo_depth", "lfo_shape", "delay_time", "delay_div", "delay_sync", "delay_feedback",
    "delay_tone", "delay_mix", "rev_size", "rev_decay", "rev_damping", "rev_predelay", "rev_lowcut", "rev_mix"
};

namespace
{
const jix::KitIdentity kitIdentity { "moskelt", "tovra42", "com.moskelt.tovra42" };
const jix::KitConfig kitConfig { 936, 560, 520, 340, 1600, 1000, jix::WindowMode::zoom };

// Both lambdas hold the processor by reference. They can run while the tree is still being built,
// before the loader is published, so the processor's functions fall back to other answers while
// loaderHandle is null.
params::PatchText patchTextOf (PluginProcessor& processor)
{
    return { [&processor] (int layer, int slot) { return processor.patchNameOfSlot (layer, slot); },
             [&processor] (const juce::String& text) { return processor.slotOfPatchName (text); } };
}
} // namespace

// Member initialisers run in declaration order. So loaderHandle is already null when the parameter
// tree is built, and the patch loader gets pointers into a tree that already exists.
PluginProcessor::PluginProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Parameters", params::createLayout (patchTextOf (*this))),
      kit (*this, kitIdentity, kitConfig),
      patchLoader ({ parameters.getRawParameterValue ("patch_a"), parameters.getRawParameterValue ("patch_b") },
                   { parameters.getRawParameterValue ("loop_start_a"), parameters.getRawParameterValue ("loop_end_a"),
                     parameters.getRawParameterValue ("xfade_a"), parameters.getRawParameterValue ("loop_start_b"),
                     parameters.getRawParameterValue ("loop_end_b"), parameters.getRawParameterValue ("xfade_b") },
                   kit.isTestMode())
{
    // rawValues[i] is the atomic of rawLookupOrder[i], so raw (rawCutoff) reads "cutoff".
    for (size_t i = 0; i < rawValues.size(); ++i)
        rawValues[i] = parameters.getRawParameterValue (rawLookupOrder[i]);

    nowMs = [] { return juce::Time::getMillisecondCounterHiRes(); };

    // Built here so that neither the audio thread nor the loader thread ever builds them.
    tovra::sincTable();
    tovra::prototypeKernel();
    tovra::decimatorCoefficients();

    // The synthesiser owns the voices it is given; voices keeps plain pointers to them. Each voice
    // is built from voiceParams.
    for (auto& voice : voices)
        voice = static_cast<SynthVoice*> (synth.addVoice (new SynthVoice (voiceParams)));
    synth.addSound (new SynthSound());
    synth.setNoteStealingEnabled (true);

    // Only now may anything reach the loader through the processor.
    loaderHandle.exchange (&patchLoader);
}

PluginProcessor::~PluginProcessor()
{
    // The loader is unpublished first, so the patch text functions stop reaching it before it
    // stops.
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
    return new PluginEditor (*this);
}

bool PluginProcessor::hasEditor() const
{
    return true;
}

// The programs are the kit's factory presets; user presets are not programs.
int PluginProcessor::getNumPrograms()
{
    // At least one program, since JUCE asks for a count of one or more even when there are no
    // factory presets.
    return juce::jmax (1, (int) kit.presets.factoryPresets().size());
}

// Returns the index of the factory preset whose name matches the current one. It returns 0 for a
// user preset or when there are no factory presets, which is the program 0 that getNumPrograms
// keeps.
int PluginProcessor::getCurrentProgram()
{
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
    // The cast through unsigned turns a negative index such as -1 into a huge size_t, so one
    // comparison rejects both ends.
    if ((size_t) (unsigned int) index >= factory.size())
        return;
    // Only a change on the message thread is the player's, and so undoable.
    if (jix::onMessageThread())
        kit.loadPreset (factory[(size_t) index].name);
    else
        kit.presets.load (factory[(size_t) index].name);
}

const juce::String PluginProcessor::getProgramName (int index)
{
    const auto& factory = kit.presets.factoryPresets();
    // Out-of-range indices, negative ones included, are named "Init".
    if ((size_t) (unsigned int) index >= factory.size())
        return "Init";
    return factory[(size_t) index].name;
}

void PluginProcessor::changeProgramName (int, const juce::String&) {}

bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto& out = layouts.getMainOutputChannelSet();
    // Only a mono or stereo main output is accepted.
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

juce::String PluginProcessor::patchNameOfSlot (int layer, int slot) const
{
    // Until the constructor publishes the loader, and after the destructor withdraws it, slots
    // show as plain numbers.
    if (auto* loader = loaderHandle.load())
        return loader->getPatchText (layer, slot);
    return juce::String (slot);
}

int PluginProcessor::slotOfPatchName (const juce::String& text) const
{
    // Returns -1 when there is no loader, the same "no patch" answer as the index function. The
    // parameter then falls back to reading the text as a number.
    if (auto* loader = loaderHandle.load())
        return loader->getSlotForText (text);
    return -1;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluginProcessor();
}

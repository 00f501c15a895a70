#include "editor/PluginEditor.h"

#include <cmath>
#include <cstring>

namespace tovra::editor
{
std::function<void (const juce::URL&)> launchWebsite = [] (const juce::URL& url) { url.launchInDefaultBrowser(); };

const std::array<double, 14> lfoDivisionBeats { 0.25, 1.0 / 3.0, 0.5, 0.75, 2.0 / 3.0, 1.0, 1.5,
                                                4.0 / 3.0, 2.0, 3.0, 4.0, 8.0, 16.0, 32.0 };

namespace
{
float floatOfBits (uint32_t bits)
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// To the nearest multiple of step, halves away from zero; a NaN stays a NaN.
double roundedTo (double value, double step)
{
    return std::round (value / step) * step;
}
} // namespace

PluginEditor::PluginEditor (PluginProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      webBridge (p.kit, p, *this),
      sizing (p.kit, *this)
{
    webBridge.refreshPresets();

    Options options;
    std::vector<juce::RangedAudioParameter*> sliderParameters, toggleParameters, comboParameters;
    for (auto* parameter : processorRef.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        if (dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr)
        {
            toggleRelays.push_back (std::make_unique<webview::WebToggleButtonRelay> (id));
            options = options.withOptionsFrom (*toggleRelays.back());
            toggleParameters.push_back (ranged);
        }
        else if (dynamic_cast<juce::AudioParameterChoice*> (ranged) != nullptr)
        {
            comboRelays.push_back (std::make_unique<webview::WebComboBoxRelay> (id));
            options = options.withOptionsFrom (*comboRelays.back());
            comboParameters.push_back (ranged);
        }
        else
        {
            sliderRelays.push_back (std::make_unique<webview::WebSliderRelay> (id));
            options = options.withOptionsFrom (*sliderRelays.back());
            sliderParameters.push_back (ranged);
        }
    }

    options = webBridge.addTo (withFunctions (options));
    browser = std::make_unique<webview::WebBrowserComponent> (options);

    for (size_t i = 0; i < sliderRelays.size(); ++i)
        sliderAttachments.push_back (std::make_unique<webview::WebSliderParameterAttachment> (*sliderParameters[i], *sliderRelays[i]));
    for (size_t i = 0; i < toggleRelays.size(); ++i)
        toggleAttachments.push_back (std::make_unique<webview::WebToggleButtonParameterAttachment> (*toggleParameters[i], *toggleRelays[i]));
    for (size_t i = 0; i < comboRelays.size(); ++i)
        comboAttachments.push_back (std::make_unique<webview::WebComboBoxParameterAttachment> (*comboParameters[i], *comboRelays[i]));

    addAndMakeVisible (*browser);
    webBridge.setBrowser (browser.get());
    browser->goToURL (webview::WebBrowserComponent::getResourceProviderRoot());
    sizing.apply();
    feed = std::make_unique<webview::FrameTicker> (*this, 33, [this] { timerCallback(); });
}

PluginEditor::~PluginEditor()
{
    feed.reset();
    webBridge.setBrowser (nullptr);
    comboAttachments.clear();
    toggleAttachments.clear();
    sliderAttachments.clear();
    browser.reset();
}

PluginEditor::Options PluginEditor::withFunctions (Options options)
{
    auto add = [&options] (const char* name, Function function) {
        options = options.withNativeFunction (name, [function = std::move (function)] (const juce::Array<juce::var>& args,
                                                                                      webview::WebBrowserComponent::NativeFunctionCompletion completion) {
            completion (function (args));
        });
    };
    using namespace tovra::window;

    add ("tovra_get_patches", [this] (const auto& args) {
        const auto error = checkNoArguments (args);
        return error.isNotEmpty() ? errorPayload (error) : patchesPayload (processorRef.getPatchList());
    });
    add ("tovra_get_messages", [this] (const auto& args) { return getMessages (args); });
    add ("tovra_get_outline", [this] (const auto& args) { return getOutline (args); });
    add ("tovra_pick_patch", [this] (const auto& args) { return processorRef.pickPatch (args); });
    add ("tovra_step_patch", [this] (const auto& args) { return processorRef.stepPatch (args); });
    add ("tovra_randomize", [this] (const auto& args) { return processorRef.randomiseFromPage (args); });
    add ("tovra_open_website", [] (const auto& args) {
        const auto error = checkNoArguments (args);
        if (error.isNotEmpty())
            return errorPayload (error);
        tovra::editor::launchWebsite (juce::URL (tovra::websiteUrl));
        return juce::var (true);
    });
    return options;
}

juce::var PluginEditor::getMessages (const juce::Array<juce::var>& args)
{
    using namespace tovra::window;
    const auto error = checkNoArguments (args);
    if (error.isNotEmpty())
        return errorPayload (error);
    const auto notices = processorRef.copyNotices();
    return messagesPayload (processorRef.noticeVersion(), notices);
}

juce::var PluginEditor::getOutline (const juce::Array<juce::var>& args)
{
    using namespace tovra::window;
    if (args.size() != 1)
        return errorPayload ("this action takes a layer (0 or 1)");
    const auto layer = wholeNumberIn (args[0], 0, 1);
    if (! layer)
        return errorPayload ("the layer must be 0 (a) or 1 (b)");
    return makeOutline (*layer);
}

juce::var PluginEditor::makeOutline (int layer)
{
    const auto info = processorRef.layerInfo (layer);
    return tovra::window::outlinePayload (layer, info.slot, info.name, info.peaks, info.loopStart, info.loopEnd,
                                          info.crossfade, info.frames, info.fileRate);
}

void PluginEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (0, 0, getWidth(), getHeight());
    sizing.editorResized();
}

void PluginEditor::timerCallback()
{
    sendPlayheads();
    sendLfo();
    sendEnvelopes();

    if (++tickCount % 3 != 0)
        return;

    restoreSizeOnce();
    webBridge.sendKitState();
    sendPatchEvents();
}

void PluginEditor::restoreSizeOnce()
{
    sizing.restoreOnce (isShowing() && getPeer() != nullptr, juce::Time::getMillisecondCounter());
}

void PluginEditor::sendPlayheads()
{
    if (browser == nullptr)
        return;
    const auto heads = processorRef.getPlayheads();
    if (heads.empty() && headsWereEmpty)
        return;
    headsWereEmpty = heads.empty();
    browser->emitEventIfBrowserIsVisible ("tovra_playheads",
                                          tovra::window::playheadsPayload (juce::Time::getMillisecondCounterHiRes(), heads));
}

void PluginEditor::sendLfo()
{
    if (browser == nullptr)
        return;
    const auto word = processorRef.lfoWord();
    const auto phase = floatOfBits ((uint32_t) word);
    const auto value = floatOfBits ((uint32_t) (word >> 32));
    if (lastLfo && sameBits (lastLfo->first, phase) && sameBits (lastLfo->second, value))
        return;
    lastLfo = std::make_pair (phase, value);

    double hz;
    if (processorRef.raw (params::lfoSync) >= 0.5f)
    {
        const auto index = juce::jlimit (0, 13, juce::roundToInt (processorRef.raw (params::lfoDiv)));
        auto bpm = processorRef.hostTempoBpm();
        if (! std::isfinite (bpm) || bpm <= 0.0)
            bpm = 120.0;
        hz = bpm / 60.0 / tovra::editor::lfoDivisionBeats[(size_t) index];
    }
    else
    {
        hz = roundedTo ((double) processorRef.raw (params::lfoRate), 0.000001);
        hz = hz < 0.02 ? 0.02 : hz > 10.0 ? 10.0 : hz;
    }

    browser->emitEventIfBrowserIsVisible ("tovra_lfo", tovra::window::makeObject ({ { "t", juce::Time::getMillisecondCounterHiRes() },
                                                                                     { "phase", (double) phase },
                                                                                     { "value", (double) value },
                                                                                     { "hz", hz } }));
}

void PluginEditor::sendEnvelopes()
{
    if (browser == nullptr)
        return;
    std::array<juce::int32, PluginProcessor::numVoices> words {};
    bool anySet = false;
    for (size_t i = 0; i < words.size(); ++i)
    {
        words[i] = (juce::int32) processorRef.voiceWord ((int) i);
        anySet = anySet || words[i] != 0;
    }

    auto attack = roundedTo ((double) processorRef.raw (params::filterAttack), 0.001);
    attack = (attack < 0.0 ? 0.0 : attack) / 1000.0;
    auto decay = roundedTo ((double) processorRef.raw (params::filterDecay), 0.001) / 1000.0;
    decay = decay < 0.01 ? 0.01 : decay;
    auto amount = (double) processorRef.raw (params::filterEnv);
    amount = amount < -8.0 ? -8.0 : amount > 8.0 ? 8.0 : amount;

    if (words == lastVoiceWords && (! anySet || (attack == lastAttack && decay == lastDecay && amount == lastAmount)))
        return;
    lastVoiceWords = words;
    lastAttack = attack;
    lastDecay = decay;
    lastAmount = amount;

    std::vector<tovra::window::EnvelopeEntry> voices;
    for (size_t i = 0; i < words.size(); ++i)
    {
        const auto word = (uint32_t) words[i];
        if ((word & 0x80000000u) == 0)
            continue;
        voices.push_back ({ (int) i, (int) ((word >> 23) & 0x7f), (double) (word & 0x7fffff) / 8388607.0, (word & 0x40000000u) != 0 });
    }
    browser->emitEventIfBrowserIsVisible ("tovra_envelopes", tovra::window::envelopesPayload (juce::Time::getMillisecondCounterHiRes(),
                                                                                               attack, decay, amount, voices));
}

void PluginEditor::sendPatchEvents()
{
    if (browser == nullptr)
        return;
    for (int layer = 0; layer < 2; ++layer)
    {
        const auto revision = processorRef.layerInfo (layer).revision;
        if (revision == lastOutlineRevision[layer])
            continue;
        lastOutlineRevision[layer] = revision;
        browser->emitEventIfBrowserIsVisible ("tovra_outline", makeOutline (layer));
    }

    const auto patches = tovra::window::patchesPayload (processorRef.getPatchList());
    const auto text = juce::JSON::toString (patches, true, 15);
    if (text != lastPatchesJson)
    {
        lastPatchesJson = text;
        browser->emitEventIfBrowserIsVisible ("tovra_patches", patches);
    }

    const auto counter = processorRef.noticeVersion();
    if (counter != lastMessagesVersion)
    {
        lastMessagesVersion = counter;
        const auto notices = processorRef.copyNotices();
        browser->emitEventIfBrowserIsVisible ("tovra_messages", tovra::window::messagesPayload (counter, notices));
    }
}
} // namespace tovra::editor

// The wrappers' entry point: the processor with this library's editor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new tovra::PluginProcessor ([] (tovra::PluginProcessor& processor) -> juce::AudioProcessorEditor* {
        return new tovra::editor::PluginEditor (processor);
    });
}

#include "editor/PluginEditor.h"

#include "engine/page/PageProtocol.h"

namespace tovra::editor
{
PluginEditor::PluginEditor (PluginProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      services (p, [this] (const juce::String& refusal) { webBridge.tellPage (refusal); }),
      pageFeeds (p),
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

    options = webBridge.addTo (withFunctions (options, services.functions()));
    options = options.withEventListener (page::pageEvent::lfoShown, [this] (const juce::var& payload) { showLfo (payload); });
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

void PluginEditor::emit (const char* event, const juce::var& payload)
{
    browser->emitEventIfBrowserIsVisible (event, payload);
}

void PluginEditor::showLfo (const juce::var& payload)
{
    const auto shown = payload.getProperty ("shown", false);
    const bool nowShown = shown.isBool() && (bool) shown;
    // The page has the LFO's latest position as soon as its view comes up, moving or not.
    if (nowShown && ! lfoShown)
        pageFeeds.forgetLfo();
    lfoShown = nowShown;
}

void PluginEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (0, 0, getWidth(), getHeight());
    sizing.editorResized();
}

void PluginEditor::parentHierarchyChanged()
{
    // In a window now: in a plug-in, JUCE's message thread has become the host's.
    if (getPeer() != nullptr)
        processorRef.kit.viewAttached();
}

void PluginEditor::timerCallback()
{
    // Events dropped on their way to a page far behind: what the feeds and the kit's state took as
    // sent goes again, or the page would hold a stale outline or list until the next change.
    if (browser != nullptr && browser->getDroppedEvents() != droppedSeen)
    {
        droppedSeen = browser->getDroppedEvents();
        pageFeeds.forgetSent();
        webBridge.forgetKitState();
    }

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

// The feeds remember what they sent, so they are asked only when it goes: a page that missed an
// outline would draw its layer's old patch, or none, until the layer next changed.
bool PluginEditor::pageTakesEvents() const
{
    return browser != nullptr && browser->isVisible();
}

// The live feeds come 30 times a second and wake the browser's processes each time: they pause
// while the page can't be seen, and go on from where things are once it shows.
bool PluginEditor::pageOnScreen() const
{
    return browser != nullptr && browser->isPageOnScreen();
}

void PluginEditor::sendPlayheads()
{
    if (! pageOnScreen())
        return;
    if (const auto payload = pageFeeds.playheads())
        emit (page::event::playheads, *payload);
}

void PluginEditor::sendLfo()
{
    if (! pageOnScreen() || ! lfoShown)
        return;
    if (const auto payload = pageFeeds.lfo())
        emit (page::event::lfo, *payload);
}

void PluginEditor::sendEnvelopes()
{
    if (! pageOnScreen())
        return;
    if (const auto payload = pageFeeds.envelopes())
        emit (page::event::envelopes, *payload);
}

void PluginEditor::sendPatchEvents()
{
    if (! pageTakesEvents())
        return;
    for (const auto& outline : pageFeeds.outlines())
        emit (page::event::outline, outline);
    if (const auto payload = pageFeeds.patches())
        emit (page::event::patches, *payload);
    if (const auto payload = pageFeeds.messages())
        emit (page::event::messages, *payload);
}
} // namespace tovra::editor

// The wrappers' entry point: the processor with this library's editor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new tovra::PluginProcessor ([] (tovra::PluginProcessor& processor) -> juce::AudioProcessorEditor* {
        return new tovra::editor::PluginEditor (processor);
    });
}

#pragma once

#include "editor/WebBridge.h"
#include "engine/page/Feeds.h"
#include "engine/page/PageServices.h"
#include "engine/processor/PluginProcessor.h"
#include "kit/EditorSizing.h"
#include "webview/FrameTicker.h"
#include "webview/WebParameterAttachments.h"
#include "webview/X11Window.h"

#include <memory>
#include <vector>

namespace tovra::editor
{
// The instrument's editor: the page in a browser that fills it, every parameter bound to the page,
// the instrument's services (engine/page/) and the kit's native functions wired to it, and a 33 ms
// tick that pushes the page's feeds (engine/page/Feeds.h). Message thread only.
class PluginEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit PluginEditor (PluginProcessor& processor);
    ~PluginEditor() override;

    void resized() override;
    void parentHierarchyChanged() override;
    void timerCallback() override;

    void sendPlayheads();
    void sendLfo();
    void sendEnvelopes();
    void sendPatchEvents();

    webview::WebBrowserComponent* getBrowser() const noexcept { return browser.get(); }

private:
    using Options = webview::WebBrowserComponent::Options;

    bool pageTakesEvents() const;
    bool pageOnScreen() const;
    void emit (const char* event, const juce::var& payload);
    void showLfo (const juce::var& payload);
    void restoreSizeOnce();

    // First in, last out: JUCE installs no X error handler in a plug-in, and the host's may end the
    // host on an error JUCE makes on its own connection while this editor lives or goes.
    webview::XErrorGuard xErrors;
    PluginProcessor& processorRef;
    page::Services services;
    page::Feeds pageFeeds;
    juce::int32 tickCount = 0;
    int droppedSeen = 0; // the browser's dropped events as of the last tick
    // Whether the page follows the LFO's view, the only one that draws the LFO. While audio runs
    // the LFO moves on every tick, notes or none, and each message costs the browser's processes
    // several wake-ups: it goes only where it is drawn.
    bool lfoShown = false;
    std::vector<std::unique_ptr<webview::WebSliderRelay>> sliderRelays;
    std::vector<std::unique_ptr<webview::WebToggleButtonRelay>> toggleRelays;
    std::vector<std::unique_ptr<webview::WebComboBoxRelay>> comboRelays;
    WebBridge webBridge;
    jix::EditorSizing sizing;
    std::unique_ptr<webview::WebBrowserComponent> browser;
    std::vector<std::unique_ptr<webview::WebSliderParameterAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<webview::WebToggleButtonParameterAttachment>> toggleAttachments;
    std::vector<std::unique_ptr<webview::WebComboBoxParameterAttachment>> comboAttachments;
    // Calls timerCallback every 33 ms, on the screen refreshes of the editor's window while it has one.
    std::unique_ptr<webview::FrameTicker> feed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
} // namespace tovra::editor

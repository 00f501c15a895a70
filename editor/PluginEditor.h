#pragma once

#include "editor/Payloads.h"
#include "engine/processor/PluginProcessor.h"
#include "kit/EditorSizing.h"
#include "kit/WebBridge.h"
#include "webview/FrameTicker.h"
#include "webview/WebParameterAttachments.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tovra::editor
{
// Opens the maker's web site; tests put a recorder in its place so nothing is launched.
extern std::function<void (const juce::URL&)> launchWebsite;

// Quarter notes per LFO division, choice by choice ("1/16" to "8/1").
extern const std::array<double, 14> lfoDivisionBeats;

// The instrument's editor: the page in a browser that fills it, every parameter bound to the page,
// the instrument's and the kit's native functions, and a 33 ms timer that pushes what the page
// cannot ask for in time. Message thread only.
class PluginEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit PluginEditor (PluginProcessor& processor);
    ~PluginEditor() override;

    void resized() override;
    void timerCallback() override;

    void sendPlayheads();
    void sendLfo();
    void sendEnvelopes();
    void sendPatchEvents();
    juce::var makeOutline (int layer);

    webview::WebBrowserComponent* getBrowser() const noexcept { return browser.get(); }

private:
    using Options = webview::WebBrowserComponent::Options;
    using Function = std::function<juce::var (const juce::Array<juce::var>&)>;

    Options withFunctions (Options options);
    juce::var getMessages (const juce::Array<juce::var>& args);
    juce::var getOutline (const juce::Array<juce::var>& args);
    void restoreSizeOnce();

    PluginProcessor& processorRef;
    std::optional<std::pair<float, float>> lastLfo;
    std::array<juce::int32, PluginProcessor::numVoices> lastVoiceWords {};
    double lastAttack = -1.0;
    double lastDecay = -1.0;
    double lastAmount = 0.0;
    juce::String lastPatchesJson;
    juce::int32 lastMessagesVersion = -1;
    juce::int32 lastOutlineRevision[2] = { -1, -1 };
    bool headsWereEmpty = true;
    juce::int32 tickCount = 0;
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

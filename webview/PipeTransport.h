#pragma once

#include "webview/WebBrowserComponent.h"

namespace tovra::editor::webview
{
// A transport of JSON lines, for driving the real page from a test browser without a display.
// Out: {"load": html} when the page is to be shown, {"emit": eventId, "json": text} per event.
// In: {"post": text} per message of the page, as the page gave it to window.__JUCE__.postMessage.
class PipeTransport final : public Transport
{
public:
    using LineWriter = std::function<void (const juce::String& line)>;

    // A line longer than this is refused unread.
    static constexpr int maxLineBytes = 2 << 20;

    explicit PipeTransport (LineWriter writer);

    void attach (WebBrowserComponent& owner, BridgeCore& core, const WebBrowserComponent::Options&) override;
    void loadDocument (const juce::String& html) override;
    void sendToPage (const juce::String& eventId, const juce::String& json) override;
    juce::String postMessageFunction() const override;
    bool isShowingPage() const override { return showing; }

    // Plays the editor's window minimised or hidden by its host, or shown again.
    void setShowing (bool shown) { showing = shown; }

    // One line from the test browser, on the message thread.
    void receiveLine (const juce::String& line);

private:
    LineWriter writer;
    BridgeCore* core = nullptr;
    bool showing = true;
};
} // namespace tovra::editor::webview

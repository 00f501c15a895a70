#pragma once

#include "kit/Kit.h"
#include "webview/WebBrowserComponent.h"

#include <functional>
#include <optional>
#include <vector>

namespace tovra::editor
{
// Connects the page to the kit: the kit state, the kit's native functions and the page itself.
// Message thread only. Lives in the editor; the browser is known only while it exists.
class WebBridge
{
public:
    using Options = webview::WebBrowserComponent::Options;
    using Handler = std::function<juce::var (const juce::Array<juce::var>&)>;

    WebBridge (jix::Kit& kit, juce::AudioProcessor& processor, juce::AudioProcessorEditor& editor);

    void setBrowser (webview::WebBrowserComponent* newBrowser) noexcept { browser = newBrowser; }

    void refreshPresets();
    juce::var kitState() const;
    juce::var kitStateWithError (const juce::String& message) const;
    // Emits jix_kitState when its one-line text differs from the last one emitted.
    void sendKitState();

    // Native integration, the browser's data folder, the page and the kit's functions.
    Options addTo (const Options& options);

private:
    Options action (const Options& options, const juce::Identifier& name, Handler handler);
    juce::var stepPreset (int direction);

    jix::Kit& kit;
    juce::AudioProcessor& processor;
    juce::AudioProcessorEditor& editor;
    webview::WebBrowserComponent* browser = nullptr;
    std::vector<jix::PresetEntry> presets;
    juce::String lastKitState;
};

// The argument at index, or void when the page sent fewer.
juce::var argAt (const juce::Array<juce::var>& args, int index);

// What the page asks for: only "/" and "/index.html" give the embedded page, as "text/html".
std::optional<webview::WebBrowserComponent::Resource> pageResource (const juce::String& path);

// Shows a folder in the system's file manager: empty, or what went wrong for the page to show.
// Tests put a recorder in its place.
extern std::function<juce::String (const juce::File&)> revealFolder;

// Where the browser keeps its data: the child "com.moskelt.tovra42.webview2" of the temporary folder.
juce::File browserDataFolder();
} // namespace tovra::editor

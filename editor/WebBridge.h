#pragma once

#include "engine/page/PageServices.h"
#include "kit/Kit.h"
#include "webview/WebBrowserComponent.h"

#include <functional>
#include <optional>
#include <vector>

namespace tovra::editor
{
// Connects the page to the kit: the kit state, the kit's native functions and the page itself.
// Message thread only. Lives in the editor; the browser is known only while it exists.
using Options = webview::WebBrowserComponent::Options;

// Registers every row of a table of native functions, in the table's order.
Options withFunctions (Options options, std::vector<tovra::page::FunctionEntry> table);

class WebBridge
{
public:
    WebBridge (jix::Kit& kit, juce::AudioProcessor& processor, juce::AudioProcessorEditor& editor);

    void setBrowser (webview::WebBrowserComponent* newBrowser) noexcept { browser = newBrowser; }

    void refreshPresets();
    juce::var kitState() const;
    juce::var kitStateWithError (const juce::String& message) const;
    // Emits jix_kitState when its one-line text differs from the last one emitted.
    void sendKitState();
    // The next sendKitState emits it whatever was emitted before (which may never have arrived).
    void forgetKitState() { lastKitState.clear(); }
    // Shows `message` on the page as the kit's actions show theirs: a kit state carrying it as its
    // error. For refusals of calls that answer with something else. Nothing when it is empty.
    void tellPage (const juce::String& message);

    // The kit's native functions, in the order they are registered: each reads its arguments through
    // engine/page/ArgumentChecks and answers with the kit state.
    std::vector<tovra::page::FunctionEntry> functions();

    // Native integration, the browser's data folder, the page and the kit's functions.
    Options addTo (const Options& options);

private:
    juce::var getKitState (const juce::Array<juce::var>& args);
    juce::var loadPreset (const juce::Array<juce::var>& args);
    juce::var stepPreset (const juce::Array<juce::var>& args);
    juce::var savePreset (const juce::Array<juce::var>& args);
    juce::var deletePreset (const juce::Array<juce::var>& args);
    juce::var revealPresets (const juce::Array<juce::var>& args);
    juce::var undo (const juce::Array<juce::var>& args);
    juce::var redo (const juce::Array<juce::var>& args);
    juce::var toggleAb (const juce::Array<juce::var>& args);
    juce::var copyAb (const juce::Array<juce::var>& args);
    juce::var resetParam (const juce::Array<juce::var>& args);
    juce::var setEditorSize (const juce::Array<juce::var>& args);
    juce::var setZoom (const juce::Array<juce::var>& args);
    void emitKitState (const juce::var& state, bool always);

    jix::Kit& kit;
    juce::AudioProcessor& processor;
    juce::AudioProcessorEditor& editor;
    webview::WebBrowserComponent* browser = nullptr;
    std::vector<jix::PresetEntry> presets;
    juce::String lastKitState;
};

// What the page asks for: only "/" and "/index.html" give the embedded page, as "text/html".
std::optional<webview::WebBrowserComponent::Resource> pageResource (const juce::String& path);

// Shows a folder in the system's file manager: empty, or what went wrong for the page to show.
// Tests put a recorder in its place.
extern std::function<juce::String (const juce::File&)> revealFolder;

// Where the browser keeps its data: the child "com.moskelt.tovra42.webview2" of the temporary folder.
juce::File browserDataFolder();
} // namespace tovra::editor

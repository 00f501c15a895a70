#include "editor/WebBridge.h"

#include "engine/page/PageProtocol.h"
#include "kit/EditorSizing.h"
#include "platform/ChildProcesses.h"
#include "platform/Platform.h"

#include <PageData.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace tovra::editor
{
// The bridge speaks the kit's names throughout.
using namespace tovra::jix;

namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : fields)
        o->setProperty (key, value);
    return juce::var (o);
}

// A text argument; anything but a string reads as the empty text, as a missing one does.
juce::String textAt (const juce::Array<juce::var>& args, int index)
{
    const auto v = argAt (args, index);
    return v.isString() ? v.toString() : juce::String();
}

// A whole-number argument; anything else (a fraction, a bool, a text) reads as 0, as a missing one does.
int intAt (const juce::Array<juce::var>& args, int index)
{
    const auto v = argAt (args, index);
    double d = 0.0;
    if (v.isInt() || v.isInt64())
        d = (double) (juce::int64) v;
    else if (v.isDouble())
        d = (double) v;
    if (! std::isfinite (d) || d != std::floor (d))
        return 0;
    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), d);
}
} // namespace

// xdg-open on the folder, started as a program of its own with the path as its one argument: no
// shell reads the path, and the opener is reaped once it ends.
std::function<juce::String (const juce::File&)> revealFolder = [] (const juce::File& folder) -> juce::String {
    const auto error = tovra::platform::startDetached ("xdg-open", { folder.getFullPathName() });
    if (error == 0)
        return {};
    if (error == ENOENT)
        return "Can't open the presets folder: xdg-open was not found.";
    return "Can't open the presets folder: xdg-open could not be started (" + juce::String (std::strerror (error)) + ").";
};

juce::var argAt (const juce::Array<juce::var>& args, int index)
{
    return juce::isPositiveAndBelow (index, args.size()) ? args[index] : juce::var();
}

std::optional<webview::WebBrowserComponent::Resource> pageResource (const juce::String& path)
{
    if (path != "/" && path != "/index.html")
        return std::nullopt;
    int size = 0;
    const auto* data = PageData::getNamedResource ("index_html", size);
    if (data == nullptr)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::byte*> (data);
    return webview::WebBrowserComponent::Resource { { bytes, bytes + size }, "text/html" };
}

juce::File browserDataFolder()
{
    return tovra::platform::tempFolder().getChildFile ("com.moskelt.tovra42.webview2");
}

WebBridge::WebBridge (Kit& k, juce::AudioProcessor& p, juce::AudioProcessorEditor& e) : kit (k), processor (p), editor (e) {}

void WebBridge::refreshPresets()
{
    presets = kit.presets.list();
}

juce::var WebBridge::kitState() const
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) presets.size());
    for (const auto& entry : presets)
        list.add (object ({ { "name", entry.name }, { "factory", entry.factory } }));

    const auto mode = kit.getConfig().windowMode;
    return object ({ { "presets", list },
                     { "current", kit.presets.currentName() },
                     { "modified", kit.presets.isModified() },
                     { "canUndo", ! kit.history.undoList().empty() },
                     { "canRedo", ! kit.history.redoList().empty() },
                     { "ab", kit.getAbActive() == 0 ? "A" : "B" },
                     { "windowMode", mode == WindowMode::zoom ? "zoom" : mode == WindowMode::fixed ? "fixed"
                                                                                                   : "resizable" },
                     { "zoom", kit.getShownZoom() },
                     { "version", "1.0.0" },
                     { "name", "tovra42" } });
}

juce::var WebBridge::kitStateWithError (const juce::String& message) const
{
    auto state = kitState();
    if (message.isNotEmpty())
        state.getDynamicObject()->setProperty ("error", message);
    return state;
}

void WebBridge::sendKitState()
{
    if (browser == nullptr)
        return;
    const auto state = kitState();
    const auto text = juce::JSON::toString (state, true);
    if (text == lastKitState)
        return;
    lastKitState = text;
    browser->emitEventIfBrowserIsVisible (tovra::page::event::kitState, state);
}

WebBridge::Options WebBridge::action (const Options& options, const juce::Identifier& name, Handler handler)
{
    return options.withNativeFunction (name, [this, handler = std::move (handler)] (const juce::Array<juce::var>& args,
                                                                                    webview::WebBrowserComponent::NativeFunctionCompletion completion) {
        auto result = handler (args);
        if (result.isVoid())
            result = kitState();
        completion (result);
    });
}

juce::var WebBridge::stepPreset (int direction)
{
    auto before = snapshot (processor);
    if (kit.presets.step (direction))
        kit.history.push (std::move (before), snapshot (processor));
    return {};
}

WebBridge::Options WebBridge::addTo (const Options& initial)
{
    const auto webView2 = Options::WinWebView2 {}
                              .withUserDataFolder (browserDataFolder())
                              .withBackgroundColour (juce::Colour (0x00000000));

    auto options = initial.withNativeIntegrationEnabled()
                       .withBackend (Options::Backend::webview2)
                       .withWinWebView2Options (webView2)
                       .withResourceProvider ([] (const juce::String& path) { return pageResource (path); });

    options = action (options, tovra::page::function::kitState, [this] (const auto&) {
        refreshPresets();
        return juce::var();
    });
    options = action (options, tovra::page::function::loadPreset, [this] (const auto& args) {
        const auto name = textAt (args, 0);
        if (name.isNotEmpty())
            kit.loadPreset (name);
        return juce::var();
    });
    options = action (options, tovra::page::function::stepPreset, [this] (const auto& args) { return stepPreset (intAt (args, 0)); });
    options = action (options, tovra::page::function::savePreset, [this] (const auto& args) {
        const auto message = kit.presets.save (textAt (args, 0));
        refreshPresets();
        return kitStateWithError (message);
    });
    options = action (options, tovra::page::function::deletePreset, [this] (const auto& args) {
        const auto message = kit.presets.remove (textAt (args, 0));
        refreshPresets();
        return kitStateWithError (message);
    });
    options = action (options, tovra::page::function::revealPresets, [this] (const auto&) {
        const auto folder = kit.presets.folder();
        folder.createDirectory();
        return kitStateWithError (revealFolder (folder));
    });
    options = action (options, tovra::page::function::undo, [this] (const auto&) {
        kit.history.undo();
        return juce::var();
    });
    options = action (options, tovra::page::function::redo, [this] (const auto&) {
        kit.history.redo();
        return juce::var();
    });
    options = action (options, tovra::page::function::toggleAb, [this] (const auto&) {
        kit.toggleAb();
        return juce::var();
    });
    options = action (options, tovra::page::function::copyAb, [this] (const auto&) {
        kit.copyAb();
        return juce::var();
    });
    options = action (options, tovra::page::function::resetParam, [this] (const auto& args) {
        const auto id = textAt (args, 0);
        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            if (ranged == nullptr || id.isEmpty() || ranged->getParameterID() != id)
                continue;
            ranged->beginChangeGesture();
            ranged->setValueNotifyingHost (ranged->getDefaultValue());
            ranged->endChangeGesture();
        }
        return juce::var();
    });
    options = action (options, tovra::page::function::setEditorSize, [this] (const auto& args) {
        EditorSizing::setEditorSize (kit, editor, intAt (args, 0), intAt (args, 1));
        return juce::var();
    });
    options = action (options, tovra::page::function::setZoom, [this] (const auto& args) {
        EditorSizing::setZoom (kit, editor, intAt (args, 0));
        return juce::var();
    });
    return options;
}
} // namespace tovra::editor

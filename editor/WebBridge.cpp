/*
 * Connects the kit (presets, undo history, A/B compare, window size and zoom) to the page. addTo
 * builds the browser options: the page served from embedded resources, plus a table of native
 * functions. Each function runs a member, and the page gets back the kit state as an object, with
 * an error property when one arose. refreshPresets caches the preset list that kitState reads, and
 * every call that can change the folder refreshes it. emitKitState pushes the state as an event
 * only when its JSON text changed, and sends nothing until a visible browser is set.
 */
#include "editor/WebBridge.h"

#include "engine/page/ArgumentChecks.h"
#include "engine/page/PageProtocol.h"
#include "kit/EditorSizing.h"
#include "platform/ChildProcesses.h"
#include "platform/Platform.h"

#include <PageData.h>

#include <cmath>
#include <limits>

namespace tovra::editor
{
// The bridge speaks the kit's names throughout.
using namespace tovra::jix;
using tovra::page::intArgument;
using tovra::page::textArgument;

namespace
{
// const char* keys convert to juce::Identifier; the var takes the reference-counted object.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : fields)
        o->setProperty (key, value);
    return juce::var (o);
}
} // namespace

// xdg-open on the folder, started as a program of its own with the path as its one argument: no
// shell reads the path, and the opener is reaped once it ends.
std::function<juce::String (const juce::File&)> revealFolder = [] (const juce::File& folder) {
    // revealPresets hands the returned text to the page as the error, so an empty text means no
    // error. As a variable, revealFolder can be reassigned.
    return tovra::platform::openOnDesktop (folder.getFullPathName(), "the presets folder");
};

std::optional<webview::WebBrowserComponent::Resource> pageResource (const juce::String& path)
{
    // Only the root and /index.html are served; any other path gets nullopt, so the browser gets
    // no resource for it.
    if (path != "/" && path != "/index.html")
        return std::nullopt;
    int size = 0;
    // data is null when no resource of that name is in PageData, and then the page isn't served at
    // all.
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
    // Cached so kitState, which the editor calls every third 33 ms tick, doesn't list the folder
    // each time.
    presets = kit.presets.list();
}

juce::var WebBridge::kitState() const
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) presets.size());
    for (const auto& entry : presets)
        list.add (object ({ { "name", entry.name }, { "factory", entry.factory } }));

    // Any mode other than zoom or fixed reads as "resizable".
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
                     { "zoomLimit", kit.getZoomLimit() },
                     { "version", "1.0.0" },
                     { "name", "tovra42" } });
}

juce::var WebBridge::kitStateWithError (const juce::String& message) const
{
    auto state = kitState();
    // The error is added only for a non-empty message, so an empty one yields the plain state.
    if (message.isNotEmpty())
        state.getDynamicObject()->setProperty ("error", message);
    return state;
}

void WebBridge::sendKitState()
{
    // always is false here, so an unchanged state costs a JSON conversion and a string compare,
    // and nothing is emitted.
    emitKitState (kitState(), false);
}

void WebBridge::tellPage (const juce::String& message)
{
    // An empty refusal is dropped; one with text always goes out, even if identical to the last.
    if (message.isNotEmpty())
        emitKitState (kitStateWithError (message), true);
}

void WebBridge::emitKitState (const juce::var& state, bool always)
{
    // Not remembered as sent while the browser drops it.
    if (browser == nullptr || ! browser->isVisible())
        return;
    // Kept even for a state with an error: the next tick's, without it, differs and goes out, so
    // the page holds no old error for its listeners to tell again.
    const auto text = juce::JSON::toString (state, true);
    // Comparing the JSON text catches any change in any field without tracking each one.
    if (text == lastKitState && ! always)
        return;
    lastKitState = text;
    browser->emitEventIfBrowserIsVisible (tovra::page::event::kitState, state);
}

juce::var WebBridge::stepPreset (const juce::Array<juce::var>& args)
{
    const auto direction = intArgument (args, 0);
    // The edit is started before the step, and it is pushed with the processor's snapshot only
    // when step reports a change.
    auto edit = kit.history.startEdit();
    if (kit.presets.step (direction))
        kit.history.push (std::move (edit), snapshot (processor));
    return {};
}

// Every function answers synchronously, so each wrapper completes the page's call at once with the
// function's result; each function is moved into its wrapper.
Options withFunctions (Options options, std::vector<tovra::page::FunctionEntry> table)
{
    for (auto& [name, function] : table)
        options = options.withNativeFunction (name, [function = std::move (function)] (const juce::Array<juce::var>& args,
                                                                                       webview::WebBrowserComponent::NativeFunctionCompletion completion) {
            completion (function (args));
        });
    return options;
}

std::vector<tovra::page::FunctionEntry> WebBridge::functions()
{
    // Each answers with the kit state (and the error, where one can happen) once it is done.
    auto row = [this] (const char* name, juce::var (WebBridge::*member) (const juce::Array<juce::var>&)) {
        // The unreadable-text check runs before any member, so a refused call changes nothing.
        return tovra::page::FunctionEntry { name, [this, member] (const juce::Array<juce::var>& args) {
                                               // The kit reads its arguments leniently, but never a text it can't read as
                                               // one it can: such a call changes nothing and says why.
                                               if (tovra::page::holdsUnreadableText (args))
                                                   return kitStateWithError (tovra::page::refusal::unreadableKitText);
                                               auto result = (this->*member) (args);
                                               // Members with no error to report return a void var
                                               // and get the fresh kit state; the others return
                                               // their own state with the error.
                                               return result.isVoid() ? kitState() : result;
                                           } };
    };
    using namespace tovra::page;
    return { row (function::kitState, &WebBridge::getKitState),
             row (function::loadPreset, &WebBridge::loadPreset),
             row (function::stepPreset, &WebBridge::stepPreset),
             row (function::savePreset, &WebBridge::savePreset),
             row (function::deletePreset, &WebBridge::deletePreset),
             row (function::revealPresets, &WebBridge::revealPresets),
             row (function::undo, &WebBridge::undo),
             row (function::redo, &WebBridge::redo),
             row (function::toggleAb, &WebBridge::toggleAb),
             row (function::copyAb, &WebBridge::copyAb),
             row (function::resetParam, &WebBridge::resetParam),
             row (function::setEditorSize, &WebBridge::setEditorSize),
             row (function::setZoom, &WebBridge::setZoom) };
}

juce::var WebBridge::getKitState (const juce::Array<juce::var>&)
{
    // Only refreshes the cached list; the row wrapper builds the answer.
    refreshPresets();
    return {};
}

juce::var WebBridge::loadPreset (const juce::Array<juce::var>& args)
{
    const auto name = textArgument (args, 0);
    // An empty name loads nothing and is answered with the plain state.
    if (name.isEmpty())
        return {};
    // The list the player picked from may be older than the folder: a preset gone or spoilt since
    // says so, and the list comes fresh.
    juce::String message;
    kit.loadPreset (name, &message);
    // Refreshed whether or not the load worked, so a preset gone from the folder leaves the list.
    refreshPresets();
    return kitStateWithError (message);
}

juce::var WebBridge::savePreset (const juce::Array<juce::var>& args)
{
    // save returns error text, or an empty text on success; the refreshed list shows the new
    // preset.
    const auto message = kit.presets.save (textArgument (args, 0));
    refreshPresets();
    return kitStateWithError (message);
}

juce::var WebBridge::deletePreset (const juce::Array<juce::var>& args)
{
    const auto message = kit.presets.remove (textArgument (args, 0));
    refreshPresets();
    return kitStateWithError (message);
}

juce::var WebBridge::revealPresets (const juce::Array<juce::var>&)
{
    const auto folder = kit.presets.folder();
    // Created first so the opener has a folder to show even before anything is saved there.
    folder.createDirectory();
    return kitStateWithError (revealFolder (folder));
}

juce::var WebBridge::undo (const juce::Array<juce::var>&)
{
    kit.history.undo();
    return {};
}

juce::var WebBridge::redo (const juce::Array<juce::var>&)
{
    kit.history.redo();
    return {};
}

juce::var WebBridge::toggleAb (const juce::Array<juce::var>&)
{
    kit.toggleAb();
    return {};
}

juce::var WebBridge::copyAb (const juce::Array<juce::var>&)
{
    kit.copyAb();
    return {};
}

juce::var WebBridge::resetParam (const juce::Array<juce::var>& args)
{
    const auto id = textArgument (args, 0);
    // An empty id matches nothing; any parameter with the id is reset, each inside its own gesture
    // so the host sees one whole change.
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr || id.isEmpty() || ranged->getParameterID() != id)
            continue;
        ranged->beginChangeGesture();
        ranged->setValueNotifyingHost (ranged->getDefaultValue());
        ranged->endChangeGesture();
    }
    return {};
}

juce::var WebBridge::setEditorSize (const juce::Array<juce::var>& args)
{
    // The numbers go to EditorSizing as read; any limits on them are applied there.
    EditorSizing::setEditorSize (kit, editor, intArgument (args, 0), intArgument (args, 1));
    return {};
}

juce::var WebBridge::setZoom (const juce::Array<juce::var>& args)
{
    EditorSizing::setZoom (kit, editor, intArgument (args, 0));
    return {};
}

Options WebBridge::addTo (const Options& initial)
{
    // A zero alpha makes the browser's background transparent, and its user data goes under the
    // temp folder.
    const auto webView2 = Options::WinWebView2 {}
                              .withUserDataFolder (browserDataFolder())
                              .withBackgroundColour (juce::Colour (0x00000000));

    const auto options = initial.withNativeIntegrationEnabled()
                             .withBackend (Options::Backend::webview2)
                             .withWinWebView2Options (webView2)
                             .withResourceProvider ([] (const juce::String& path) { return pageResource (path); });
    // The kit's functions are added after the resource provider and backend, to the options the
    // caller already built.
    return withFunctions (options, functions());
}
} // namespace tovra::editor

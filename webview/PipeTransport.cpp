/*
 * Stands in for the browser with a line-based pipe. Each outgoing call is written as one JSON
 * object through the writer. Each incoming line's "post" text is handed to the bridge attached
 * earlier.
 */
#include "webview/PipeTransport.h"

#include "gate/JsonGate.h"
#include "webview/BridgeCore.h"

namespace tovra::editor::webview
{
namespace
{
juce::String line (std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    auto* object = new juce::DynamicObject();
    for (const auto& [key, value] : fields)
        object->setProperty (key, value);
    // Written all on one line, so each object is exactly one line of the pipe.
    return juce::JSON::toString (juce::var (object), true);
}
} // namespace

PipeTransport::PipeTransport (LineWriter w) : writer (std::move (w)) {}

void PipeTransport::attach (WebBrowserComponent&, BridgeCore& bridge, const WebBrowserComponent::Options&)
{
    core = &bridge;
}

void PipeTransport::loadDocument (const juce::String& html)
{
    writer (line ({ { "load", html } }));
}

void PipeTransport::sendToPage (const juce::String& eventId, const juce::String& json)
{
    writer (line ({ { "emit", eventId }, { "json", json } }));
}

juce::String PipeTransport::postMessageFunction() const
{
    return "function (message) { window.__tovraPipe(message); }";
}

void PipeTransport::receiveLine (const juce::String& text)
{
    juce::var line;
    // Lines are ignored before attach and when they are over maxLineBytes. Text that does not
    // parse as JSON within two levels of nesting, or has a "post" that is not a string, is ignored
    // too.
    if (core == nullptr || text.getNumBytesAsUTF8() > (size_t) maxLineBytes || gate::parseJson (text, 2, line).failed())
        return;
    const auto post = line.getProperty ("post", {});
    if (post.isString())
        core->handleMessage (post.toString());
}
} // namespace tovra::editor::webview

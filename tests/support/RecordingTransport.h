#pragma once

#include "gate/JsonGate.h"
#include "webview/BridgeCore.h"
#include "webview/WebBrowserComponent.h"

#include <string>
#include <vector>

namespace tovra::testsupport
{
// A transport that keeps what the bridge sends and lets a test post what a page would.
class RecordingTransport final : public editor::webview::Transport
{
public:
    struct Event
    {
        juce::String id;
        juce::var payload;
    };

    void attach (editor::webview::WebBrowserComponent&, editor::webview::BridgeCore& c, const editor::webview::WebBrowserComponent::Options&) override
    {
        core = &c;
    }
    void loadDocument (const juce::String& html) override { document = html; }
    void sendToPage (const juce::String& id, const juce::String& json) override { events.push_back ({ id, juce::JSON::parse (json) }); }
    juce::String postMessageFunction() const override { return "function (message) {}"; }
    bool isShowingPage() const override { return showing; }
    int getDroppedEvents() const override { return dropped; }

    void post (const juce::String& text) { core->handleMessage (text); }

    // Calls a native function as JUCE's frontend script does; its answer, or void when none came.
    juce::var call (const juce::String& name, const juce::var& params = juce::Array<juce::var>())
    {
        return callWithArguments (name, juce::JSON::toString (params, true).toStdString());
    }

    // The same with the arguments as the bytes of a JSON array, the message read as the editor reads
    // the browser program's frames: bytes that aren't UTF-8 may be among them.
    juce::var callWithArguments (const juce::String& name, const std::string& params)
    {
        const int id = nextId++;
        const auto message = "{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":" + juce::JSON::toString (name).toStdString()
                             + ",\"params\":" + params + ",\"resultId\":" + std::to_string (id) + "}}";
        post (gate::jsonText (message.data(), message.size()));
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->id == "__juce__complete" && (int) it->payload["promiseId"] == id)
                return it->payload["result"];
        return {};
    }

    // The events of one name since the last clear.
    std::vector<juce::var> eventsNamed (const juce::String& id) const
    {
        std::vector<juce::var> found;
        for (const auto& e : events)
            if (e.id == id)
                found.push_back (e.payload);
        return found;
    }

    editor::webview::BridgeCore* core = nullptr;
    // Whether the editor's window shows (not minimised, not hidden by its host).
    bool showing = true;
    // Events a real transport would have dropped on the way (a page far behind).
    int dropped = 0;
    juce::String document;
    std::vector<Event> events;
    int nextId = 0;
};

// Browsers made while this lives get a recorder; the last one made is at hand.
class ScopedRecordingBrowsers
{
public:
    ScopedRecordingBrowsers()
    {
        editor::webview::setTransportFactory ([this] {
            auto t = std::make_unique<RecordingTransport>();
            last = t.get();
            return t;
        });
    }
    ~ScopedRecordingBrowsers() { editor::webview::setTransportFactory ({}); }

    RecordingTransport* last = nullptr;
};
} // namespace tovra::testsupport

#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tovra::editor::webview
{
// What JUCE's page protocol carries, whatever the transport: the page posts {eventId, payload}
// texts; native functions are the event "__juce__invoke" {name, params, resultId}, answered by
// "__juce__complete" {promiseId, result}; events go to the page as (eventId, JSON text).
class BridgeCore
{
public:
    using Args = juce::Array<juce::var>;
    using Completion = std::function<void (juce::var)>;
    using Function = std::function<void (const Args&, Completion)>;
    using Listener = std::function<void (const juce::var&)>;
    // Sends one event on; the browser decides whether it may go (it must be visible).
    using Emitter = std::function<void (const juce::Identifier& eventId, const juce::var& payload)>;

    // A message from the page longer than this is refused unread; JUCE's JSON reader sees only
    // what the gate passed, nested at most maxDepth deep and within the budget of members below.
    static constexpr int maxMessageBytes = 1 << 20;
    static constexpr int maxDepth = 32;
    // The page's messages hold a handful of members: a relay's {eventType, value}, a call's
    // {name, params, resultId} with a few arguments, page_ready's {name, version}. Far more than
    // any of them, far fewer than JUCE's reader takes long over.
    static constexpr size_t maxMembersPerObject = 64;
    static constexpr size_t maxValues = 4096;

    // A message read once through the gate: its value, or why it was refused. A string in it that
    // held what isn't text reads as gate::unreadableText(), for the function called to refuse.
    struct Message
    {
        juce::var value;
        juce::String problem; // empty when it was read
    };
    static Message read (const juce::String& text);

    static const juce::Identifier invokeEventId, completeEventId;

    BridgeCore (std::vector<std::pair<juce::Identifier, Function>> functions,
                std::vector<std::pair<juce::Identifier, Listener>> listeners,
                std::vector<std::pair<juce::String, juce::var>> initialisationData,
                Emitter emitter);
    ~BridgeCore();

    // One message text from the page. Anything that is not a well-formed event of a known ID is
    // dropped; nothing the page sends can reach more than the registered functions and listeners.
    void handleMessage (const juce::String& text);
    void handleMessage (const Message& message);

    // window.__JUCE__.initialisationData: the platform, the functions, the events that have
    // native listeners, and the relays' names.
    juce::var getInitialisationData() const;

    // The script that defines window.__JUCE__ before JUCE's frontend script runs, given a script
    // expression for the function that carries a message text to the bridge.
    juce::String makeShim (const juce::String& postMessageFunction) const;

    // The document with the shim put in front of its first script (after the head's start tag).
    juce::String insertShim (const juce::String& html, const juce::String& postMessageFunction) const;

    int getDroppedMessageCount() const noexcept { return dropped; }

private:
    void handleInvoke (const juce::var& invocation);
    void complete (juce::var resultId, const juce::var& result);

    std::map<juce::Identifier, Function> functions;
    std::vector<juce::Identifier> functionOrder;
    std::map<juce::Identifier, std::vector<Listener>> listeners;
    std::vector<juce::Identifier> listenerOrder;
    std::vector<std::pair<juce::String, juce::var>> initialisationData;
    Emitter emitter;
    int dropped = 0;
    // Completions may outlive the bridge (a function may answer later): they check this first.
    std::shared_ptr<BridgeCore*> alive;
};

// A message from the page in a line of a trace: its event and, for a call, the function's name,
// read through the gate as the bridge reads it; a message the gate refuses shows why and its first
// characters. Given the message already read, the text is not read again.
juce::String describeMessage (const juce::String& text);
juce::String describeMessage (const juce::String& text, const BridgeCore::Message& message);

// Text for a JavaScript string literal in double quotes.
juce::String quoteForScript (const juce::String& text);
} // namespace tovra::editor::webview

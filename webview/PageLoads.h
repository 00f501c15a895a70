#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <vector>

// How the WebKit transport packs messages into addresses. Kept apart from the browser so the
// packing can be checked without one.
namespace webview::loads
{
// WebKit drops a javascript: address above 256 KiB (and the one after it); stay well below.
constexpr size_t maxScriptAddressBytes = 200 * 1024;
// The page's messages arrive as navigations to this address, their texts a JSON array in the query.
inline const juce::String bridgeAddress { "juce://juce.backend/__bridge__?" };
// The page confirms each script load by navigating an iframe here, the load's number in the query.
inline const juce::String ackAddress { "juce://juce.backend/__ack__?" };
// A longer address from the page is refused unread; so is a batch of more messages.
constexpr int maxBridgeAddressBytes = 4 << 20;
constexpr int maxMessagesPerAddress = 256;

// The javascript: address that runs the script. Only what the address syntax or WebKit's decoding
// would change is escaped: '%', '#', '?', '\', space, controls and everything beyond ASCII.
juce::String javascriptAddress (const juce::String& script);
// Its length in bytes, without making it.
size_t javascriptAddressBytes (const juce::String& script);

// The statements that hand one event to the page's listeners. An event whose statement would not
// fit one address is sent in parts that the page joins before delivering it.
std::vector<juce::String> eventStatements (const juce::String& eventId, const juce::String& json,
                                           size_t maxAddressBytes = maxScriptAddressBytes);

// One numbered load of statements: run once however often it arrives (a load that seems lost is
// sent again), then confirmed to the native side, even when a listener throws.
juce::String numberedScript (juce::int64 number, const juce::String& statements);

// The number a confirmation address carries, or -1.
juce::int64 ackNumberOf (const juce::String& address);

// The message texts of a bridge address; empty when the address is not one, too long, or not a
// JSON array of at most maxMessagesPerAddress texts.
juce::StringArray messagesOf (const juce::String& address);

// Events waiting for the page, as statements. Beyond maxBytes the oldest are dropped, and while more
// than half of that waits the page is behind: its messages are refused, so a page that floods the
// bridge meets its own backlog instead of growing it.
class Outbox
{
public:
    static constexpr size_t maxBytes = 8 << 20;

    void add (const juce::String& eventId, const juce::String& json);
    // As many statements as fit one address (at least one); empty when nothing waits.
    juce::String take (size_t maxAddressBytes = maxScriptAddressBytes);

    bool isEmpty() const noexcept { return statements.empty(); }
    bool isBehind() const noexcept { return bytes > maxBytes / 2; }
    size_t getBytes() const noexcept { return bytes; }
    int getDropped() const noexcept { return dropped; }

private:
    std::deque<juce::String> statements;
    size_t bytes = 0;
    int dropped = 0;
};

// The page's messages waiting their turn, in order. A turn hands them on for at most a time budget,
// so that a slow batch can't hold the message thread for long; the rest wait for the next turn and
// none is dropped. Past `capacity` waiting messages a page's new batch is refused whole.
class Inbox
{
public:
    static constexpr size_t capacity = 16 * (size_t) maxMessagesPerAddress;

    // False (and nothing taken) when they don't all fit.
    bool add (const juce::StringArray& messages);
    bool isEmpty() const noexcept { return waiting.empty(); }
    size_t size() const noexcept { return waiting.size(); }

    // Hands messages to handle (which returns false to stop the turn at once: the editor closed)
    // until none waits or budgetMs has passed on `now`; true when some still wait.
    template <typename Handle, typename Clock>
    bool turn (double budgetMs, Handle&& handle, Clock&& now)
    {
        const double start = now();
        while (! waiting.empty())
        {
            if (now() - start > budgetMs)
                return true;
            const auto message = waiting.front();
            waiting.pop_front();
            if (! handle (message))
                return false;
        }
        return false;
    }

private:
    std::deque<juce::String> waiting;
};

// The page side of the iframe transport: a function that batches message texts into hidden
// iframe navigations to the bridge address (and defines window.__tovraAck for the confirmations).
juce::String iframePostFunction();
} // namespace webview::loads

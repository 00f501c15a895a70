#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <deque>
#include <string>

// What travels over the socket between the editor and its browser program, kept apart from both so
// it can be checked (and fuzzed) without either. A frame is a 4-byte little-endian length (of what
// follows), a type byte and the payload.
namespace tovra::editor::webview::link
{
// To the browser program.
constexpr char goFrame = 'g';     // the address to load
constexpr char scriptFrame = 's'; // a script for the page
constexpr char answerFrame = 'a'; // u32 request, u8 found, u32 type length, type, bytes
constexpr char showFrame = 'v';   // u8: the editor's window is showing
// From it.
constexpr char windowFrame = 'w';  // u64: the GtkPlug's window, to embed
constexpr char messageFrame = 'm'; // one message text of the page
constexpr char requestFrame = 'r'; // u32 request, then the path asked for
constexpr char loadedFrame = 'l';  // the page finished loading
constexpr char crashedFrame = 'c'; // its web process ended; the page is loading again
constexpr char failedFrame = 'e';  // it can't show the page (GTK or WebKit would not start): why

// A frame from the browser program longer than this breaks the link: a page message is at most
// BridgeCore::maxMessageBytes and a request's path is short.
constexpr uint32_t maxIncomingFrameBytes = 2u << 20;

void putU32 (std::string& out, uint32_t value);
uint32_t getU32 (const char* bytes);

std::string makeFrame (char type, const std::string& payload);
std::string makeAnswer (uint32_t request, bool found, const std::string& mimeType, const void* data, size_t size);

// The statement that hands one event to the page's listeners. A listener that throws does not stop
// the statements after it (several run in one call): its error is thrown again on its own.
juce::String eventScript (const juce::String& eventId, const juce::String& json);

// Cuts a byte stream into frames. A length of 0 or above the limit breaks the stream for good.
class FrameReader
{
public:
    explicit FrameReader (uint32_t maxFrameBytes = maxIncomingFrameBytes) : limit (maxFrameBytes) {}

    void add (const char* data, size_t size);
    // The next whole frame; false when none is complete (or the stream is broken).
    bool next (char& type, std::string& payload);
    bool isBroken() const noexcept { return broken; }
    size_t buffered() const noexcept { return buffer.size() - used; }

private:
    uint32_t limit;
    std::string buffer;
    size_t used = 0;
    bool broken = false;
};

// Frames waiting for the socket, in order. Beyond maxBytes the oldest events are dropped (never the
// frame being written, never anything but an event), and while more than half of that waits the
// page is behind: its messages are refused, so a page that floods the bridge meets its own backlog.
class Outbox
{
public:
    static constexpr size_t maxBytes = 8u << 20;

    void add (std::string frame, bool isEvent);
    bool isEmpty() const noexcept { return frames.empty(); }
    bool isBehind() const noexcept { return bytes > maxBytes / 2; }
    size_t getBytes() const noexcept { return bytes; }
    int getDropped() const noexcept { return dropped; }

    // What to write next, and how much of it went.
    const char* pending() const noexcept { return frames.front().bytes.data() + sent; }
    size_t pendingSize() const noexcept { return frames.front().bytes.size() - sent; }
    void wrote (size_t count);

private:
    struct Frame
    {
        std::string bytes;
        bool isEvent;
    };
    std::deque<Frame> frames;
    size_t bytes = 0, sent = 0;
    int dropped = 0;
};

// The page's messages waiting their turn, in order. A turn hands them on for at most a time budget,
// so that a slow batch can't hold the message thread for long; the rest wait for the next turn and
// none is dropped. Past `capacity` waiting messages a new one is refused.
class Inbox
{
public:
    static constexpr size_t capacity = 4096;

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
} // namespace tovra::editor::webview::link

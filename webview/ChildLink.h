#pragma once

#include "webview/FrameFormat.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <deque>
#include <string>

// What travels over the socket between the editor and its browser program, kept apart from both so
// it can be checked (and fuzzed) without either; the frames' words are in webview/FrameFormat.h.
namespace tovra::editor::webview::link
{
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

// Frames waiting for the socket, in order, never more than maxBytes of them. Past it the oldest events
// are dropped (never the frame being written, never anything but an event), and a frame that still
// doesn't fit is refused. While more than half of it waits the page is behind: its messages are
// refused, so a page that floods the bridge meets its own backlog.
class Outbox
{
public:
    static constexpr size_t maxBytes = 8u << 20;

    // False (and nothing taken) when the frame doesn't fit even with every event dropped.
    bool add (std::string frame, bool isEvent);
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
    size_t keptBytes = 0; // of the frames never dropped (all but events), as yet unsent
    int dropped = 0;
};

// The browser program's resource requests waiting for their answers. Answers are paid in bytes from a
// budget that refills with time: a page's load is one burst well within it, a page asking again and
// again is answered at the rate of the refill. Past `capacity` waiting, or with a path longer than
// any resource's, a request is refused at once.
class Requests
{
public:
    static constexpr size_t capacity = 64;
    static constexpr size_t maxPathBytes = 4096;
    static constexpr double burstBytes = 4u << 20;
    static constexpr double bytesPerMs = 4096.0; // 4 MB a second after the burst

    struct Request
    {
        uint32_t id = 0;
        std::string path;
    };

    // False (and nothing taken) when `capacity` already wait or the path is too long.
    bool add (Request request);
    bool isEmpty() const noexcept { return waiting.empty(); }
    size_t size() const noexcept { return waiting.size(); }

    // The next request to answer, when one waits and the budget at nowMs allows it.
    bool next (double nowMs, Request& request);
    // What its answer cost.
    void spend (size_t bytes) noexcept { available -= (double) bytes; }
    // How long from nowMs until the budget allows the next answer.
    double waitMs (double nowMs) const noexcept;

private:
    void refill (double nowMs) noexcept;

    std::deque<Request> waiting;
    double available = burstBytes, lastMs = -1.0;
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

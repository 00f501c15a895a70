/*
 * Turns the editor's outgoing messages into length-prefixed frames and cuts the incoming byte
 * stream back into frames. It also keeps three bounded queues: outgoing frames, whose events can
 * be dropped; resource requests, paid for from a byte budget that refills over time; and page
 * messages. A frame is a four-byte length that counts the type byte plus the payload, then the
 * type byte, then the payload.
 */
#include "webview/ChildLink.h"

#include "webview/BridgeCore.h"

#include <algorithm>

namespace tovra::editor::webview::link
{
std::string makeFrame (char type, const std::string& payload)
{
    std::string frame;
    frame.reserve (payload.size() + 5);
    // The length counts the type byte, so a 3-byte payload is written as length 4 in an 8-byte
    // frame.
    putU32 (frame, (uint32_t) payload.size() + 1);
    frame.push_back (type);
    frame += payload;
    return frame;
}

std::string makeAnswer (uint32_t request, bool found, const std::string& mimeType, const void* data, size_t size)
{
    // Answer payload layout: request id, a found byte, the MIME type's length and text, then the
    // data, which is empty when not found.
    std::string payload;
    putU32 (payload, request);
    payload.push_back (found ? 1 : 0);
    putU32 (payload, (uint32_t) mimeType.size());
    payload += mimeType;
    if (size > 0)
        payload.append (static_cast<const char*> (data), size);
    return makeFrame (answerFrame, payload);
}

juce::String eventScript (const juce::String& eventId, const juce::String& json)
{
    return "try{window.__JUCE__.backend.emitByBackend(" + quoteForScript (eventId) + "," + quoteForScript (json)
           + ");}catch(e){setTimeout(function(){throw e;});}";
}

void FrameReader::add (const char* data, size_t size)
{
    if (broken)
        return;
    // Once every buffered byte has been consumed, the buffer is emptied instead of appended to, so
    // a stream of whole frames never piles up.
    if (used > 0 && used == buffer.size())
    {
        buffer.clear();
        used = 0;
    }
    buffer.append (data, size);
}

bool FrameReader::next (char& type, std::string& payload)
{
    if (broken || buffer.size() - used < 4)
        return false;
    const auto length = getU32 (buffer.data() + used);
    // A zero length can't even hold the type byte. Once broken, add and next do nothing for good.
    if (length == 0 || length > limit)
    {
        broken = true;
        buffer.clear();
        used = 0;
        return false;
    }
    if (buffer.size() - used - 4 < length)
    {
        // Keep only the unread part, so the buffer never holds more than one frame and a read.
        buffer.erase (0, used);
        used = 0;
        return false;
    }
    type = buffer[used + 4];
    payload.assign (buffer, used + 5, length - 1);
    // Moves past the prefix and the frame: a length of 4 advances `used` by 8.
    used += 4 + (size_t) length;
    return true;
}

bool Outbox::add (std::string frame, bool isEvent)
{
    // What would stay if every event but the one being written went.
    const size_t frontEvent = ! frames.empty() && frames.front().isEvent ? frames.front().bytes.size() - sent : 0;
    // Only events can be dropped. With 6 MiB kept, a 1 MiB event half-written at the front and a 2
    // MiB new frame, 9 MiB exceeds 8 MiB, so the frame is refused.
    if (keptBytes + frontEvent + frame.size() > maxBytes)
        return false;

    bytes += frame.size();
    if (! isEvent)
        keptBytes += frame.size();
    frames.push_back ({ std::move (frame), isEvent });
    // The front frame may be part written: drop from the second on.
    for (auto it = frames.size() > 1 ? frames.begin() + 1 : frames.end(); bytes > maxBytes && it != frames.end();)
    {
        if (! it->isEvent)
        {
            ++it;
            continue;
        }
        bytes -= it->bytes.size();
        it = frames.erase (it);
        ++dropped;
    }
    return true;
}

void Outbox::wrote (size_t count)
{
    // The caller must pass at most pendingSize(), or `sent` runs past the front frame and it is
    // never popped.
    sent += count;
    bytes -= count;
    if (! frames.front().isEvent)
        keptBytes -= count;
    if (sent == frames.front().bytes.size())
    {
        frames.pop_front();
        sent = 0;
    }
}

bool Requests::add (Request request)
{
    if (waiting.size() >= capacity || request.path.size() > maxPathBytes)
        return false;
    waiting.push_back (std::move (request));
    return true;
}

void Requests::refill (double nowMs) noexcept
{
    // The first call only records the time. A clock that steps back adds nothing, and lastMs never
    // decreases.
    if (lastMs >= 0.0 && nowMs > lastMs)
        available = std::min (burstBytes, available + (nowMs - lastMs) * bytesPerMs);
    lastMs = std::max (lastMs, nowMs);
}

bool Requests::next (double nowMs, Request& request)
{
    refill (nowMs);
    // The budget may already be negative after spend(). One positive byte lets a whole answer go,
    // and the debt it leaves delays the next one.
    if (waiting.empty() || available <= 0.0)
        return false;
    request = std::move (waiting.front());
    waiting.pop_front();
    return true;
}

double Requests::waitMs (double nowMs) const noexcept
{
    const double elapsed = lastMs >= 0.0 && nowMs > lastMs ? nowMs - lastMs : 0.0;
    // With available at -8192 and no time elapsed, 8192 bytes are owed: a wait of 2 ms.
    const double owed = -(available + elapsed * bytesPerMs);
    return owed > 0.0 ? owed / bytesPerMs : 0.0;
}

bool Inbox::add (const juce::StringArray& messages)
{
    // All or nothing: a batch that would overflow is refused whole.
    if (waiting.size() + (size_t) messages.size() > capacity)
        return false;
    for (const auto& message : messages)
        waiting.push_back (message);
    return true;
}
} // namespace tovra::editor::webview::link

/*
 * Carries events to the page as javascript: addresses and reads the page's messages back out of
 * its navigations. On the way out, eventStatements turns one event into an emit statement, or into
 * parts joined on the page. Outbox queues those statements in order, and take joins as many as fit
 * one address. numberedScript wraps a load so that it runs once and is confirmed.
 * javascriptAddress escapes the result. On the way in, the function from iframePostFunction
 * batches texts into navigations to bridgeAddress. messagesOf decodes and parses them, ackNumberOf
 * reads a confirmation, and Inbox holds messages for budgeted turns.
 */
#include "webview/PageLoads.h"

#include "gate/JsonGate.h"
#include "gate/TextGate.h"
#include "webview/BridgeCore.h"

namespace webview::loads
{
namespace
{
// Bytes 0x21 to 0x7e pass through, except the four listed; everything else becomes "%XX". That
// includes space, controls, DEL and each byte of a multi-byte UTF-8 character.
// javascriptAddressBytes counts with this same test, so both agree on the size.
bool keptAsIs (juce::uint8 c)
{
    return c > 0x20 && c < 0x7f && c != '%' && c != '#' && c != '?' && c != '\\';
}

// The decoded bytes are the page's: nothing when they aren't UTF-8.
std::optional<juce::String> percentDecode (const char* text, size_t length)
{
    juce::MemoryOutputStream bytes (length);
    auto hex = [] (char c) { return juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) c); };
    for (size_t i = 0; i < length; ++i)
    {
        if (text[i] == '%' && i + 2 < length && hex (text[i + 1]) >= 0 && hex (text[i + 2]) >= 0)
        {
            bytes.writeByte ((char) (hex (text[i + 1]) * 16 + hex (text[i + 2])));
            i += 2;
        }
        else
            bytes.writeByte (text[i]);
    }
    return gate::utf8String (bytes.getData(), bytes.getDataSize());
}
} // namespace

// Eleven bytes for the prefix, one per kept byte and three per escaped byte: "a b" counts 11 + 1 +
// 3 + 1 = 16.
size_t javascriptAddressBytes (const juce::String& script)
{
    size_t bytes = 11; // "javascript:"
    for (const auto* p = script.toRawUTF8(); *p != 0; ++p)
        bytes += keptAsIs ((juce::uint8) *p) ? 1u : 3u;
    return bytes;
}

juce::String javascriptAddress (const juce::String& script)
{
    // Upper-case hex digits, high nibble first: a space (0x20) becomes "%20".
    static const char* const digits = "0123456789ABCDEF";
    const auto* utf8 = script.toRawUTF8();
    const auto length = script.getNumBytesAsUTF8();
    juce::MemoryOutputStream out (length + 64);
    out << "javascript:";
    for (size_t i = 0; i < length; ++i)
    {
        const auto c = (juce::uint8) utf8[i];
        if (keptAsIs (c))
            out.writeByte ((char) c);
        else
        {
            out.writeByte ('%');
            out.writeByte (digits[c >> 4]);
            out.writeByte (digits[c & 15]);
        }
    }
    return out.toUTF8();
}

std::vector<juce::String> eventStatements (const juce::String& eventId, const juce::String& json, size_t maxAddressBytes)
{
    const auto whole = "window.__JUCE__.backend.emitByBackend(" + quoteForScript (eventId) + "," + quoteForScript (json) + ");";
    // The size is measured after escaping, as the address will carry it, not as raw script text.
    if (javascriptAddressBytes (whole) <= maxAddressBytes)
        return { whole };

    // At worst one character becomes "\u2028" with its backslash escaped: 8 bytes, or 12 for a
    // character outside the basic plane written as four UTF-8 bytes, each "%XX".
    const int piece = (int) juce::jmax<size_t> (1, (maxAddressBytes - 256) / 12);
    std::vector<juce::String> statements;
    // The JSON itself is split at character boundaries before quoting, so the joined parts equal
    // it exactly. Every part but the last appends to window.__tovraPart. The last part clears that
    // before emitting, so the next split event starts empty.
    for (auto p = json.getCharPointer(); ! p.isEmpty();)
    {
        const auto start = p;
        for (int n = 0; n < piece && ! p.isEmpty(); ++n)
            ++p;
        const auto part = quoteForScript (juce::String (start, p));
        if (! p.isEmpty())
            statements.push_back ("window.__tovraPart=(window.__tovraPart||\"\")+" + part + ";");
        else
            statements.push_back ("(function(t){window.__tovraPart=\"\";window.__JUCE__.backend.emitByBackend("
                                  + quoteForScript (eventId) + ",t);})((window.__tovraPart||\"\")+" + part + ");");
    }
    return statements;
}

// The statements of one event go in together, then the oldest are dropped until the total fits.
// getDropped counts statements, not events. bytes counts raw UTF-8, not escaped address size.
void Outbox::add (const juce::String& eventId, const juce::String& json)
{
    for (auto& statement : eventStatements (eventId, json))
    {
        bytes += statement.getNumBytesAsUTF8();
        statements.push_back (std::move (statement));
    }
    while (bytes > maxBytes && ! statements.empty())
    {
        bytes -= statements.front().getNumBytesAsUTF8();
        statements.pop_front();
        ++dropped;
    }
}

// The first statement is always taken, even when it alone exceeds the limit; only later ones must
// fit. With a 200 KiB limit and statements of 150 and 100 KiB as addresses, the second waits for
// the next take.
juce::String Outbox::take (size_t maxAddressBytes)
{
    juce::MemoryOutputStream script;
    size_t used = 0;
    while (! statements.empty())
    {
        const auto size = javascriptAddressBytes (statements.front());
        if (used > 0 && used + size > maxAddressBytes)
            break;
        script << statements.front();
        used += size;
        bytes -= statements.front().getNumBytesAsUTF8();
        statements.pop_front();
    }
    return script.toUTF8();
}

// A load runs only when its number is above the last one the page ran. The acknowledgement sits in
// finally, so a repeated load, or one whose listener throws, is still confirmed. With
// window.__tovraSeq at 5, a second load 5 only acks. Numbers must rise for new loads to run.
juce::String numberedScript (juce::int64 number, const juce::String& statements)
{
    const juce::String n (number);
    return "(function(){var fresh=(window.__tovraSeq||0)<" + n + ";if(fresh)window.__tovraSeq=" + n
           + ";try{if(fresh){" + statements + "}}finally{window.__tovraAck(" + n + ");}})();";
}

// Fifteen digits at most keep the value well inside int64 and never negative. An empty query, or
// one like "12a", gives -1.
juce::int64 ackNumberOf (const juce::String& address)
{
    if (! address.startsWith (ackAddress))
        return -1;
    const auto digits = address.substring (ackAddress.length());
    if (digits.isEmpty() || digits.length() > 15 || ! digits.containsOnly ("0123456789"))
        return -1;
    return digits.getLargeIntValue();
}

// The length is checked before any decoding. Items that are not strings are skipped silently, so
// ["x", 1] yields only "x", and an empty array yields nothing.
juce::StringArray messagesOf (const juce::String& address)
{
    if (! address.startsWith (bridgeAddress) || address.getNumBytesAsUTF8() > (size_t) maxBridgeAddressBytes)
        return {};

    const auto query = address.substring (bridgeAddress.length());
    const auto text = percentDecode (query.toRawUTF8(), query.getNumBytesAsUTF8());
    // An array of texts nests two deep at most once JSON's reader has it.
    juce::var batch;
    if (! text || gate::parseJson (*text, 2, batch).failed())
        return {};

    auto* items = batch.getArray();
    if (items == nullptr || items->size() > maxMessagesPerAddress)
        return {};

    juce::StringArray messages;
    for (const auto& item : *items)
        if (item.isString())
            messages.add (item.toString());
    return messages;
}

// All or nothing: with 4090 waiting, a batch of 10 is refused whole (capacity 16 × 256 = 4096).
bool Inbox::add (const juce::StringArray& messages)
{
    if (waiting.size() + (size_t) messages.size() > capacity)
        return false;
    for (const auto& message : messages)
        waiting.push_back (message);
    return true;
}

// A batch holds at most 256 texts, matching maxMessagesPerAddress, and about 65536 JavaScript
// characters; a single longer text still goes alone. Flushing is deferred with setTimeout 0, so
// texts posted in one script run share navigations. Each hidden iframe is removed after two
// seconds.
juce::String iframePostFunction()
{
    return R"((function () {
    var queue = [], scheduled = false, limit = 65536;
    function flush() {
      scheduled = false;
      while (queue.length > 0) {
        var batch = [], size = 0;
        while (queue.length > 0 && batch.length < 256 && (batch.length === 0 || size + queue[0].length <= limit)) {
          size += queue[0].length;
          batch.push(queue.shift());
        }
        navigate(")" + bridgeAddress + R"(" + encodeURIComponent(JSON.stringify(batch)));
      }
    }
    function navigate(address) {
      const frame = document.createElement("iframe");
      frame.style.display = "none";
      frame.src = address;
      (document.body || document.documentElement).appendChild(frame);
      setTimeout(function () { frame.remove(); }, 2000);
    }
    window.__tovraAck = function (n) { navigate(")" + ackAddress + R"(" + n); };
    return function (message) {
      queue.push(message);
      if (!scheduled) { scheduled = true; setTimeout(flush, 0); }
    };
  })())";
}
} // namespace webview::loads

// The editor's side of the browser program's socket: whatever bytes arrive, cut wherever, the frame
// reader hands out whole frames no longer than its limit, in order, or stops for good; a page
// message's text, or the browser program's word on why it failed, reaches a JUCE string only when
// it is valid UTF-8.
#include "gate/TextGate.h"
#include "webview/ChildLink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace tovra;
using namespace tovra::editor;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks how the stream is cut; a small limit makes long frames reachable.
    const size_t piece = 1 + data[0] % 64;
    webview::link::FrameReader reader (4096);
    const auto* bytes = reinterpret_cast<const char*> (data + 1);
    const size_t length = size - 1;
    size_t total = 0;
    for (size_t at = 0; at < length; at += piece)
    {
        reader.add (bytes + at, std::min (piece, length - at));
        char type = 0;
        std::string payload;
        while (reader.next (type, payload))
        {
            if (payload.size() + 1 > 4096)
                __builtin_trap();
            total += payload.size() + 5;
            if (type == webview::link::messageFrame || type == webview::link::failedFrame)
                if (const auto text = gate::utf8String (payload.data(), payload.size()))
                    (void) text->length();
            if (type == webview::link::requestFrame && payload.size() >= 4)
                (void) webview::link::getU32 (payload.data());
        }
    }
    if (total > length || (! reader.isBroken() && total + reader.buffered() != length))
        __builtin_trap();
    return 0;
}

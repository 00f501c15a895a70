#pragma once

#include <cstdint>
#include <string>

// The frames between the editor and its browser program, as both sides write and read them: free of
// JUCE, so the program (GTK and WebKit only) and the plug-in include the same words. A frame is a
// 4-byte little-endian length (of what follows), a type byte and the payload.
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
constexpr char noticeFrame = 'n';  // what it refused and why, for the trace
constexpr char pidfdFrame = 'p';   // empty; a pidfd of the program in its ancillary data (SCM_RIGHTS)

// A frame from the browser program longer than this breaks the link: a page message is at most
// BridgeCore::maxMessageBytes and a request's path is short. The program checks this before it
// sends and refuses the frame instead.
constexpr uint32_t maxIncomingFrameBytes = 2u << 20;

// A frame from the editor longer than this ends the browser program: the editor never sends one.
constexpr uint32_t maxOutgoingFrameBytes = 64u << 20;

inline void putU32 (std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back ((char) ((value >> (8 * i)) & 0xff));
}

inline uint32_t getU32 (const char* bytes)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | (uint8_t) bytes[i];
    return value;
}
} // namespace tovra::editor::webview::link

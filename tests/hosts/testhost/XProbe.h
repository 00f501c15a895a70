#pragma once

// The test host's own X connection, apart from JUCE's, and an X error handler that behaves as a DAW's
// (GDK's, like Xlib's default, ends the process): any X error ends the host, except those the test
// makes on purpose on its own connection, which are counted, and those of the host's own toolkit
// (JUCE's connection of the test host), which the toolkit traps as GDK does its own.
namespace xprobe
{
// Opens the connection; false without a display.
bool open();

// The ending handler in place of the one JUCE installed; call once JUCE has its display.
void installEndingHandler();
// The errors the handler saw on the test's own connection.
int ownErrors();

// A window ID that names no window: one made and destroyed again.
unsigned long goneWindow();
// The window's parent, 0 if it has none or is gone.
unsigned long parentOf (unsigned long window);

// X's input focus to the window, as a click into it gives it.
void focus (unsigned long window);
// The XEmbed message an embedding window sends when the focus leaves it.
void sendXEmbedFocusOut (unsigned long window);
// A drag's first message, naming as its source a window whose type list the receiver reads.
void sendDragEnter (unsigned long window, unsigned long source);
// A request that fails on the test's own connection.
void failOwnRequest();

// The host's handler over the installed one, handing on to none, as GDK's goes over whatever is
// installed for each error trap; and the one it went over put back, as the trap's end does.
void trapPush();
void trapPop();

// Another component of the host with an X error handler of its own (XNeighbour.cpp), in a library
// loaded and unloaded as a host loads and unloads a plug-in.
namespace neighbour
{
// False when its library can't be loaded.
bool load();
// Its handler over the installed one, which it hands every error on to.
void install();
// Its handler taken away, the one it went over put back.
void remove();
// The errors its handler was called with.
int seen();
// True once the library's code has left the process.
bool unload();
} // namespace neighbour
} // namespace xprobe

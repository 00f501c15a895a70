// Another component of the host with an X error handler of its own, as a toolkit or another plug-in
// has: it goes over whatever handler is installed, hands every error on to that one, and when taken
// away puts that one back. A library of its own, so that the test host can unload it as a host
// unloads a plug-in: a handler still called after that ends the host.
#include <X11/Xlib.h>

namespace
{
XErrorHandler previous = nullptr;
int seen = 0;

int onError (Display* display, XErrorEvent* event)
{
    ++seen;
    return previous != nullptr ? previous (display, event) : 0;
}
} // namespace

extern "C"
{
__attribute__ ((visibility ("default"))) void xneighbour_install()
{
    previous = XSetErrorHandler (onError);
}

__attribute__ ((visibility ("default"))) void xneighbour_remove()
{
    XSetErrorHandler (previous);
    previous = nullptr;
}

// The errors its handler was called with.
__attribute__ ((visibility ("default"))) int xneighbour_seen()
{
    return seen;
}
}

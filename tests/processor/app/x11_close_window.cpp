// Asks the top-level window with the given title to close, the way a window
// manager's close button does (WM_PROTOCOLS / WM_DELETE_WINDOW).
// Usage: yemt_x11_close TITLE. Exit 0 when the request was sent, 1 when no
// such window exists, 2 when the display can't be opened.
// yemt_x11_close --prepare creates the two atoms, as a window manager would:
// JUCE looks them up without creating them when it starts, and on a bare X
// server without a window manager they do not exist yet, so the window would
// not announce that it accepts the close request.
#include "tests/support/x11_find_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TITLE | --prepare\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 2;
    if (std::strcmp(argv[1], "--prepare") == 0) {
        XInternAtom(display, "WM_PROTOCOLS", False);
        XInternAtom(display, "WM_DELETE_WINDOW", False);
        XCloseDisplay(display);
        return 0;
    }
    const Window window = findWindow(display, DefaultRootWindow(display), argv[1]);
    if (window == 0) {
        XCloseDisplay(display);
        return 1;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}

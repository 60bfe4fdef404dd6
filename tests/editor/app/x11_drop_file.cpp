// Drops a file on a window the way a file manager does, through the XDND
// protocol (xdotool moves the pointer but cannot drag files): a source window
// of ours owns the XdndSelection, sends XdndEnter and XdndPosition at a point
// of the target window, answers the target's request for the selection with
// the file's "text/uri-list", sends XdndDrop once the target accepts, and
// waits for XdndFinished.
// Usage: yemt_x11_drop TITLE FILE [X Y]. X and Y are relative to the window's
// top-left corner (default: its centre). Exit 0 when the target finished the
// drop having accepted it, 1 when it refused it or has no window or is not
// XDND-aware, 2 when the display can't be opened, 3 when the target did not
// answer within the tests' common hang limit (a loaded machine only makes the
// answer later).
#include "tests/support/HangLimit.h"
#include "tests/support/x11_find_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <sys/select.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr long kXdndVersion = 3;

struct Atoms {
    explicit Atoms(Display* d)
        : aware(XInternAtom(d, "XdndAware", False)), enter(XInternAtom(d, "XdndEnter", False)),
          position(XInternAtom(d, "XdndPosition", False)), status(XInternAtom(d, "XdndStatus", False)),
          drop(XInternAtom(d, "XdndDrop", False)), finished(XInternAtom(d, "XdndFinished", False)),
          selection(XInternAtom(d, "XdndSelection", False)), copy(XInternAtom(d, "XdndActionCopy", False)),
          uriList(XInternAtom(d, "text/uri-list", False))
    {}
    Atom aware, enter, position, status, drop, finished, selection, copy, uriList;
};

void sendClientMessage(Display* display, Window target, Atom type, long l0, long l1, long l2, long l3, long l4)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

// Percent-escapes what a file URI can't carry as it is.
std::string fileUri(const std::string& path)
{
    std::string uri = "file://";
    for (const unsigned char c : path) {
        if (std::isalnum(c) != 0 || std::string("/-_.~").find(static_cast<char>(c)) != std::string::npos) {
            uri += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri + "\r\n";
}

bool isAware(Display* display, Window window, Atom aware)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const bool ok =
        XGetWindowProperty(display, window, aware, 0, 1, False, XA_ATOM, &type, &format, &items, &after, &data)
            == Success
        && type == XA_ATOM && items == 1;
    if (data != nullptr)
        XFree(data);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s TITLE FILE [X Y]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 2;
    const Atoms atoms(display);
    const Window root = DefaultRootWindow(display);
    const Window target = findWindow(display, root, argv[1]);
    if (target == 0 || !isAware(display, target, atoms.aware)) {
        std::fprintf(stderr, "drop: no XDND-aware window \"%s\"\n", argv[1]);
        return 1;
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, target, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    const int dx = argc == 5 ? std::atoi(argv[3]) : attributes.width / 2;
    const int dy = argc == 5 ? std::atoi(argv[4]) : attributes.height / 2;
    XTranslateCoordinates(display, target, root, dx, dy, &x, &y, &child);

    const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, source, PropertyChangeMask);
    XSetSelectionOwner(display, atoms.selection, source, CurrentTime);
    const std::string payload = fileUri(argv[2]);

    sendClientMessage(display, target, atoms.enter, static_cast<long>(source), kXdndVersion << 24,
                      static_cast<long>(atoms.uriList), None, None);
    sendClientMessage(display, target, atoms.position, static_cast<long>(source), 0, (x << 16) | (y & 0xffff),
                      CurrentTime, static_cast<long>(atoms.copy));

    bool dropped = false, accepted = false;
    const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (XPending(display) == 0) {
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(ConnectionNumber(display), &fds);
            timeval wait{0, 100000};
            select(ConnectionNumber(display) + 1, &fds, nullptr, nullptr, &wait);
            continue;
        }
        XEvent event{};
        XNextEvent(display, &event);
        if (event.type == SelectionRequest) {
            // The target asks for the data: the file's URI, in whatever
            // property it named.
            const auto& request = event.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            reply.xselection.property = None;
            if (request.target == atoms.uriList && request.property != None) {
                XChangeProperty(display, request.requestor, request.property, atoms.uriList, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(payload.data()),
                                static_cast<int>(payload.size()));
                reply.xselection.property = request.property;
            }
            XSendEvent(display, request.requestor, False, NoEventMask, &reply);
            XFlush(display);
        } else if (event.type == ClientMessage && event.xclient.message_type == atoms.status) {
            accepted = (event.xclient.data.l[1] & 1) != 0;
            if (!dropped && accepted) {
                dropped = true;
                sendClientMessage(display, target, atoms.drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
            } else if (!accepted) {
                std::fprintf(stderr, "drop: the window refused the file\n");
                return 1;
            }
        } else if (event.type == ClientMessage && event.xclient.message_type == atoms.finished) {
            XDestroyWindow(display, source);
            XCloseDisplay(display);
            return dropped && accepted ? 0 : 1;
        }
    }
    std::fprintf(stderr, "drop: no answer from the window (dropped=%d)\n", dropped ? 1 : 0);
    return 3;
}

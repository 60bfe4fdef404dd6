#include "editor/platform/WindowVisibility.h"

#if JUCE_LINUX
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <vector>
#endif

namespace yemt {

namespace {

// The component's window, when the component and every parent of it are
// visible: isShowing without its question to the window system.
juce::ComponentPeer* visiblePeer(const juce::Component& component)
{
    for (const auto* c = &component; c != nullptr; c = c->getParentComponent()) {
        if (!c->isVisible())
            return nullptr;
        if (c->getParentComponent() == nullptr)
            return c->getPeer();
    }
    return nullptr;
}

#if JUCE_LINUX
// A connection of our own (JUCE's is internal to it), opened on first use
// and kept for the process's life. Its only events are those selected below.
::Display* queryDisplay()
{
    static ::Display* const display = XOpenDisplay(nullptr);
    return display;
}

::Atom wmStateAtom(::Display* display)
{
    static const ::Atom atom = XInternAtom(display, "WM_STATE", False);
    return atom;
}

// What is known of one window: whether it is viewable (mapped, and its
// parents too) and whether a window manager has made it iconic.
struct KnownWindow {
    ::Window window = 0;
    bool viewable = true;
    bool iconic = false;
    int callsUntilAsk = 0;
};

// A window's state asked of the server: two round trips.
void ask(::Display* display, KnownWindow& known)
{
    XWindowAttributes attributes{};
    known.viewable = XGetWindowAttributes(display, known.window, &attributes) == 0
                     || attributes.map_state == IsViewable; // nothing to ask: trust JUCE's answer
    const auto wmState = wmStateAtom(display);
    ::Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    known.iconic = false;
    if (XGetWindowProperty(display, known.window, wmState, 0, 1, False, wmState, &type, &format, &count, &after, &data)
            == Success
        && data != nullptr && type == wmState && format == 32 && count > 0) {
        unsigned long state = 0; // 32-bit items come as longs
        std::memcpy(&state, data, sizeof state);
        known.iconic = state == IconicState;
    }
    if (data != nullptr)
        XFree(data);
}

bool isNativeWindowSeen(const juce::ComponentPeer& peer)
{
    // Events say when the window is mapped or unmapped and when a window
    // manager changes its state. The server is asked again now and then all
    // the same: a window manager may hide a window by unmapping only the
    // frame it put around it, which no event of the window itself tells.
    constexpr int kCallsPerAsk = 8;
    constexpr std::size_t kMostWindowsKnown = 8;
    static std::vector<KnownWindow> knownWindows;

    auto* display = queryDisplay();
    const auto window = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer.getNativeHandle()));
    if (display == nullptr || window == 0)
        return !peer.isMinimised(); // nothing to follow: JUCE's answer

    auto known = std::find_if(knownWindows.begin(), knownWindows.end(),
                              [window](const KnownWindow& k) { return k.window == window; });
    bool askNow = false;
    if (known == knownWindows.end()) {
        if (knownWindows.size() >= kMostWindowsKnown)
            knownWindows.erase(knownWindows.begin()); // the oldest, long gone as a rule
        XSelectInput(display, window, StructureNotifyMask | PropertyChangeMask);
        knownWindows.push_back({window});
        known = knownWindows.end() - 1;
        askNow = true;
    }
    // Reads what the server has sent without waiting for it.
    XEvent event;
    while (XCheckWindowEvent(display, window, StructureNotifyMask | PropertyChangeMask, &event)) {
        if (event.type == MapNotify || event.type == UnmapNotify || event.type == ReparentNotify
            || (event.type == PropertyNotify && event.xproperty.atom == wmStateAtom(display)))
            askNow = true;
    }
    if (askNow || --known->callsUntilAsk <= 0) {
        known->callsUntilAsk = kCallsPerAsk;
        ask(display, *known);
    }
    return known->viewable && !known->iconic;
}
#endif

} // namespace

bool isWindowViewable(const juce::Component& component)
{
    const auto* peer = visiblePeer(component);
    if (peer == nullptr)
        return false;
#if JUCE_LINUX
    return isNativeWindowSeen(*peer);
#else
    return !peer->isMinimised();
#endif
}

} // namespace yemt

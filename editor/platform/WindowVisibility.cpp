#include "editor/platform/WindowVisibility.h"

#if JUCE_LINUX
#include <X11/Xlib.h>
#endif

namespace yemt {

namespace {

#if JUCE_LINUX
// A connection of our own for the map-state query (JUCE's is internal to it);
// opened on first use and kept for the process's life.
::Display* queryDisplay()
{
    static ::Display* const display = XOpenDisplay(nullptr);
    return display;
}

bool isNativeWindowMapped(const juce::ComponentPeer& peer)
{
    auto* display = queryDisplay();
    const auto window = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(peer.getNativeHandle()));
    if (display == nullptr || window == 0)
        return true; // nothing to ask: trust JUCE's answer
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0)
        return true;
    return attributes.map_state == IsViewable;
}
#endif

} // namespace

bool isWindowViewable(const juce::Component& component)
{
    if (!component.isShowing())
        return false;
#if JUCE_LINUX
    if (const auto* peer = component.getPeer())
        return isNativeWindowMapped(*peer);
#endif
    return true;
}

} // namespace yemt

#pragma once
// Whether a component's window can be seen at all, so that animations can stop
// painting while it is minimised or hidden. Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

namespace yemt {

// False when the component is not showing (JUCE: not visible, no window, or
// the window is minimised) and, on X11, when its window is not viewable: a
// window manager unmaps a minimised window, and without one (Xvfb) an
// unmapped window is invisible while JUCE still reports it as showing.
// Makes one round trip to the X server; call it a few times a second at most.
bool isWindowViewable(const juce::Component& component);

} // namespace yemt

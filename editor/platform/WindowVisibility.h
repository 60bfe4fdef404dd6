#pragma once
// Whether a component's window can be seen at all, so that animations can stop
// painting while it is minimised or hidden. Message thread.

#include <juce_gui_basics/juce_gui_basics.h>

namespace yemt {

// False when the component or a parent of it is not visible, when it has no
// window, or when the window is minimised or not mapped: a window manager
// unmaps a minimised window, and without one (Xvfb) an unmapped window is
// invisible while JUCE still reports it as showing.
//
// Cheap enough for every frame. On X11 JUCE's own answer (isShowing) asks
// the server for the window's state each time; here a connection of our own
// follows the window's map, unmap and state-property events instead, and
// asks the server only when it first meets a window and when the window
// manager changes its state.
bool isWindowViewable(const juce::Component& component);

} // namespace yemt

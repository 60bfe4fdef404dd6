#include "editor/window/FramePacer.h"

namespace yemt {

bool FramePacer::isFrame(double now, bool seen)
{
    const double gap = seen ? kShortestFrameSeconds : kUnseenFrameSeconds;
    // A clock that went backwards starts the count again.
    if (!woken && now >= lastFrame && now - lastFrame < gap)
        return false;
    woken = false;
    lastFrame = now;
    return true;
}

} // namespace yemt

/*
 * Queues grid modulation events and hands them over in one batch, counting those the queue
 * refuses.
 */
#include "processor/bridges/GridHookState.h"

namespace yemt {

bool GridModulationQueue::push(const GridModulationEvent& event)
{
    if (events.push(event))
        return true;
    dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
}

int GridModulationQueue::takeAll(std::array<GridModulationEvent, kCapacity>& out)
{
    int taken = 0;
    // The bound is tested first, so at 256 taken neither out[256] is touched nor another event
    // popped.
    while (taken < kCapacity && events.pop(out[static_cast<std::size_t>(taken)]))
        ++taken;
    return taken;
}

} // namespace yemt

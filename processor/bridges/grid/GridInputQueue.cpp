#include "processor/bridges/grid/GridInputQueue.h"

namespace yemt::grid {

GridInputQueue::GridInputQueue()
{
    taken.reserve(kCapacity);
}

bool GridInputQueue::push(const GridInputEvent& event)
{
    if (!queued.push(event)) {
        droppedCount.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    pendingFlag.store(true);
    return true;
}

const std::vector<GridInputEvent>& GridInputQueue::take()
{
    taken.clear(); // keeps its capacity
    // Cleared before the take: a key pushed after the last one taken raises
    // the flag again. The exchange's acquire keeps the reads below from
    // passing the clear, and a flag it reads raised makes that push's key
    // visible to them.
    pendingFlag.exchange(false, std::memory_order_acq_rel);
    GridInputEvent event;
    while (taken.size() < kCapacity && queued.pop(event))
        taken.push_back(event);
    return taken;
}

} // namespace yemt::grid

#include "processor/bridges/grid/GridInputQueue.h"

namespace yemt::grid {

GridInputQueue::GridInputQueue()
{
    queued.reserve(kCapacity);
    taken.reserve(kCapacity);
}

bool GridInputQueue::push(const GridInputEvent& event)
{
    const GridLock::Scoped hold(lock);
    if (queued.size() >= kCapacity) {
        droppedCount.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    queued.push_back(event);
    pendingFlag.store(true, std::memory_order_relaxed);
    return true;
}

const std::vector<GridInputEvent>& GridInputQueue::take()
{
    taken.clear(); // keeps its capacity
    if (!lock.tryEnter())
        return taken;
    queued.swap(taken);
    pendingFlag.store(false, std::memory_order_relaxed);
    lock.exit();
    return taken;
}

void GridInputQueue::clear()
{
    const GridLock::Scoped hold(lock);
    queued.clear();
    pendingFlag.store(false, std::memory_order_relaxed);
}

} // namespace yemt::grid

#include "processor/modulation/GridModulationQueue.h"

namespace yemt {

bool GridModulationQueue::push(const GridModulationEvent& event)
{
    // Bounded: a taker that claimed the oldest cell but has not yet freed it
    // keeps the queue full for a moment; the push does not spin on it.
    constexpr int kTries = 4;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (events.push(event))
            return true;
        GridModulationEvent oldest;
        if (events.pop(oldest))
            dropped.fetch_add(1, std::memory_order_relaxed);
    }
    dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
}

int GridModulationQueue::takeAll(std::array<GridModulationEvent, kCapacity>& out)
{
    int taken = 0;
    while (taken < kCapacity && events.pop(out[static_cast<std::size_t>(taken)]))
        ++taken;
    return taken;
}

} // namespace yemt

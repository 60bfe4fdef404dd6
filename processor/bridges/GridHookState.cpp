#include "processor/bridges/GridHookState.h"

namespace yemt {

void GridModulationQueue::push(const GridModulationEvent& event)
{
    const juce::SpinLock::ScopedLockType hold(lock);
    if (count == kCapacity) {
        first = (first + 1) % kCapacity;
        --count;
    }
    events[static_cast<std::size_t>((first + count) % kCapacity)] = event;
    ++count;
}

int GridModulationQueue::takeAll(std::array<GridModulationEvent, kCapacity>& out)
{
    const juce::SpinLock::ScopedLockType hold(lock);
    const int taken = count;
    for (int i = 0; i < taken; ++i)
        out[static_cast<std::size_t>(i)] = events[static_cast<std::size_t>((first + i) % kCapacity)];
    first = 0;
    count = 0;
    return taken;
}

} // namespace yemt

#include "processor/exchange/ControlSnapshotPool.h"

namespace yemt {

int ControlSnapshotPool::pin() const
{
    for (;;) {
        const int index = current.load();
        snapshots[index].readers.fetch_add(1);
        // The writer never refills the current snapshot; if it is still current
        // after the pin, no writer can pick it until the pin is released.
        if (current.load() == index)
            return index;
        snapshots[index].readers.fetch_sub(1);
    }
}

int ControlSnapshotPool::findFreeSnapshot() const
{
    const int now = current.load();
    for (int step = 1; step < kSnapshotCount; ++step) {
        const int index = (now + step) % kSnapshotCount;
        if (snapshots[index].readers.load() == 0)
            return index;
    }
    return -1;
}

std::shared_ptr<const PublishedControlState> ControlSnapshotPool::load() const
{
    const int index = pin();
    auto self = const_cast<ControlSnapshotPool*>(this)->shared_from_this();
    const PublishedControlState* state = &snapshots[index].state;
    return std::shared_ptr<const PublishedControlState>(
        state, [self, index](const PublishedControlState*) { self->snapshots[index].readers.fetch_sub(1); });
}

} // namespace yemt

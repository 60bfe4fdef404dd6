#include "processor/bridges/grid/GridLoopHandoff.h"

#include <new>

namespace yemt::grid {

bool GridLoopHandoff::request(const GridCreateRequest& wanted)
{
    if (stage.load(std::memory_order_acquire) != idle || wanted.frames == 0)
        return false;
    pending = wanted;
    stage.store(requested, std::memory_order_release);
    return true;
}

bool GridLoopHandoff::take(GridCreateRequest& request, std::vector<double>& left, std::vector<double>& right)
{
    if (stage.load(std::memory_order_acquire) != ready)
        return false;
    request = pending;
    left.swap(readyLeft);
    right.swap(readyRight);
    stage.store(idle, std::memory_order_release);
    return true;
}

bool GridLoopHandoff::discard(std::vector<double>& left, std::vector<double>& right)
{
    for (auto& slot : trash) {
        if (slot.full.load(std::memory_order_acquire))
            continue;
        slot.left.swap(left);
        slot.right.swap(right);
        slot.full.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

void GridLoopHandoff::service()
{
    for (auto& slot : trash) {
        if (!slot.full.load(std::memory_order_acquire))
            continue;
        std::vector<double>().swap(slot.left);
        std::vector<double>().swap(slot.right);
        slot.full.store(false, std::memory_order_release);
    }
    if (stage.load(std::memory_order_acquire) != requested)
        return;
    try {
        std::vector<double>(pending.frames, 0.0).swap(readyLeft);
        std::vector<double>(pending.frames, 0.0).swap(readyRight);
        stage.store(ready, std::memory_order_release);
    } catch (const std::bad_alloc&) {
        // Nothing to create the loop with: the press is dropped, as when the
        // engine refuses a loop.
        std::vector<double>().swap(readyLeft);
        std::vector<double>().swap(readyRight);
        stage.store(idle, std::memory_order_release);
    }
}

} // namespace yemt::grid

/*
 * Takes and gives back a spin lock that its holder may take again. Both ways in share one attempt,
 * which either nests or claims the flag; the non-waiting entry tries it once, the waiting one
 * repeats it. Each successful entry needs its own exit, and only the outermost exit frees the
 * lock.
 */
#include "processor/bridges/grid/GridLock.h"

#include <thread>

namespace yemt::grid {

namespace {
thread_local std::uint64_t spinWaits = 0;
thread_local char threadMarker = 0;
} // namespace

const void* GridLock::thisThread() noexcept
{
    // Each thread has its own copy of the marker, so its address identifies the thread while it
    // runs.
    return &threadMarker;
}

std::uint64_t GridLock::spinWaitsOnThisThread() noexcept
{
    return spinWaits;
}

bool GridLock::acquireOrNest() noexcept
{
    if (heldByThisThread()) {
        ++depth;
        return true;
    }
    // The plain read comes first so that waiting threads do not keep writing to the flag; the
    // acquire pairs with the release in exit.
    if (locked.load(std::memory_order_relaxed) || locked.exchange(true, std::memory_order_acquire))
        return false;
    owner.store(thisThread(), std::memory_order_relaxed);
    depth = 1;
    return true;
}

bool GridLock::tryEnter() noexcept
{
    return acquireOrNest();
}

void GridLock::enter() noexcept
{
    if (acquireOrNest())
        return;
    ++spinWaits;
    for (int spins = 0; !acquireOrNest(); ++spins)
        if (spins >= 64)
            std::this_thread::yield();
}

void GridLock::exit() noexcept
{
    if (--depth > 0)
        return;
    // The owner is cleared while the flag is still set; afterwards it could wipe out the next
    // holder's mark.
    owner.store(nullptr, std::memory_order_relaxed);
    locked.store(false, std::memory_order_release);
}

} // namespace yemt::grid

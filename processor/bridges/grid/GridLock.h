#pragma once
// The spin lock behind the grid's shared state (tile state, patterns), made
// so the audio thread never waits on it: once a block the audio thread tries
// it (tryEnter) and, when another thread holds it, leaves that block's grid
// work for the next one. While the audio thread holds it for its grid pass,
// the guarded object's own methods called during the pass find it held by
// their own thread and go on (the lock nests for its owner).
//
// Other threads (grid, message) wait for it with enter(); their holds are a
// few field reads and writes. Every wait that had to spin is counted on the
// waiting thread, so a test can show that the audio thread never spun.

#include <atomic>
#include <cstdint>

namespace yemt::grid {

class GridLock {
public:
    GridLock() = default;
    GridLock(const GridLock&) = delete;
    GridLock& operator=(const GridLock&) = delete;

    // Never waits: false when another thread holds the lock.
    bool tryEnter() noexcept;
    // Waits (spinning, then yielding) while another thread holds the lock.
    void enter() noexcept;
    void exit() noexcept;
    bool heldByThisThread() const noexcept { return owner.load(std::memory_order_relaxed) == thisThread(); }

    // Waits that found the lock held by another thread, made by the calling
    // thread on any GridLock since it started.
    static std::uint64_t spinWaitsOnThisThread() noexcept;

    class Scoped {
    public:
        explicit Scoped(GridLock& l) noexcept : lock(l) { lock.enter(); }
        ~Scoped() { lock.exit(); }
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;

    private:
        GridLock& lock;
    };

private:
    static const void* thisThread() noexcept;
    bool acquireOrNest() noexcept;

    std::atomic<bool> locked{false};
    std::atomic<const void*> owner{nullptr};
    int depth = 0; // touched by the owner only
};

} // namespace yemt::grid

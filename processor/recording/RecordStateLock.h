#pragma once
// A spin lock that its owning thread may take again while it holds it.
//
// The record operations call one another (a toggle cancels an arm, stops a take
// and may end the chain) and run on the message thread and the audio thread.
// Each holds the lock for a handful of engine calls, which store atomics and
// push to lock-free queues, so a waiter spins for microseconds. It never blocks
// in the kernel and never allocates, so the audio thread may take it.

#include <atomic>
#include <thread>

namespace yemt {

class RecordStateLock {
public:
    void lock()
    {
        const auto self = std::this_thread::get_id();
        if (owner.load(std::memory_order_acquire) == self) {
            ++depth;
            return;
        }
        for (int spins = 0;; ++spins) {
            std::thread::id expected{};
            if (owner.compare_exchange_weak(expected, self, std::memory_order_acquire, std::memory_order_relaxed))
                break;
            if (spins > 64)
                std::this_thread::yield();
        }
        depth = 1;
    }

    void unlock()
    {
        if (--depth == 0)
            owner.store(std::thread::id{}, std::memory_order_release);
    }

    class Scoped {
    public:
        explicit Scoped(RecordStateLock& l) : lock(l) { lock.lock(); }
        ~Scoped() { lock.unlock(); }
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;

    private:
        RecordStateLock& lock;
    };

private:
    std::atomic<std::thread::id> owner{};
    int depth = 0; // touched only by the owner
};

} // namespace yemt

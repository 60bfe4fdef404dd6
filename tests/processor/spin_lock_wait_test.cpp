// The processor's spin locks report every wait to the real-time guard, so a
// test sees a guarded thread spinning on a lock that another thread holds; a
// lock taken free, or only tried, is no wait.
#include "processor/SpinLock.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using yemt::test::RealtimeGuard;

// Another thread holds the lock while this one takes it. Whether this thread
// reached the lock before the holder let go can't be seen from outside, so
// the holder keeps it longer each attempt until the wait was counted.
template <typename Lock>
std::uint64_t spinWaitsWhileHeldElsewhere(Lock& lock)
{
    RealtimeGuard guard;
    for (int attempt = 1; attempt <= 50 && guard.counts().spinWaits == 0; ++attempt) {
        std::atomic<bool> held{false}, taking{false};
        std::thread holder([&] {
            lock.enter();
            held.store(true);
            while (!taking.load())
                std::this_thread::yield();
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(attempt);
            while (std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            lock.exit();
        });
        while (!held.load())
            std::this_thread::yield();
        taking.store(true);
        lock.enter();
        lock.exit();
        holder.join();
    }
    return guard.counts().spinWaits;
}

TEST(SpinLockWaits, AWaitForALockHeldElsewhereIsCountedAndAFreeOrTriedLockIsNot)
{
    yemt::SpinLock lock;
    {
        RealtimeGuard guard;
        lock.enter();
        EXPECT_FALSE(lock.tryEnter());
        lock.exit();
        EXPECT_EQ(guard.counts().spinWaits, 0u);
    }
    EXPECT_GE(spinWaitsWhileHeldElsewhere(lock), 1u);
}

} // namespace

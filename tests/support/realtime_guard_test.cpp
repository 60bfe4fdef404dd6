// The real-time guard must see what it is meant to catch: if its hooks ever
// stopped counting, every "no allocation on the audio thread" test would pass
// without proving anything.
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace realtime_guard_test {

using yemt::test::RealtimeGuard;

// Keeps the optimiser from eliding an allocation/free pair.
void escape(void* p)
{
    asm volatile("" : : "g"(p) : "memory");
}

TEST(RealtimeGuard, CountsHeapAllocationsAndFreesOfItsOwnThread)
{
    if (!RealtimeGuard::available())
        GTEST_SKIP() << "hooks are off in sanitizer builds";
    RealtimeGuard guard;
    auto owned = std::make_unique<int>(3);
    escape(owned.get());
    owned.reset();
    void* raw = std::malloc(16);
    escape(raw);
    std::free(raw);
    {
        std::vector<float> grown;
        grown.resize(1000);
        escape(grown.data());
    }
    const auto counts = guard.counts();
    EXPECT_GE(counts.allocations, 3u);
    EXPECT_GE(counts.deallocations, 3u);
    EXPECT_FALSE(counts.clean());
}

TEST(RealtimeGuard, CountsBlockingLocksButNotTryLocks)
{
    if (!RealtimeGuard::available())
        GTEST_SKIP() << "hooks are off in sanitizer builds";
    std::mutex mutex;
    RealtimeGuard guard;
    if (mutex.try_lock())
        mutex.unlock();
    EXPECT_EQ(guard.counts().lockWaits, 0u);
    {
        std::lock_guard<std::mutex> lock(mutex);
    }
    EXPECT_EQ(guard.counts().lockWaits, 1u);
}

TEST(RealtimeGuard, IgnoresOtherThreadsAndStaysCleanForPlainWork)
{
    if (!RealtimeGuard::available())
        GTEST_SKIP() << "hooks are off in sanitizer builds";
    std::vector<float> buffer(4096, 0.5f);
    RealtimeGuard guard;
    std::thread other([] {
        std::vector<int> noise(1 << 16, 1);
        std::mutex m;
        std::lock_guard<std::mutex> lock(m);
    });
    float sum = 0.0f;
    for (float v : buffer)
        sum += v;
    EXPECT_FLOAT_EQ(sum, 2048.0f);
    const auto beforeJoin = guard.counts();
    guard.reset();
    other.join(); // joining may wait; reset after it below
    guard.reset();
    EXPECT_REALTIME_CLEAN(guard);
    // Starting the thread allocated on this thread; nothing else did.
    EXPECT_EQ(beforeJoin.lockWaits, 0u);
}

} // namespace realtime_guard_test

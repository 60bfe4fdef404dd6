// The buffers of a loop that went are freed on the reaper's own thread: the
// thread that hands them over never waits, not even for a copy of a loop that
// holds the copies' lock, and a buffer is freed only once no copy reads it.
#include "processor/loops/LoopBufferReaper.h"
#include "processor/loops/platform/ZeroPages.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace loop_buffer_reaper_concurrency_test {

using yemt::LoopBufferReaper;
using yemt::LoopSamples;

// 80 s of a channel: a block the system maps on its own, as a loop's are.
constexpr std::size_t kChannelFrames = 80 * 48000;

// Whether the first page of a block is still mapped (true where that can't be
// asked). Only a true answer says something of the block: once it is unmapped
// the system may map anything there at once (a thread's stack, a malloc
// arena), so whether blocks were freed is read off the mapped bytes.
bool stillMapped(const void* block)
{
#if defined(__linux__)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    unsigned char resident = 0;
    void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(block) & ~(page - 1));
    return !(mincore(start, page, &resident) != 0 && errno == ENOMEM);
#else
    (void)block;
    return true;
#endif
}

// Bytes of loop channels mapped now, beyond those mapped when the test began.
std::size_t mappedSince(std::size_t before)
{
    const auto now = yemt::platform::mappedZeroPageBytes();
    return now > before ? now - before : 0;
}

TEST(LoopBufferReaper, HandingOverNeverWaitsForACopyAndTheBuffersGoOnceItEnds)
{
    const auto before = yemt::platform::mappedZeroPageBytes();
    std::mutex copies;
    LoopBufferReaper reaper(copies);
    LoopSamples left(kChannelFrames), right(kChannelFrames);
    std::iota(left.begin(), left.begin() + 1000, 1.0);
    const void* leftBlock = left.data();
    const void* rightBlock = right.data();

    // A copy of the loop is on its way: it holds the copies' lock and reads the
    // buffers until it is told to finish.
    std::promise<void> finish;
    std::promise<void> reading;
    std::atomic<double> sum{0.0};
    std::thread copy([&, done = finish.get_future()]() mutable {
        const std::lock_guard<std::mutex> hold(copies);
        reading.set_value();
        double total = 0.0;
        while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            total = std::accumulate(static_cast<const double*>(leftBlock), static_cast<const double*>(leftBlock) + 1000,
                                    0.0);
        sum = total;
    });
    reading.get_future().wait();

    // Handed over while the copy runs: the copy only finishes once this
    // returns, so a hand-over that waited for its lock would never return.
    auto handedOver = std::async(std::launch::async, [&] { reaper.discard(left, right); });
    const bool returned = handedOver.wait_for(yemt::test::kHangLimit) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the hand-over waited for the copy";
    if (!returned) {
        finish.set_value();
        copy.join();
        return;
    }
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(right.empty());
    EXPECT_TRUE(stillMapped(leftBlock)) << "freed under a copy that reads it";
    EXPECT_TRUE(stillMapped(rightBlock));
    EXPECT_EQ(mappedSince(before), 2 * kChannelFrames * sizeof(double)) << "freed under a copy that reads it";

    finish.set_value();
    copy.join();
    EXPECT_EQ(sum.load(), 500500.0);
    reaper.waitUntilFreed();
    EXPECT_EQ(mappedSince(before), 0u) << "not freed";
}

// Loops deleted one after another while copies come and go on another thread:
// every buffer is freed, each after the copy that held the lock, and waiting
// for the frees ends. A reaper that ends with buffers still waiting frees them.
TEST(LoopBufferReaper, ManyHandOversBesideCopiesAreAllFreedAndTheLastOnesAtTheEnd)
{
    const auto before = yemt::platform::mappedZeroPageBytes();
    std::mutex copies;
    std::atomic<bool> copying{true};
    std::thread copier([&] {
        while (copying.load()) {
            const std::lock_guard<std::mutex> hold(copies);
            std::this_thread::yield();
        }
    });
    {
        LoopBufferReaper reaper(copies);
        for (int i = 0; i < 24; ++i) {
            LoopSamples left(kChannelFrames / 8), right(kChannelFrames / 8);
            left[0] = right[0] = static_cast<double>(i);
            reaper.discard(left, right);
            if (i == 11) {
                reaper.waitUntilFreed();
                EXPECT_EQ(mappedSince(before), 0u);
            }
        }
        // The last ones may still wait: the reaper's end frees them.
    }
    copying = false;
    copier.join();
    EXPECT_EQ(mappedSince(before), 0u);
}

} // namespace loop_buffer_reaper_concurrency_test

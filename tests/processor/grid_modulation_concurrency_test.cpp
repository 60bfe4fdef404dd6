// The grid modulation queue between the threads that feed it (the grid's
// keys, the audio thread's own tile resets, any caller) and the audio thread
// that takes it once a block. A producer that finds it full takes the oldest
// event out itself while the audio thread takes too: every event arrives at
// most once, in the order its thread queued it, or is counted as dropped; a
// lone producer's last event arrives whenever the queue accepted it (it can
// refuse it only while a taker is preempted holding the oldest cell, which
// the next push would not wait for); the taking thread neither allocates nor
// waits.
#include "processor/modulation/GridModulationQueue.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace grid_modulation_concurrency_test {

using namespace yemt;

TEST(GridModulationConcurrency, FullQueuesGiveUpTheirOldestWhileTheAudioThreadTakes)
{
    constexpr std::uint32_t kMaxProducers = 3;
    constexpr int kEventsEach = 50000;
    for (const std::uint32_t producerCount : {1u, kMaxProducers}) {
        SCOPED_TRACE(testing::Message() << producerCount << " producers");
        GridModulationQueue queue;
        std::atomic<std::uint32_t> producersDone{0};
        std::array<bool, kMaxProducers> lastAccepted{};

        std::vector<std::thread> producers;
        for (std::uint32_t p = 0; p < producerCount; ++p)
            producers.emplace_back([&, p] {
                for (int i = 0; i < kEventsEach; ++i) {
                    GridModulationEvent event;
                    event.voice = VoiceHandle{p, 1};
                    event.pan = i;
                    event.rateSweep = GridSweep{true, 0.5, 2.0};
                    const bool accepted = queue.push(event);
                    if (i == kEventsEach - 1)
                        lastAccepted[p] = accepted;
                }
                producersDone.fetch_add(1);
            });

        std::array<int, kMaxProducers> received{};
        std::array<double, kMaxProducers> lastValue{};
        lastValue.fill(-1.0);
        int outOfOrder = 0;
        test::RealtimeCounts counts;
        std::thread audio([&] {
            std::array<GridModulationEvent, GridModulationQueue::kCapacity> block{};
            test::RealtimeGuard guard;
            std::uint32_t taken = 0;
            for (;;) {
                const bool last = producersDone.load() == producerCount;
                const int n = queue.takeAll(block);
                for (int i = 0; i < n; ++i) {
                    const auto& event = block[static_cast<std::size_t>(i)];
                    const auto p = event.voice.slot;
                    if (p >= producerCount || !event.pan || *event.pan <= lastValue[p] || !event.rateSweep) {
                        ++outOfOrder;
                        continue;
                    }
                    lastValue[p] = *event.pan;
                    ++received[p];
                }
                if (last && n == 0)
                    break;
                // Now and then the audio thread falls behind, so the
                // producers find the queue full and make room themselves.
                if (++taken % 16 == 0)
                    std::this_thread::yield();
            }
            counts = guard.counts();
        });
        for (auto& producer : producers)
            producer.join();
        audio.join();

        EXPECT_EQ(outOfOrder, 0);
        std::uint64_t receivedTotal = 0;
        for (std::uint32_t p = 0; p < producerCount; ++p)
            receivedTotal += static_cast<std::uint64_t>(received[p]);
        EXPECT_EQ(receivedTotal + queue.droppedCount(), std::uint64_t{producerCount} * kEventsEach);
        if (producerCount == 1 && lastAccepted[0])
            EXPECT_EQ(lastValue[0], kEventsEach - 1.0) << "the last value the queue accepted arrives";
        if (test::RealtimeGuard::available())
            EXPECT_TRUE(counts.clean()) << counts.allocations << " allocations, " << counts.lockWaits << " lock waits";
    }
}

} // namespace grid_modulation_concurrency_test

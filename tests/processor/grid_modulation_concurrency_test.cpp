// The grid modulation queue between the threads that feed it (the grid's
// keys, the message thread, the audio thread's own tile resets) and the audio
// thread that takes it once a block: every accepted event arrives once, in the
// order its thread queued it; every refused one is counted; the taking thread
// neither allocates nor waits.
#include "processor/bridges/GridHookState.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace yemt;

TEST(GridModulationConcurrency, EveryAcceptedEventArrivesOnceInItsThreadsOrder)
{
    constexpr std::uint32_t kProducers = 3;
    constexpr int kEventsEach = 50000;
    GridModulationQueue queue;
    std::array<std::atomic<int>, kProducers> accepted{};
    std::atomic<std::uint32_t> producersDone{0};

    std::vector<std::thread> producers;
    for (std::uint32_t p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEventsEach; ++i) {
                GridModulationEvent event;
                event.voice = VoiceHandle{p, 1};
                event.pan = i;
                event.rateSweep = GridSweep{true, 0.5, 2.0};
                if (queue.push(event))
                    accepted[p].fetch_add(1);
                if (i % 64 == 0)
                    std::this_thread::yield();
            }
            producersDone.fetch_add(1);
        });

    std::array<int, kProducers> received{};
    std::array<double, kProducers> lastValue{};
    lastValue.fill(-1.0);
    int outOfOrder = 0;
    test::RealtimeCounts counts;
    std::thread audio([&] {
        std::array<GridModulationEvent, GridModulationQueue::kCapacity> block{};
        test::RealtimeGuard guard;
        for (;;) {
            const bool last = producersDone.load() == kProducers;
            const int n = queue.takeAll(block);
            for (int i = 0; i < n; ++i) {
                const auto& event = block[static_cast<std::size_t>(i)];
                const auto p = event.voice.slot;
                if (p >= kProducers || !event.pan || *event.pan <= lastValue[p] || !event.rateSweep) {
                    ++outOfOrder;
                    continue;
                }
                lastValue[p] = *event.pan;
                ++received[p];
            }
            if (last && n == 0)
                break;
            std::this_thread::yield();
        }
        counts = guard.counts();
    });
    for (auto& producer : producers)
        producer.join();
    audio.join();

    EXPECT_EQ(outOfOrder, 0);
    int acceptedTotal = 0;
    for (std::uint32_t p = 0; p < kProducers; ++p) {
        EXPECT_EQ(received[p], accepted[p].load()) << "producer " << p;
        acceptedTotal += accepted[p].load();
    }
    EXPECT_EQ(static_cast<std::uint64_t>(acceptedTotal) + queue.droppedCount(), kProducers * kEventsEach);
    if (test::RealtimeGuard::available())
        EXPECT_TRUE(counts.clean()) << counts.allocations << " allocations, " << counts.lockWaits << " lock waits";
}

} // namespace

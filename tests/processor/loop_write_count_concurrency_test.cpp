// A loop's write count, read on the message thread while the audio thread
// records into the loop under the callback as JUCE's player drives it: the
// count only grows, every fingerprint read between blocks shows the take as
// a change, and once the take has ended and its tail is written the count
// stands still while the loop plays on. Run under ThreadSanitizer.
#include "tests/processor/support/PlayerCallback.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace loop_write_count_concurrency_test {

using namespace yemt::test;

constexpr int kBlock = 256;

// Waits for the callback to render that many more blocks; false past the hang limit.
bool waitForBlocks(const yemt::LoopEngine& engine, int blocks)
{
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    const auto clock = engine.currentSampleClock();
    while (engine.currentSampleClock() < clock + std::uint64_t(blocks) * kBlock) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(LoopWriteCountConcurrency, TheCountReadBesideARecordingCallbackGrowsWithTheTakeAndThenStandsStill)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(kBlock);
    processor->removeAllLoops();
    const auto id = processor->createLoop(48000, nullptr, 0.5, std::nullopt, std::nullopt);
    ASSERT_TRUE(id);
    processor->drainAndPublishControlState();
    auto& engine = processor->getEngine();
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    RunningCallback callback(*processor, kBlock);
    // The new loop's window is applied by the first block.
    ASSERT_TRUE(waitForBlocks(engine, 2));
    const auto first = processor->currentStateFingerprint();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->loops.size(), 1u);
    ASSERT_EQ(engine.applyTransport(*id, yemt::TransportAction::PlayAndRecord), yemt::EngineStatus::ok);
    // Read without the lock (the count alone) and with it (the fingerprint a
    // quit compares), until the take has moved the count on a few times.
    std::uint64_t last = first->loops[0].writes;
    int moves = 0;
    while (moves < 20) {
        ASSERT_TRUE(std::chrono::steady_clock::now() < deadline) << "the count moved " << moves << " times";
        const auto now = engine.loopBufferState(*id);
        ASSERT_EQ(now.status, yemt::EngineStatus::ok);
        ASSERT_GE(now.writes, last);
        ASSERT_EQ(now.identity, first->loops[0].buffer);
        if (now.writes > last)
            ++moves;
        last = now.writes;
        const auto fingerprint = processor->currentStateFingerprint();
        if (fingerprint) {
            ASSERT_EQ(fingerprint->loops.size(), 1u);
            ASSERT_GE(fingerprint->loops[0].writes, last);
            ASSERT_NE(*fingerprint, *first);
            last = fingerprint->loops[0].writes;
        }
        std::this_thread::yield();
    }

    // The take ends; once its tail is written the loop only plays.
    ASSERT_EQ(engine.applyTransport(*id, yemt::TransportAction::StopRecording), yemt::EngineStatus::ok);
    std::optional<yemt::StateFingerprint> settled;
    for (;;) {
        ASSERT_TRUE(std::chrono::steady_clock::now() < deadline) << "the take's tail never ended";
        ASSERT_EQ(engine.isRecording(*id).flag, 0);
        const auto a = processor->currentStateFingerprint();
        ASSERT_TRUE(waitForBlocks(engine, 20));
        const auto b = processor->currentStateFingerprint();
        if (a && b && *a == *b) {
            settled = b;
            break;
        }
    }
    ASSERT_TRUE(waitForBlocks(engine, 100));
    const auto later = processor->currentStateFingerprint();
    ASSERT_TRUE(later);
    EXPECT_EQ(*later, *settled);
    callback.stop();
    EXPECT_TRUE(callback.stayedClean());
}

} // namespace loop_write_count_concurrency_test

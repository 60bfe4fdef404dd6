// Record operations of the message thread while the audio callback renders
// them as JUCE's player does: each is carried out by the audio thread at the
// start of a block, and the caller gets its result and sees its effect at
// once; the audio thread never allocates, takes a lock or spins. When the
// callback stops while an operation waits, or processing is suspended, the
// operation still completes. Run under ThreadSanitizer too.
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/HangLimit.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace record_commands_concurrency_test {

using namespace yemt::test;

class Callback {
public:
    explicit Callback(YEMTProcessor& p) : processor(p)
    {
        thread = std::thread([this] { run(); });
        while (blocks.load() < 4)
            std::this_thread::yield();
    }
    ~Callback() { stop(); }

    void stop()
    {
        running.store(false);
        if (thread.joinable())
            thread.join();
    }

    std::atomic<long> blocks{0};
    std::atomic<bool> clean{true};
    yemt::test::RealtimeCounts dirty;

private:
    void run()
    {
        BlockRunner runner(256);
        while (running.load()) {
            // As JUCE's player calls it; only the block itself is guarded.
            const juce::ScopedLock hold(processor.getCallbackLock());
            if (processor.isSuspended())
                continue;
            runner.buffer.clear();
            RealtimeGuard guard;
            processor.processBlock(runner.buffer, runner.midi);
            if (RealtimeGuard::available() && !guard.counts().clean()) {
                dirty = guard.counts();
                clean.store(false);
            }
            blocks.fetch_add(1);
        }
    }

    YEMTProcessor& processor;
    std::atomic<bool> running{true};
    std::thread thread;
};

class RecordCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Windows far longer than the test: no take completes a pass, so the
        // chain never moves on by itself.
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(processor->createLoop(48000 * 30, nullptr, 30.0, std::nullopt, std::nullopt));
        processor->drainAndPublishControlState();
        loops = processor->getVoiceHandles();
        ASSERT_EQ(loops.size(), 3u);
    }

    bool recording(yemt::VoiceHandle id) { return processor->getEngine().isRecording(id).flag != 0; }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(256);
    std::vector<yemt::VoiceHandle> loops;
};

TEST_F(RecordCommands, ArmsTakesAndTheChainFromTheMessageThreadRunOnTheAudioThreadAndAnswerAtOnce)
{
    Callback callback(*processor);
    for (int round = 0; round < 20; ++round) {
        const auto loop = loops[static_cast<std::size_t>(round % 3)];
        // A threshold no input reaches: the toggle arms, the next disarms.
        processor->setRecordThresholdDb(-3.0);
        ASSERT_TRUE(processor->toggleRecord(loop));
        EXPECT_TRUE(processor->isLoopRecordArmed(loop));
        EXPECT_TRUE(processor->hasRecordArms());
        ASSERT_TRUE(processor->toggleRecord(loop));
        EXPECT_FALSE(processor->isLoopRecordArmed(loop));
        EXPECT_FALSE(processor->hasRecordArms());

        // No threshold: the toggle starts the take and the next stops it.
        processor->setRecordThresholdDb(-120.0);
        ASSERT_TRUE(processor->toggleRecord(loop));
        EXPECT_TRUE(recording(loop));
        ASSERT_TRUE(processor->toggleRecord(loop));
        EXPECT_FALSE(recording(loop));

        // The chain starts on the loop at once and ends when it is toggled.
        processor->setRecordChainEnabled(true);
        ASSERT_TRUE(processor->toggleRecord(loop));
        EXPECT_EQ(processor->getRecordChainLoop(), std::optional<yemt::VoiceHandle>(loop));
        ASSERT_TRUE(processor->toggleRecord(loop));
        EXPECT_FALSE(processor->getRecordChainLoop());
        EXPECT_FALSE(recording(loop));
        processor->setRecordChainEnabled(false);
    }
    const long blocks = callback.blocks.load();
    callback.stop();
    EXPECT_GT(blocks, 20);
    EXPECT_TRUE(callback.clean.load()) << "allocations " << callback.dirty.allocations << ", frees "
                                       << callback.dirty.deallocations << ", lock waits " << callback.dirty.lockWaits
                                       << ", spin waits " << callback.dirty.spinWaits;
}

TEST_F(RecordCommands, AnOperationCompletesWhenTheCallbackStopsOrProcessingIsSuspended)
{
    const auto loop = loops[1];
    {
        Callback callback(*processor);
        callback.stop();
        // The callback looked alive a moment ago: the toggle is queued, then
        // carried out here once the callback is seen to have stopped.
        ASSERT_TRUE(processor->toggleRecord(loop));
        EXPECT_TRUE(recording(loop));
    }
    {
        Callback callback(*processor);
        processor->suspendProcessing(true);
        ASSERT_TRUE(processor->toggleRecord(loop));
        EXPECT_FALSE(recording(loop));
        processor->suspendProcessing(false);
        const long before = callback.blocks.load();
        while (callback.blocks.load() < before + 4)
            std::this_thread::yield();
        ASSERT_TRUE(processor->toggleRecord(loop));
        EXPECT_TRUE(recording(loop));
    }
}

// A stop another thread queued while the blocks were being rendered, then a
// start made by the thread that renders them before its next block: the
// start is the later request and wins, whatever the order the two reach the
// record state in. Repeated, as the queueing races the renderer.
TEST_F(RecordCommands, AStopQueuedBeforeTheNextBlockThenAStartLeavesTheLoopRecording)
{
    const auto loop = loops[1];
    BlockRunner runner(256);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(processor->startRecording(loop));
        for (int i = 0; i < 4; ++i)
            runner.run(*processor);
        ASSERT_TRUE(recording(loop));
        // The blocks ran a moment ago: the stop is queued for the next one.
        // A stop that ran at once queues nothing: the wait ends when the call
        // has returned, not at the deadline.
        std::atomic<bool> stopReturned{false};
        std::thread other([&] {
            EXPECT_TRUE(processor->stopRecording(loop));
            stopReturned.store(true);
        });
        const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
        while (processor->getQueuedRecordOperationCount() <= 0 && !stopReturned.load()
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        const bool queued = processor->getQueuedRecordOperationCount() > 0;
        ASSERT_TRUE(processor->startRecording(loop));
        while (processor->getQueuedRecordOperationCount() > 0 && std::chrono::steady_clock::now() < deadline)
            runner.run(*processor);
        other.join();
        for (int i = 0; i < 40; ++i)
            runner.run(*processor);
        if (queued) // else the stop ran at once, before the start, just as well
            EXPECT_TRUE(recording(loop));
    }
}

} // namespace record_commands_concurrency_test

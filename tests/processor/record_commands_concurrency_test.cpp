// Record operations of the message thread while the audio callback renders
// them as JUCE's player does: each is carried out by the audio thread at the
// start of a block, and the caller gets its result and sees its effect at
// once; the audio thread never allocates, takes a lock or spins. When the
// callback stops while an operation waits, or processing is suspended, the
// operation still completes. Run under ThreadSanitizer too.
#include "tests/processor/support/PlayerCallback.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/HangLimit.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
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

// The tape keys' play, stop, rate and jump travel the record operations'
// queue: several loops changed in one call are carried out together at the
// start of one block, a loop that is gone says so without holding the others
// back, and the take and the transport, changed in turn, end as they were
// asked. The audio thread stays clean meanwhile.
TEST_F(RecordCommands, TransportChangesRunOnTheAudioThreadTogetherAndInTheOrderTheyWereMade)
{
    const auto waitFor = [](const auto& condition) {
        const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return condition();
    };
    const auto change = [](yemt::VoiceHandle loop, std::optional<yemt::TransportAction> action,
                           std::optional<double> rate = std::nullopt) {
        yemt::TransportChange c;
        c.loop = loop;
        c.action = action;
        c.rate = rate;
        return c;
    };
    const auto state = [this](yemt::VoiceHandle loop) { return processor->getEngine().loopState(loop); };
    const auto expectClean = [](Callback& callback) {
        EXPECT_TRUE(callback.clean.load())
            << "allocations " << callback.dirty.allocations << ", frees " << callback.dirty.deallocations
            << ", lock waits " << callback.dirty.lockWaits << ", spin waits " << callback.dirty.spinWaits;
    };
    processor->setRecordThresholdDb(-120.0);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        {
            // Two loops at half speed and a loop that is gone, in one call.
            Callback callback(*processor);
            std::vector<yemt::TransportChange> play{change(loops[1], yemt::TransportAction::Play, 0.5),
                                                    change(yemt::VoiceHandle::invalid(), yemt::TransportAction::Play),
                                                    change(loops[2], yemt::TransportAction::Play, 0.5)};
            EXPECT_FALSE(processor->changeTransport(play));
            EXPECT_EQ(play[0].status, yemt::EngineStatus::ok);
            EXPECT_NE(play[1].status, yemt::EngineStatus::ok);
            EXPECT_EQ(play[2].status, yemt::EngineStatus::ok);
            ASSERT_TRUE(waitFor([&] { return state(loops[1]).playing != 0 && state(loops[2]).playing != 0; }));
            callback.stop();
            expectClean(callback);
            EXPECT_EQ(state(loops[1]).setRate, 0.5);
            // Started in the same block: the two stay together.
            EXPECT_NEAR(state(loops[1]).windowPhase, state(loops[2]).windowPhase, 1e-9);
        }
        {
            // A take started, then stopped as the stop key does it (the take,
            // then the loops, both sent back to their window's start).
            Callback callback(*processor);
            ASSERT_TRUE(processor->toggleRecord(loops[1]));
            EXPECT_TRUE(recording(loops[1]));
            ASSERT_TRUE(processor->stopRecording(loops[1]));
            std::vector<yemt::TransportChange> stop{change(loops[1], yemt::TransportAction::Stop),
                                                    change(loops[2], yemt::TransportAction::Stop, 1.0)};
            for (auto& c : stop)
                c.windowFraction = 0.0;
            EXPECT_TRUE(processor->changeTransport(stop));
            ASSERT_TRUE(waitFor([&] { return state(loops[1]).playing == 0 && state(loops[2]).playing == 0; }));
            EXPECT_FALSE(recording(loops[1]));
            callback.stop();
            expectClean(callback);
        }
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

// A host's play head the test can keep the audio thread waiting in at the
// start of a block: the block has begun (a caller sees the callback rendering
// and queues, however long it takes to get there), its control phase has not
// (what is queued meanwhile is taken by this very block). It reports no
// position, so no loop follows it.
class GatePlayHead : public juce::AudioPlayHead {
public:
    explicit GatePlayHead(const YEMTProcessor& p) : processor(p) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (noteNext.load()) {
            queuedAtBlockStart.store(processor.getQueuedRecordOperationCount());
            noteNext.store(false);
        }
        begun.fetch_add(1);
        if (closed.load()) {
            waiting.store(true);
            while (closed.load())
                std::this_thread::yield();
            waiting.store(false);
        }
        return {};
    }
    // Returns once a block waits at the gate.
    void close()
    {
        closed.store(true);
        while (!waiting.load())
            std::this_thread::yield();
    }
    // Lets the block on; the next block notes the record operations still
    // queued when it begins.
    void open()
    {
        noteNext.store(true);
        closed.store(false);
    }
    bool noted() const { return !noteNext.load(); }
    std::int32_t queuedWhenTheNextBlockBegan() const { return queuedAtBlockStart.load(); }
    long blocksBegun() const { return begun.load(); }

private:
    const YEMTProcessor& processor;
    mutable std::atomic<bool> closed{false};
    mutable std::atomic<bool> waiting{false};
    mutable std::atomic<bool> noteNext{false};
    mutable std::atomic<std::int32_t> queuedAtBlockStart{-1};
    mutable std::atomic<long> begun{0};
};

// Values and record or transport commands travel one queue, which the audio
// thread takes at the start of a block: a value set just before a key press
// is in force when the key's command runs, and both land in that block. Each
// row queues a value, then a command (whose caller waits), while a block that
// has begun waits at the host's play head, then lets it on. The callback
// stays clean throughout.
TEST(OneQueue, AValueSetJustBeforeAKeyIsInForceWhenTheKeysCommandRunsInTheSameBlock)
{
    using yemt::VoiceHandle;
    const auto loopValues = [](YEMTProcessor& p, VoiceHandle loop) {
        const auto values = p.makeLoopControlsFromParameters(loop);
        EXPECT_TRUE(values.has_value());
        auto state = yemt::makeDefaultLoopControlState(values.value_or(yemt::LoopControlValues{}));
        state.dirty = true;
        return state;
    };
    const auto recording = [](YEMTProcessor& p, VoiceHandle loop) { return p.getEngine().isRecording(loop).flag != 0; };
    struct Row {
        const char* what;
        std::function<void(YEMTProcessor&, VoiceHandle)> value;
        std::function<bool(YEMTProcessor&, VoiceHandle)> command;
        // After the block; the callback runs on meanwhile.
        std::function<void(YEMTProcessor&, VoiceHandle, const GatePlayHead&)> check;
    };
    const Row rows[] = {
        {"a record threshold, then R: the loop waits for the input instead of taking at once",
         [](YEMTProcessor& p, VoiceHandle) {
             YEMTProcessor::ControlBlock globals;
             globals.recordThresholdDb = -3.0; // silence never reaches it
             p.setGlobalControlState(globals);
         },
         [](YEMTProcessor& p, VoiceHandle loop) { return p.toggleRecord(loop); },
         [&](YEMTProcessor& p, VoiceHandle loop, const GatePlayHead&) {
             EXPECT_TRUE(p.isLoopRecordArmed(loop));
             EXPECT_FALSE(recording(p, loop));
         }},
        {"fixed length, then R: the take ends by itself after the loop's window",
         [&](YEMTProcessor& p, VoiceHandle loop) {
             auto state = loopValues(p, loop);
             state.recordMode = yemt::RecordMode::fixedLength;
             p.setLoopControlState(loop, state);
         },
         [](YEMTProcessor& p, VoiceHandle loop) { return p.toggleRecord(loop); },
         [&](YEMTProcessor& p, VoiceHandle loop, const GatePlayHead& gate) {
             ASSERT_TRUE(recording(p, loop));
             // A quarter of a second of take is 47 blocks; a take that goes
             // on records through all 400.
             const long until = gate.blocksBegun() + 400;
             while (recording(p, loop) && gate.blocksBegun() < until)
                 std::this_thread::yield();
             EXPECT_FALSE(recording(p, loop));
         }},
        {"half speed, then P: the loop starts at half speed",
         [&](YEMTProcessor& p, VoiceHandle loop) {
             auto state = loopValues(p, loop);
             state.playbackRate = 0.5;
             p.setLoopControlState(loop, state);
         },
         [](YEMTProcessor& p, VoiceHandle loop) {
             yemt::TransportChange play;
             play.loop = loop;
             play.action = yemt::TransportAction::Play;
             return p.changeTransport(play) == yemt::EngineStatus::ok;
         },
         [](YEMTProcessor& p, VoiceHandle loop, const GatePlayHead&) {
             const auto state = p.getEngine().loopState(loop);
             EXPECT_NE(state.playing, 0);
             EXPECT_EQ(state.setRate, 0.5);
         }},
    };

    ProcessorHarness harness;
    for (int round = 0; round < 2; ++round)
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            SCOPED_TRACE(round);
            auto processor = ProcessorHarness::makePrepared(256);
            processor->setRecordThresholdDb(-120.0);
            const auto loop = processor->createLoop(48000, nullptr, 0.25, std::nullopt, std::nullopt);
            ASSERT_TRUE(loop);
            processor->drainAndPublishControlState();
            GatePlayHead gate(*processor);
            processor->setPlayHead(&gate);
            {
                yemt::test::RunningCallback callback(*processor, 256);
                gate.close();
                row.value(*processor, *loop);
                bool taken = false;
                std::thread key([&] { taken = row.command(*processor, *loop); });
                const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
                while (processor->getQueuedRecordOperationCount() == 0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                EXPECT_EQ(processor->getQueuedRecordOperationCount(), 1);
                gate.open();
                key.join();
                EXPECT_TRUE(taken);
                while (!gate.noted())
                    std::this_thread::yield();
                // The block let on took the command with the value: nothing
                // waited when the next one began.
                EXPECT_EQ(gate.queuedWhenTheNextBlockBegan(), 0);
                row.check(*processor, *loop, gate);
                callback.stop();
                EXPECT_TRUE(callback.stayedClean());
            }
            processor->setPlayHead(nullptr);
        }
}

} // namespace record_commands_concurrency_test

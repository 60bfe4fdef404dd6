// The control-state queue and its drain on the audio thread: removals and
// changes cancel each other in the documented order, a full snapshot replaces
// everything, unknown active loops are dropped and publication is throttled.
// (Changes from several threads at once: audio_thread_concurrency_test.cpp.)
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace control_queue_test {

using yemt::test::BlockRunner;
using yemt::test::ProcessorHarness;
using yemt::test::runUntilPublished;
using State = YEMTProcessor::LoopControlState;

State stateWithPan(double pan)
{
    State state;
    state.pan = pan;
    return state;
}

class ControlQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        processor = ProcessorHarness::makePrepared();
        loop = processor->getVoiceHandles().at(0);
    }

    // Adds loops up to `count` in total (no audio runs meanwhile).
    std::vector<yemt::VoiceHandle> loopsUpTo(int count)
    {
        while (processor->getLoopCount() < count)
            EXPECT_TRUE(processor->createLoop(48000, nullptr, 0.5, std::nullopt, std::nullopt).has_value());
        processor->drainAndPublishControlState();
        return processor->getVoiceHandles();
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor;
    yemt::VoiceHandle loop;
    BlockRunner runner{256};
};

TEST_F(ControlQueue, RemovalAndLaterChangeCancelEachOtherInOrder)
{
    // queued, then removed before the drain: gone
    processor->setLoopControlState(loop, stateWithPan(0.3));
    processor->removeLoopControlState(loop);
    processor->drainAndPublishControlState();
    EXPECT_FALSE(processor->getPublishedLoopControlState(loop).has_value());

    // removed, then queued: the queued state wins
    processor->removeLoopControlState(loop);
    processor->setLoopControlState(loop, stateWithPan(0.6));
    processor->drainAndPublishControlState();
    const auto state = processor->getPublishedLoopControlState(loop);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->pan, 0.6);
    EXPECT_TRUE(state->dirty); // changes from outside must reach the engine
}

TEST_F(ControlQueue, FullSnapshotDiscardsEverythingQueuedBefore)
{
    const auto handles = loopsUpTo(2);
    processor->setLoopControlState(handles[1], stateWithPan(-0.4));
    YEMTProcessor::ControlBlock globals;
    globals.inputDb = -3.0;
    processor->setGlobalControlState(globals);

    YEMTProcessor::PublishedControlState snapshot;
    snapshot.activeLoopId = handles[0];
    snapshot.activeLoopValid = true;
    snapshot.globals.wetDb = -12.0;
    snapshot.loopStates.assign(handles[0], stateWithPan(0.9));
    processor->queueControlSnapshot(snapshot);
    processor->drainAndPublishControlState();

    const auto published = processor->loadPublishedControlState();
    EXPECT_EQ(published->loopStates.size(), 1);
    ASSERT_NE(published->loopStates.find(handles[0]), nullptr);
    EXPECT_EQ(published->loopStates.find(handles[0])->pan, 0.9);
    EXPECT_TRUE(published->loopStates.find(handles[0])->dirty);
    EXPECT_EQ(published->loopStates.find(handles[1]), nullptr);
    EXPECT_FALSE(published->globals.inputDb.has_value());
    EXPECT_EQ(published->globals.wetDb.value_or(0.0), -12.0);
    EXPECT_TRUE(published->globals.globalsDirty);
    EXPECT_TRUE(published->activeLoopValid);

    // A removal queued after the snapshot takes the loop out of it.
    processor->queueControlSnapshot(snapshot);
    processor->removeLoopControlState(handles[0]);
    processor->drainAndPublishControlState();
    EXPECT_TRUE(processor->loadPublishedControlState()->loopStates.empty());
    EXPECT_FALSE(processor->getPublishedActiveLoop().valid);
}

TEST_F(ControlQueue, ActiveLoopMustNameAnExistingLoop)
{
    processor->setActiveLoop({yemt::VoiceHandle{9, 3}, true});
    processor->drainAndPublishControlState();
    EXPECT_FALSE(processor->getPublishedActiveLoop().valid);

    processor->setActiveLoop({loop, true});
    processor->drainAndPublishControlState();
    EXPECT_TRUE(processor->getPublishedActiveLoop().valid);

    // A stale generation of the same slot is not the loop.
    processor->setActiveLoop({yemt::VoiceHandle{loop.slot, loop.generation + 1}, true});
    processor->drainAndPublishControlState();
    EXPECT_FALSE(processor->getPublishedActiveLoop().valid);
}

TEST_F(ControlQueue, RemovingAnOldGenerationLeavesTheNewLoopInTheSlot)
{
    const yemt::VoiceHandle stale{loop.slot, loop.generation - 1};
    processor->removeLoopControlState(stale);
    processor->drainAndPublishControlState();
    EXPECT_TRUE(processor->getPublishedLoopControlState(loop).has_value());
}

// The audio thread's clock, the one its publication throttle reads.
double nowSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

TEST_F(ControlQueue, NothingPendingMeansNoDrainAndNoRepublication)
{
    runUntilPublished(*processor, runner);
    EXPECT_FALSE(processor->drainPendingControlUpdates());
    const auto count = processor->getControlPublicationCount();
    // Blocks past two throttle intervals, so that only the empty queue can hold
    // a publication back.
    const double start = nowSeconds();
    for (int blocks = 0; blocks < 5 || nowSeconds() - start < 2.0 / 30.0; ++blocks) {
        runner.run(*processor);
        juce::Thread::sleep(1);
    }
    EXPECT_EQ(processor->getControlPublicationCount(), count);
}

TEST_F(ControlQueue, TheAudioThreadPublishesAtMostThirtyTimesASecond)
{
    runUntilPublished(*processor, runner);
    // A change before every block for a tenth of a second: unthrottled, every
    // block would publish. However slowly the blocks run, publications at least
    // 1/30 s apart number at most 1 + 30 x the time the blocks took.
    const auto before = processor->getControlPublicationCount();
    const double start = nowSeconds();
    int blocks = 0;
    double pan = 0.0;
    for (; blocks < 50 || nowSeconds() - start < 0.1; ++blocks) {
        pan = 0.001 * (blocks % 500);
        processor->setLoopControlState(loop, stateWithPan(pan));
        runner.run(*processor);
    }
    const double elapsed = nowSeconds() - start;
    const auto published = processor->getControlPublicationCount() - before;
    EXPECT_LE(published, 1 + static_cast<std::uint64_t>(elapsed * 30.0)) << blocks << " blocks in " << elapsed << " s";
    EXPECT_LT(published, static_cast<std::uint64_t>(blocks));

    // The last change is published once its interval has passed.
    const double deadline = nowSeconds() + static_cast<double>(yemt::test::kHangLimit.count());
    while (processor->getPublishedLoopControlState(loop)->pan != pan && nowSeconds() < deadline) {
        juce::Thread::sleep(1);
        runner.run(*processor);
    }
    EXPECT_EQ(processor->getPublishedLoopControlState(loop)->pan, pan);
}

TEST_F(ControlQueue, GlobalSettingsReadersPreferPendingOverPublishedOverApplied)
{
    EXPECT_FALSE(processor->isRecordChainEnabled());
    EXPECT_EQ(processor->getRecordThresholdDb(), -120.0);

    YEMTProcessor::ControlBlock globals;
    globals.recordChainEnabled = true;
    globals.recordThresholdDb = -30.0;
    processor->setGlobalControlState(globals);
    EXPECT_TRUE(processor->isRecordChainEnabled()); // pending, not yet drained
    EXPECT_EQ(processor->getRecordThresholdDb(), -30.0);
    processor->drainAndPublishControlState();
    EXPECT_TRUE(processor->isRecordChainEnabled());     // published
    EXPECT_FALSE(processor->isAutoTruncationEnabled()); // unset: applied value
}

TEST_F(ControlQueue, GlobalPatchClampsAndRounds)
{
    const struct {
        double bpm, storedBpm, thresholdDb, storedThresholdDb;
    } cases[] = {
        {0.4, 1, 6, 0},
        {512, 300, -500, -120},
        {120.5, 120, -12.5, -12.5},
        {121.5, 122, -120, -120},
    };
    for (const auto& c : cases) {
        YEMTProcessor::GlobalSettingsPatch patch;
        patch.lengthQuantizeBpm = c.bpm;
        patch.recordThresholdDb = c.thresholdDb;
        processor->applyGlobalSettingsPatch(patch);
        const auto applied = processor->getGlobalSettings();
        EXPECT_EQ(applied.lengthQuantizeBpm, c.storedBpm) << c.bpm;
        EXPECT_EQ(applied.recordThresholdDb, c.storedThresholdDb) << c.thresholdDb;
        EXPECT_EQ(applied.inputDb, -6.0); // unset values stay
    }
}

TEST(LoopIdKey, SwapsTheHalvesAndHashesAllEightBytes)
{
    EXPECT_EQ(yemt::loopIdKey(yemt::VoiceHandle{1, 2}), (std::uint64_t(1) << 32) | 2u);
    EXPECT_TRUE(yemt::loopIdEquals({3, 4}, {3, 4}));
    EXPECT_FALSE(yemt::loopIdEquals({3, 4}, {3, 5}));
    // FNV-1a of eight zero bytes, computed by hand.
    std::uint64_t expected = 14695981039346656037ull;
    for (int i = 0; i < 8; ++i)
        expected = (expected ^ 0u) * 1099511628211ull;
    EXPECT_EQ(yemt::loopIdKeyHash(0), expected);
    EXPECT_NE(yemt::loopIdKeyHash(yemt::loopIdKey({1, 2})), yemt::loopIdKeyHash(yemt::loopIdKey({2, 1})));
}

TEST(LoopAllocationSeconds, AWindowGetsTwentySecondsOfRoomAndNothingBelowZero)
{
    const struct {
        double window, buffer;
    } cases[] = {{60.0, 80.0}, {0.5, 20.5}, {0.0, 20.0}, {-3.0, 20.0}, {std::nan(""), 20.0}, {600.0, 620.0}};
    for (const auto& c : cases)
        EXPECT_EQ(yemt::loopAllocationSeconds(c.window), c.buffer) << c.window;
}

// The loops the looper makes itself (the first one, a new one) have the
// buffer that goes with their window.
TEST_F(ControlQueue, NewLoopsGetTheBufferOfTheirWindow)
{
    const auto created = processor->createNewLoop();
    ASSERT_TRUE(created.has_value());
    for (const auto voice : {loop, *created}) {
        const auto state = processor->getEngine().loopState(voice);
        EXPECT_NEAR(state.bufferSeconds, yemt::loopAllocationSeconds(state.windowLengthSeconds), 1e-6);
        EXPECT_NEAR(state.windowLengthSeconds, yemt::kNewLoopWindowSeconds, 1e-6);
    }
}

} // namespace control_queue_test

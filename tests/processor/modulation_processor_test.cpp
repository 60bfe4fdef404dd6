// Modulation through a real processor, block by block: LFOs on loop and global
// values reach the engine on the shared clock, windows moved by an LFO follow
// the control profile, host parameter gestures reach the active loop, grid
// events set values and start sweeps, and "YEMT_CONTROL_PROFILE" picks the
// profile.
#include "processor/control/ControlProfile.h"
#include "processor/modulation/LfoMath.h"
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/processor/support/RunningLfo.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace modulation_processor_test {

using namespace yemt::test;
namespace Id = yemt::ControlParamId;

constexpr double kPi = 3.141592653589793;

double clockSeconds()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

class Modulation : public ::testing::Test {
protected:
    void SetUp() override
    {
        loop = *processor->findLoopIdByNumber(1);
        runner.run(*processor);
    }

    YEMTProcessor::LoopControlState published()
    {
        runUntilPublished(*processor, runner);
        return *processor->getPublishedLoopControlState(loop);
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(256);
    BlockRunner runner{256};
    yemt::VoiceHandle loop;
};

TEST_F(Modulation, LoopLfoDrivesTheEngineOnTheSharedClock)
{
    // A pan LFO with a 100 s period reads the same value, within the time one
    // block takes, wherever the test reads the clock: its phase is relative
    // to the clock, not to when it was switched on.
    auto state = *processor->getPublishedLoopControlState(loop);
    state.lfos[Id::pan] = runningLfo(-1.0, 1.0, 100.0, 0.4);
    state.lfos[Id::sendBus1] = runningLfo(0.25, 0.25, 2.0, 0.0); // flat: its value
    state.lfos[Id::tapeStopMode] = runningLfo(0, 3, 2, 0);       // a mode switch: not driven
    processor->setLoopControlState(loop, state);
    for (int i = 0; i < 3; ++i) {
        const double before = clockSeconds();
        runner.run(*processor);
        const double after = clockSeconds();
        const double pan = processor->getEngine().loopState(loop).targetPan;
        const double lo = std::min(state.lfos[Id::pan].valueAt(before), state.lfos[Id::pan].valueAt(after));
        const double hi = std::max(state.lfos[Id::pan].valueAt(before), state.lfos[Id::pan].valueAt(after));
        EXPECT_GE(pan, lo - 1e-9);
        EXPECT_LE(pan, hi + 1e-9);
    }
    const auto shown = published();
    EXPECT_EQ(shown.sendBus1, 0.25);
    EXPECT_EQ(shown.tapeStopMode, 0);
    EXPECT_EQ(processor->getLoopParameters(loop)->sendBus1, 0.25);
    EXPECT_TRUE(shown.lfos[Id::pan].enabled);
}

TEST_F(Modulation, InputSlotLfosReachTheLoopNumberBehindTheSlot)
{
    // Loops 1, 2 and 3: input slot 1 of loop 2 is loop 3.
    processor->createLoop(48000, nullptr, 1.0, std::nullopt, std::nullopt);
    const auto third = *processor->createLoop(48000, nullptr, 1.0, std::nullopt, std::nullopt);
    processor->drainAndPublishControlState();
    const auto second = *processor->findLoopIdByNumber(2);
    auto state = *processor->getPublishedLoopControlState(second);
    state.lfos[Id::firstInputSlot + 1] = runningLfo(40.0, 40.0, 2.0);
    processor->setLoopControlState(second, state);
    runner.run(*processor);
    const auto stored = *processor->getLoopParameters(second);
    EXPECT_EQ(stored.loopInputPercentByLoopNumber[2], 40.0);
    EXPECT_EQ(stored.loopInputPercentByLoopNumber[0], 0.0);
    EXPECT_EQ(processor->getLoopNumber(third), 3);
}

TEST_F(Modulation, GlobalLfoReachesTheEngineAndThePublishedGlobals)
{
    YEMTProcessor::ControlBlock globals;
    globals.lfos[Id::wetDb] = runningLfo(-20.0, -20.0, 4.0, 0.0);
    globals.lfos[Id::lengthQuantizeBpm] = runningLfo(99.5, 99.5, 4.0, 0.0);
    globals.lfos[Id::rateScaleMode] = runningLfo(0, 3, 2, 0); // not an LFO target
    processor->setGlobalControlState(globals);
    runner.run(*processor);
    runner.run(*processor);
    EXPECT_NEAR(processor->getEngine().wetGainDb().value, -20.0, 1e-9);
    EXPECT_EQ(processor->getGlobalSettings().lengthQuantizeBpm, 100.0);
    const auto shown = [&] {
        runUntilPublished(*processor, runner);
        return processor->getPublishedGlobalControls();
    }();
    ASSERT_TRUE(shown.wetDb.has_value());
    EXPECT_EQ(*shown.wetDb, -20.0);
    EXPECT_FALSE(shown.rateScaleMode.has_value());
}

TEST_F(Modulation, WindowLfoMovesTheEngineWindowAtTheProfileRate)
{
    // 40 s of recorded content; a start LFO over 10..30 s with a 5 s window.
    // The engine's window start follows it, at most once per 2,048 samples
    // of the default profile (a lower bound on the gaps: load only widens them).
    std::vector<double> audio(40 * 48000, 0.1);
    ASSERT_EQ(processor->getEngine().loadLoopAudio(loop, {audio.data(), audio.data(), 40 * 48000, 48000.0}),
              yemt::EngineStatus::ok);
    auto state = *processor->getPublishedLoopControlState(loop);
    state.loopLengthSeconds = 5.0;
    state.lengthChanged = true;
    state.lfos[Id::loopStartSeconds] = runningLfo(10.0, 30.0, 4.0, 0.0);
    processor->setLoopControlState(loop, state);
    // Each move was decided at a clock time between the start of the block
    // before the one that showed it (the control phase queues a window, the
    // engine applies it a block later) and the end of the block that showed
    // it. The test bounds with those spans, never with how long a block took:
    // a loaded machine widens a span, and the bounds only grow looser.
    struct Span {
        double from, to;
    };
    std::vector<Span> moves;
    double last = processor->getEngine().loopWindowSeconds(loop).start;
    double previousBlockStart = clockSeconds();
    const double deadline = previousBlockStart + static_cast<double>(yemt::test::kHangLimit.count());
    while (moves.size() < 6 && clockSeconds() < deadline) {
        const double blockStart = clockSeconds();
        runner.run(*processor);
        const double blockEnd = clockSeconds();
        const double start = processor->getEngine().loopWindowSeconds(loop).start;
        if (start != last)
            moves.push_back({previousBlockStart, blockEnd});
        last = start;
        previousBlockStart = blockStart;
        juce::Thread::sleep(1);
    }
    ASSERT_EQ(moves.size(), 6u);
    // Two moves at least one throttle interval apart: the latest the later
    // could have been decided less the earliest the one before it could.
    const double interval = 2048.0 / 48000.0;
    for (std::size_t i = 2; i < moves.size(); ++i)
        EXPECT_GT(moves[i].to - moves[i - 1].from, interval - 1e-6) << i;
    // The window sits where the LFO was when the last move was decided: within
    // the LFO's steepest travel over that span (and a sample's rounding).
    const auto& lfo = state.lfos[Id::loopStartSeconds];
    const double steepest = 10.0 * 2 * kPi / 4.0;
    const Span decided = moves.back();
    EXPECT_NEAR(processor->getEngine().loopWindowSeconds(loop).start, lfo.valueAt(decided.from),
                steepest * (decided.to - decided.from) + 1e-3);
    EXPECT_NEAR(processor->getEngine().loopLengthSeconds(loop).value, 5.0, 1e-9);
}

TEST_F(Modulation, PlainWindowEditsReachTheEngineHoweverQuicklyTheyCome)
{
    // Two edits a block apart, the second moving less than the profile's
    // smallest move: both land. The first moves the window of a loop with
    // nothing recorded out of its old window, where its content was.
    auto state = *processor->getPublishedLoopControlState(loop);
    for (const double start : {5.0, 5.01}) {
        state.loopStartSeconds = start;
        state.loopLengthSeconds = 2.0;
        state.startChanged = state.lengthChanged = true;
        state.dirty = true;
        processor->setLoopControlState(loop, state);
        runner.run(*processor); // the control phase queues the window
        runner.run(*processor); // the engine applies it
        const auto window = processor->getEngine().loopWindowSeconds(loop);
        EXPECT_NEAR(window.start, start, 1e-6);
        EXPECT_NEAR(window.end - window.start, 2.0, 1e-6);
    }
}

TEST_F(Modulation, HostGesturesReachTheActiveLoop)
{
    processor->setActiveLoop({loop, true});
    runner.run(*processor); // the new active loop: its host values are only noted
    runner.run(*processor);
    processor->beginParameterGesture(10);
    processor->setParameterValue(10, 45.0); // "loop_bass_freq" in note numbers
    processor->endParameterGesture(10);
    processor->setParameterValue(25, 7.6); // "loop_midi_channel_mode": rounded
    processor->setParameterValue(0, -0.5);
    runner.run(*processor);
    const auto stored = *processor->getLoopParameters(loop);
    EXPECT_DOUBLE_EQ(stored.tapeBassFrequency, 110.0);
    EXPECT_EQ(static_cast<int>(stored.midiChannelMode), 8);
    EXPECT_EQ(static_cast<int>(processor->findLoopRecord(loop)->midiChannelMode), 8);
    EXPECT_DOUBLE_EQ(stored.pan, -0.5);
    EXPECT_DOUBLE_EQ(published().tapeBassFrequency, 110.0);
    // A host change below 0.0001 is ignored.
    processor->setParameterValue(0, -0.50005);
    runner.run(*processor);
    EXPECT_DOUBLE_EQ(processor->getLoopParameters(loop)->pan, -0.5);
}

TEST_F(Modulation, GridEventsSetValuesAndSweepWithoutAJump)
{
    yemt::GridModulationEvent set;
    set.voice = loop;
    set.rate = 1.0;
    set.volumeDb = -6.0;
    processor->queueGridModulationEvent(set);
    runner.run(*processor);
    EXPECT_DOUBLE_EQ(processor->getLoopParameters(loop)->volumeDb, -6.0);

    // A sweep is phased to start where the value stands at its block's time,
    // and the LFOs first read it at that same time: its first value is the
    // value it took over, however long the block took to get there (a busy
    // machine can stop the thread between two reads of the clock).
    yemt::GridModulationEvent sweep;
    sweep.voice = loop;
    sweep.rateSweep = yemt::GridSweep{true, 0.5, 2.0};
    processor->queueGridModulationEvent(sweep);
    runner.run(*processor);
    EXPECT_NEAR(processor->getLoopParameters(loop)->playbackRate, 1.0, 1e-9);
    const auto shown = published();
    EXPECT_TRUE(shown.lfos[Id::playbackRate].enabled);
    EXPECT_EQ(shown.lfos[Id::playbackRate].min, 0.5);

    // A later sweep continues from where the rate stands.
    const double before = processor->getLoopParameters(loop)->playbackRate;
    sweep.rateSweep = yemt::GridSweep{true, 0.25, 4.0};
    processor->queueGridModulationEvent(sweep);
    runner.run(*processor);
    EXPECT_NEAR(processor->getLoopParameters(loop)->playbackRate, before, 1e-9);

    // Events for a loop that is gone are dropped.
    yemt::GridModulationEvent stale;
    stale.voice = yemt::VoiceHandle{9, 99};
    stale.pan = 1.0;
    processor->queueGridModulationEvent(stale);
    runner.run(*processor);
    EXPECT_FALSE(processor->getPublishedLoopControlState(stale.voice).has_value());
}

TEST(ControlProfile, ChosenByTheEnvironment)
{
    struct Row {
        const char* value;
        std::uint8_t profile;
    };
    for (const auto& r : {Row{"smooth", 1}, Row{"SMOOTH", 1}, Row{"LowCPU", 2}, Row{"low_cpu", 2}, Row{"lowcpu ", 0},
                          Row{"fast", 0}, Row{"", 0}}) {
        const ScopedEnv env("YEMT_CONTROL_PROFILE", r.value);
        EXPECT_EQ(readControlProfileFromEnvironment(), r.profile) << '"' << r.value << '"';
    }
}

} // namespace modulation_processor_test

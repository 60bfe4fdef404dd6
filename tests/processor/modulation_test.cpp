// The modulation step on its own: the shared value functions, LFO shapes and
// phases, the rephase of a running LFO on a manual edit, grid sweeps, the
// control profiles' window throttle and the per-loop and global LFO passes
// against a recording host.
#include "processor/control/ValueFunctions.h"
#include "processor/modulation/GridModulationQueue.h"
#include "processor/modulation/LfoMath.h"
#include "processor/modulation/Modulation.h"
#include "tests/processor/support/RunningLfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace modulation_test {

using namespace yemt;
namespace Id = ControlParamId;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.141592653589793;

TEST(ValueFunctions, LevelClampsTakeEveryDouble)
{
    struct Row {
        double in, clamped, engine;
    };
    const Row rows[] = {
        {kNaN, 0.0, 0.0},
        {-kInf, -160.0, -kInf},
        {kInf, 12.0, 12.0},
        {20.0, 12.0, 12.0},
        {-200.0, -160.0, -kInf},
        {-159.9999999995, -159.9999999995, -kInf},
        {-159.99999, -159.99999, -159.99999},
        {-6.0, -6.0, -6.0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(clampVolumeDb(r.in), r.clamped) << r.in;
        EXPECT_EQ(volumeDbToEngineDb(r.in), r.engine) << r.in;
    }
}

TEST(ValueFunctions, ModeClampsNamesAndFractions)
{
    EXPECT_EQ(clampLengthQuantizeModeValue(-3), 0);
    EXPECT_EQ(clampLengthQuantizeModeValue(9), 6);
    EXPECT_EQ(clampLengthQuantizeMode(200), 6);
    EXPECT_EQ(clampRateScaleModeValue(4), 3);
    EXPECT_EQ(clampRateScaleMode(3), 3);
    EXPECT_EQ(clampMidiChannelMode(18), 17);
    EXPECT_EQ(clampMidiChannelMode(-1), 0);
    EXPECT_EQ(clampTwoStateMode(2), 1);
    // A mode field holds whatever number a file or a script gave it until clamped.
    EXPECT_EQ(clampMidiChannelMode(MidiChannelMode{18}), MidiChannelMode::channel16);
    EXPECT_EQ(clampMidiChannelMode(MidiChannelMode{-1}), MidiChannelMode::none);
    EXPECT_EQ(clampTwoStateMode(NoteMode{-4}), NoteMode::fromPlayPosition);
    EXPECT_EQ(clampTwoStateMode(RecordMode{3}), RecordMode::fixedLength);
    EXPECT_EQ(clampTapeStopMode(7), 3);
    EXPECT_TRUE(noteModeStartsAtPlayPosition(NoteMode{0}));
    EXPECT_TRUE(noteModeStartsAtPlayPosition(NoteMode{-2}));
    EXPECT_FALSE(noteModeStartsAtPlayPosition(NoteMode{1}));
    EXPECT_EQ(std::string(lengthQuantizeModeName(0)), "UNQUANTIZED");
    EXPECT_EQ(std::string(lengthQuantizeModeName(7)), "UNQUANTIZED");
    EXPECT_EQ(std::string(lengthQuantizeModeName(3)), "1/8");
    EXPECT_EQ(std::string(rateScaleModeName(9)), "0.1 semitone");
    EXPECT_EQ(std::string(rateScaleModeName(2)), "Minor scale");
    EXPECT_EQ(lengthQuantizeBarFraction(1), 1.0 / 32.0);
    EXPECT_EQ(lengthQuantizeBarFraction(6), 1.0);
    EXPECT_EQ(lengthQuantizeBarFraction(0), 0.0);
}

// The note and record modes keep the numbers stored in states and sessions,
// and the note mode reaches the engine as the start mode of its meaning.
TEST(ValueFunctions, NoteAndRecordModesKeepTheirStoredNumbersAndReachTheEngineAsStartModes)
{
    static_assert(static_cast<int>(NoteMode::fromPlayPosition) == 0
                  && static_cast<int>(NoteMode::fromWindowStart) == 1);
    static_assert(static_cast<int>(RecordMode::continuous) == 0 && static_cast<int>(RecordMode::fixedLength) == 1);
    static_assert(static_cast<int>(MidiChannelMode::none) == 0 && static_cast<int>(MidiChannelMode::anyChannel) == 1
                  && static_cast<int>(MidiChannelMode::channel1) == 2
                  && static_cast<int>(MidiChannelMode::channel16) == 17);
    static_assert(static_cast<int>(NoteStartMode::WindowBound) == 0
                  && static_cast<int>(NoteStartMode::PlayPosition) == 1);
    const struct {
        NoteMode noteMode;
        NoteStartMode engine;
    } rows[] = {{NoteMode{-3}, NoteStartMode::PlayPosition},
                {NoteMode::fromPlayPosition, NoteStartMode::PlayPosition},
                {NoteMode::fromWindowStart, NoteStartMode::WindowBound},
                {NoteMode{9}, NoteStartMode::WindowBound}};
    for (const auto& r : rows)
        EXPECT_EQ(engineNoteStartMode(r.noteMode), static_cast<std::uint8_t>(r.engine)) << static_cast<int>(r.noteMode);
    // Any other byte the engine receives counts as the window bound.
    EXPECT_EQ(noteStartModeFromByte(1), NoteStartMode::PlayPosition);
    EXPECT_EQ(noteStartModeFromByte(0), NoteStartMode::WindowBound);
    EXPECT_EQ(noteStartModeFromByte(200), NoteStartMode::WindowBound);
}

TEST(ValueFunctions, DoublesBecomeIntegersOnlyWhenFiniteAndInRange)
{
    // A NaN or an infinity from a host or a hostile state never reaches an
    // integer conversion: it keeps the fallback; huge values clamp in double.
    EXPECT_EQ(roundHalfToEvenClamped(kNaN, 0, 17, 5), 5);
    EXPECT_EQ(roundHalfToEvenClamped(kInf, 0, 17, 5), 5);
    EXPECT_EQ(roundHalfToEvenClamped(-kInf, 0, 3, 2), 2);
    EXPECT_EQ(roundHalfToEvenClamped(1e300, 0, 17, 0), 17);
    EXPECT_EQ(roundHalfToEvenClamped(-1e300, 0, 17, 9), 0);
    EXPECT_EQ(roundHalfToEvenClamped(2.5, 0, 17, 0), 2); // halves to even
    EXPECT_EQ(roundHalfToEvenClamped(3.5, 0, 17, 0), 4);
    EXPECT_EQ(roundHalfToEvenClamped(0.5, 0, 1, 1), 0);

    EXPECT_DOUBLE_EQ(bassNoteToHz(45.0), 110.0);
    EXPECT_DOUBLE_EQ(bassNoteToHz(57.0), 220.0);
    EXPECT_DOUBLE_EQ(bassNoteToHz(36.0), 65.40639132514966);
    EXPECT_DOUBLE_EQ(bassNoteToHz(kNaN), 65.40639132514966);
    EXPECT_DOUBLE_EQ(bassNoteToHz(1e9), bassNoteToHz(60.0));
}

TEST(LfoShapes, ValueAtFollowsTheSharedClock)
{
    EXPECT_EQ(test::runningLfo(0.2, 0.2, 2.0, 0.0).valueAt(0.37), 0.2);
    const auto reversed = test::runningLfo(1.0, -1.0, 2.0, 0.0);
    EXPECT_NEAR(reversed.valueAt(0.0), 0.0, 1e-12);
    EXPECT_NEAR(reversed.valueAt(0.5), 1.0, 1e-12);
    // A period of 0 runs as 1 ms.
    EXPECT_NEAR(test::runningLfo(0, 1, 0.0, 0.0).valueAt(0.00025), test::runningLfo(0, 1, 0.001, 0.0).valueAt(0.00025),
                1e-12);
    EXPECT_NEAR(test::runningLfo(0, 1, 0.0, 0.0).valueAt(0.00025), 1.0, 1e-9);
    LfoState uninitialised = test::runningLfo(3, 4, 2, 0);
    uninitialised.initialized = false;
    EXPECT_EQ(uninitialised.valueAt(1.0), 0.0);
    // The phase is relative to the clock: the same slot read at the same time
    // gives the same value whenever it was switched on.
    const auto a = test::runningLfo(-1, 1, 4.0, 0.3);
    EXPECT_NEAR(a.valueAt(1000.0), std::sin(2 * kPi * 1000.0 / 4.0 + 0.3), 1e-9);
    // The footer's reading swings from min to max as given.
    EXPECT_NEAR(lfoValueAt(reversed, 0.5), -1.0, 1e-12);
    EXPECT_NEAR(lfoValueAt(test::runningLfo(0, 10, 2, 0), 0.5), 10.0, 1e-12);
}

TEST(LfoShapes, RephaseOnAManualEditKeepsTheValueAndTheDirection)
{
    for (const double edited : {0.1, 0.5, 0.93, 1.7, -4.0}) {
        for (const double t : {0.0, 12.345, 86400.5}) {
            auto lfo = test::runningLfo(0.0, 1.0, 3.0, 0.8);
            const double angle = lfoAngleAt(lfo, t);
            rephaseLfoToValue(lfo, t, edited, angle);
            const double expected = std::clamp(edited, 0.0, 1.0);
            EXPECT_NEAR(lfoValueAt(lfo, t), expected, 1e-9) << edited << " at " << t;
            // No jump afterwards: a millisecond later it has moved a little only.
            EXPECT_NEAR(lfoValueAt(lfo, t + 0.001), expected, 0.0011 * kPi / 3.0 + 1e-9);
        }
    }
    // Of the two angles with that value, the one nearer the running angle.
    auto lfo = test::runningLfo(0.0, 1.0, 2.0, 0.0);
    rephaseLfoToValue(lfo, 0.0, 0.5, kPi - 0.1);
    EXPECT_NEAR(lfoAngleAt(lfo, 0.0), kPi, 1e-9);
    // A flat slot, or a value that is not a number, changes nothing.
    auto flat = test::runningLfo(0.4, 0.4, 2.0, 1.0);
    rephaseLfoToValue(flat, 3.0, 0.1, 0.0);
    EXPECT_EQ(flat.phase, 1.0);
    rephaseLfoToValue(lfo, 1.0, kNaN, 0.0);
    EXPECT_TRUE(std::isfinite(lfo.phase));
}

TEST(LfoShapes, GridSweepStartsAtTheCurrentValueAndContinuesItsPhase)
{
    // A rate sweep over 0.5..2 started while the rate is 1 reads 1 at once.
    LoopControlState state;
    state.playbackRate = 1.0;
    GridModulationEvent start;
    start.rateSweep = GridSweep{true, 0.5, 2.0};
    const double t = 5000.25;
    ASSERT_TRUE(applyGridModulationEvent(state, start, t));
    const auto& lfo = state.lfos[Id::playbackRate];
    EXPECT_TRUE(lfo.enabled);
    EXPECT_TRUE(lfo.initialized);
    EXPECT_EQ(lfo.period, 2.0); // a positive period is kept
    EXPECT_NEAR(lfo.valueAt(t), 1.0, 1e-9);

    // A new sweep range later continues from where the running one is: the
    // value does not jump and the direction is kept.
    const double later = t + 1.7;
    const double before = lfo.valueAt(later);
    const double slope = lfo.valueAt(later + 0.01) - before;
    state.playbackRate = before; // what the LFO pass wrote
    GridModulationEvent narrower;
    narrower.rateSweep = GridSweep{true, 0.25, 3.0};
    ASSERT_TRUE(applyGridModulationEvent(state, narrower, later));
    EXPECT_NEAR(state.lfos[Id::playbackRate].valueAt(later), before, 1e-9);
    EXPECT_GT((state.lfos[Id::playbackRate].valueAt(later + 0.01) - before) * slope, 0.0);

    // Disabling only clears enabled; set values are dirty values.
    GridModulationEvent stop;
    stop.rateSweep = GridSweep{false, 0, 0};
    stop.pan = -0.5;
    stop.volumeDb = kNaN; // refused
    ASSERT_TRUE(applyGridModulationEvent(state, stop, later));
    EXPECT_FALSE(state.lfos[Id::playbackRate].enabled);
    EXPECT_TRUE(state.lfos[Id::playbackRate].initialized);
    EXPECT_EQ(state.pan, -0.5);
    EXPECT_EQ(state.volumeDb, 0.0);
    EXPECT_TRUE(state.dirty);
    EXPECT_FALSE(applyGridModulationEvent(state, GridModulationEvent{}, later));

    // A slot without a positive period sweeps over 10 s.
    state.lfos[Id::pan].period = 0.0;
    GridModulationEvent panSweep;
    panSweep.panSweep = GridSweep{true, -1.0, 1.0};
    ASSERT_TRUE(applyGridModulationEvent(state, panSweep, later));
    EXPECT_EQ(state.lfos[Id::pan].period, 10.0);
    EXPECT_NEAR(state.lfos[Id::pan].valueAt(later), -0.5, 1e-9);
}

TEST(ControlProfiles, WindowThrottleByProfile)
{
    struct Row {
        std::uint8_t profile;
        double interval, move;
    };
    for (const auto& r : {Row{0, 2048.0 / 48000.0, 0.125}, Row{1, 1024.0 / 48000.0, 0.0625},
                          Row{2, 4096.0 / 48000.0, 0.25}, Row{9, 2048.0 / 48000.0, 0.125}}) {
        const auto throttle = windowThrottleFor(r.profile, 48000.0);
        EXPECT_DOUBLE_EQ(throttle.intervalSeconds, r.interval) << int(r.profile);
        EXPECT_DOUBLE_EQ(throttle.smallestMoveSeconds, r.move) << int(r.profile);
    }
    EXPECT_DOUBLE_EQ(windowThrottleFor(0, 44100.0).intervalSeconds, 2048.0 / 44100.0);
    EXPECT_DOUBLE_EQ(windowThrottleFor(0, 0.0).intervalSeconds, 2048.0);
}

// Records what the modulation step hands to the engine side.
struct RecordingHost final : ModulationHost {
    struct Push {
        LoopControlValues values;
        std::int32_t mode;
    };
    LoopState state;
    std::vector<Push> pushes;
    bool refuse = false;
    int globalApplications = 0;
    GlobalControlValues lastGlobals;

    RecordingHost()
    {
        state.contentStartSeconds = 0.0;
        state.contentEndSeconds = 80.0;
        state.windowLengthSeconds = 60.0;
    }
    LoopState loopState(VoiceHandle) override { return state; }
    bool applyLoopControls(VoiceHandle, const LoopControlValues& values, WindowChange window) override
    {
        pushes.push_back({values, static_cast<std::int32_t>(window)});
        return !refuse;
    }
    int inputSlotLoopNumber(VoiceHandle, int slot) override { return slot == 0 ? 3 : 0; }
    void applyGlobalValues(const GlobalControlValues& values) override
    {
        ++globalApplications;
        lastGlobals = values;
    }
};

struct LoopPass : ::testing::Test {
    RecordingHost host;
    LoopSlotTable<double> times;
    LoopSlotTable<WindowSeconds> windows;
    const VoiceHandle loop{2, 7};
    LoopControlState state;
    const WindowThrottle throttle = windowThrottleFor(0, 48000.0);

    bool run(double now) { return applyLoopModulation(host, loop, state, now, throttle, {times, windows}); }
};

TEST_F(LoopPass, OneRowPerParameterKind)
{
    const double now = 100.0;
    state.loopStartSeconds = 10.0;
    state.loopLengthSeconds = 60.0;
    state.lfos[Id::pan] = test::runningLfo(-1, 1, 4, 0);                   // loop continuous
    state.lfos[Id::firstInputSlot] = test::runningLfo(0, 200, 2, kPi / 2); // input slot, clamped
    state.lfos[Id::inputLivePercent] = test::runningLfo(-50, -10, 2, 0);   // clamped to 0
    state.lfos[Id::tapeStopMode] = test::runningLfo(0, 3, 2, kPi / 2);     // a mode switch: never driven
    state.lfos[Id::midiChannelMode] = test::runningLfo(0, 17, 2, kPi / 2);
    ASSERT_TRUE(run(now));
    ASSERT_EQ(host.pushes.size(), 1u);
    const auto& pushed = host.pushes.back();
    EXPECT_NEAR(pushed.values.pan, std::sin(2 * kPi * now / 4), 1e-9);
    EXPECT_EQ(pushed.values.loopInputPercentByLoopNumber[2], 100.0);
    EXPECT_EQ(pushed.values.inputLivePercent, 0.0);
    EXPECT_EQ(pushed.values.tapeStopMode, 0);
    EXPECT_EQ(static_cast<int>(pushed.values.midiChannelMode), 0);
    EXPECT_EQ(pushed.mode, 0);
    EXPECT_FALSE(state.dirty);

    // Nothing enabled, nothing dirty: no push.
    LoopControlState quiet;
    quiet.loopStartSeconds = 10.0;
    EXPECT_FALSE(applyLoopModulation(host, loop, quiet, now, throttle, {times, windows}));
    EXPECT_EQ(host.pushes.size(), 1u);
}

TEST_F(LoopPass, WindowLfoIsThrottledByIntervalAndSmallestMove)
{
    // A start LFO moving about 1 s per second: the default profile pushes the
    // window at most every 2048 / 48000 s, and not while the move since the
    // last push is below 0.125 s.
    state.loopLengthSeconds = 10.0;
    state.lfos[Id::loopStartSeconds] = test::runningLfo(0.0, 40.0, 40.0 * kPi, 0.0); // slope 1 s/s at angle 0
    const double t0 = 40.0 * kPi * 10.0; // angle 2 pi x 10 + 0: value 20, rising
    std::vector<double> windowPushTimes;
    for (int block = 0; block < 600; ++block) {
        const double now = t0 + block * 256.0 / 48000.0;
        const auto before = host.pushes.size();
        run(now);
        if (host.pushes.size() > before && host.pushes.back().mode != 0)
            windowPushTimes.push_back(now);
    }
    ASSERT_GE(windowPushTimes.size(), 10u);
    for (std::size_t i = 1; i < windowPushTimes.size(); ++i) {
        EXPECT_GE(windowPushTimes[i] - windowPushTimes[i - 1], throttle.intervalSeconds - 1e-9);
        EXPECT_GE(windowPushTimes[i] - windowPushTimes[i - 1], 0.125 - 0.01); // the move dominates at 1 s/s
    }
}

TEST_F(LoopPass, APlainWindowEditAlwaysReachesTheEngine)
{
    // Without an LFO on start or length, edits that come faster than the
    // throttle interval and smaller than its smallest move all go out.
    state.loopStartSeconds = 10.0;
    state.loopLengthSeconds = 20.0;
    double now = 50.0;
    for (int edit = 0; edit < 5; ++edit) {
        state.loopStartSeconds += 0.01;
        state.startChanged = true;
        state.dirty = true;
        ASSERT_TRUE(run(now));
        EXPECT_EQ(host.pushes.back().mode, 1) << edit;
        EXPECT_NEAR(host.pushes.back().values.loopStartSeconds, 10.0 + 0.01 * (edit + 1), 1e-9);
        now += 0.001;
    }
    // Nor is a plain edit pulled back into the content the engine reported
    // before it (for a loop with nothing recorded, its old window).
    host.state.contentStartSeconds = 10.0;
    host.state.contentEndSeconds = 10.5;
    state.loopStartSeconds = 30.0;
    state.loopLengthSeconds = 2.0;
    state.startChanged = state.lengthChanged = true;
    ASSERT_TRUE(run(now));
    EXPECT_EQ(host.pushes.back().mode, 3);
    EXPECT_EQ(host.pushes.back().values.loopStartSeconds, 30.0);
    EXPECT_EQ(host.pushes.back().values.loopLengthSeconds, 2.0);
    host.state.contentStartSeconds = 0.0;
    host.state.contentEndSeconds = 80.0;
    state.loopStartSeconds = 10.05;
    state.loopLengthSeconds = 20.0;
    state.startChanged = state.lengthChanged = true;
    run(now);

    // A length edit while a start LFO runs is held back, not lost: it goes out
    // with the next push the throttle allows.
    state.lfos[Id::loopStartSeconds] = test::runningLfo(10.0, 10.5, 1000.0, 0.0);
    run(now);
    state.loopLengthSeconds = 25.0;
    state.lengthChanged = true;
    bool lengthReached = false;
    for (int block = 0; block < 400 && !lengthReached; ++block) {
        now += 0.01;
        run(now);
        const auto& last = host.pushes.back();
        lengthReached = (last.mode == 2 || last.mode == 3) && std::abs(last.values.loopLengthSeconds - 25.0) < 1e-9;
    }
    EXPECT_TRUE(lengthReached);
}

TEST_F(LoopPass, WindowStaysInsideTheContent)
{
    host.state.contentStartSeconds = 2.0;
    host.state.contentEndSeconds = 12.0;
    state.lfos[Id::loopLengthSeconds] = test::runningLfo(30.0, 30.0, 2, 0); // longer than the content
    state.loopStartSeconds = 5.0;
    ASSERT_TRUE(run(10.0));
    EXPECT_DOUBLE_EQ(host.pushes.back().values.loopLengthSeconds, 10.0);
    EXPECT_DOUBLE_EQ(host.pushes.back().values.loopStartSeconds, 2.0);
    EXPECT_EQ(host.pushes.back().mode, 3);

    state.lfos[Id::loopLengthSeconds] = test::runningLfo(4.0, 4.0, 2, 0);
    state.lfos[Id::loopStartSeconds] = test::runningLfo(11.0, 11.0, 2, 0); // past content end - length
    ASSERT_TRUE(run(20.0));
    EXPECT_DOUBLE_EQ(host.pushes.back().values.loopStartSeconds, 8.0);
}

TEST_F(LoopPass, ARefusedPushKeepsTheFlagsForTheNextBlock)
{
    state.loopStartSeconds = 3.0;
    state.startChanged = true;
    state.dirty = true;
    host.refuse = true;
    EXPECT_FALSE(run(1.0));
    EXPECT_TRUE(state.startChanged);
    EXPECT_TRUE(state.dirty);
    host.refuse = false;
    EXPECT_TRUE(run(1.001));
    EXPECT_EQ(host.pushes.back().mode, 1);
    EXPECT_FALSE(state.startChanged);
    EXPECT_FALSE(state.dirty);
}

TEST(GlobalPass, LfosBecomeSetValuesAndArePushedWhileTheyRun)
{
    RecordingHost host;
    ControlBlock controls;
    EXPECT_FALSE(applyGlobalModulation(host, controls, 1.0));
    EXPECT_EQ(host.globalApplications, 0);

    controls.lfos[Id::lengthQuantizeBpm] = test::runningLfo(100.5, 100.5, 2, 0);
    controls.lfos[Id::wetDb] = test::runningLfo(-12, 0, 2, 0);
    controls.lfos[Id::rateScaleMode] = test::runningLfo(0, 3, 2, 0);           // not an LFO target
    controls.lfos[Id::reverbShimmerPercent] = test::runningLfo(kNaN, 1, 2, 0); // refused
    for (int block = 0; block < 3; ++block)
        EXPECT_TRUE(applyGlobalModulation(host, controls, 0.5 + block));
    EXPECT_EQ(host.globalApplications, 3);
    EXPECT_EQ(*host.lastGlobals.lengthQuantizeBpm, 101.0); // halves away from zero
    EXPECT_NEAR(*host.lastGlobals.wetDb, -6.0 + 6.0 * std::sin(2 * kPi * 2.5 / 2), 1e-9);
    EXPECT_FALSE(host.lastGlobals.rateScaleMode.has_value());
    EXPECT_FALSE(host.lastGlobals.reverbShimmerPercent.has_value());
    EXPECT_TRUE(anyGlobalLfoEnabled(controls));

    ControlBlock dirty;
    dirty.dryDb = -3.0;
    dirty.globalsDirty = true;
    EXPECT_TRUE(applyGlobalModulation(host, dirty, 1.0));
    EXPECT_FALSE(dirty.globalsDirty);
    EXPECT_FALSE(applyGlobalModulation(host, dirty, 1.0));
}

} // namespace modulation_test

// The live-coding host API on a real processor, called on the message thread
// (the test's own): loops by script id, what each set changes and what it
// leaves alone, values limited as the window limits them, and the results of
// a call that cannot be carried.
#include "processor/bridges/JuceRuntimeHostApi.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace juce_runtime_host_api_test {

using yemt::test::BlockRunner;
using yemt::test::ProcessorHarness;

// Calls the script-facing API directly and checks each call against the looper itself. A call
// names a loop by its integer script id, while the checks use the processor's voice handle for the
// same loop, so a wrong id mapping shows up as a change in the wrong place. Results are compared
// at up to three points: the returned struct, the processor's stored values, and the state
// published or held by the engine. Loop changes also pass through the audio side, so tests run
// blocks before reading what depends on it; global settings are read back at once.
class HostApiOnProcessor : public ::testing::Test {
protected:
    // Member order is part of the setup: the API is given the processor, so it is declared after
    // it and destroyed before it, and the harness outlives both.
    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(256);
    BlockRunner runner{256};
    JuceRuntimeHostApi api{*processor, std::make_shared<RuntimeCallCarrier>()};

    // The loop number must exist, since the optional is dereferenced unchecked; the same holds for
    // the handle passed to stored(). stored() returns a copy, which lets a test keep the values
    // from before a call and compare them afterwards.
    yemt::VoiceHandle handleOfLoopNumber(int number) { return *processor->findLoopIdByNumber(number); }
    yemt::LoopParameters stored(yemt::VoiceHandle handle) { return *processor->getLoopParameters(handle); }
};

// A script id belongs to one loop for good. A script that keeps an id after its loop is gone gets
// an error and cannot reach a newer loop by accident.
TEST_F(HostApiOnProcessor, LoopsGetScriptIdsInLoopNumberOrderAndIdsAreNeverReused)
{
    const auto first = api.listLoops(); // the loop the first preparation made
    ASSERT_TRUE(first.ok) << first.error;
    ASSERT_EQ(first.loopIds, std::vector<std::int32_t>{1});

    const auto made = api.createLoop(vova::LoopCreateOptions{});
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_EQ(made.loopId, 2);
    EXPECT_EQ(processor->getLoopCount(), 2);
    runner.run(*processor); // the window change applies at the next block
    const auto state = api.getLoop(2);
    ASSERT_TRUE(state.ok) << state.error;
    EXPECT_EQ(state.state.loop_id, 2);
    // Default options allocate an 80-second buffer but open a window of only 10 seconds on it, so
    // the two lengths are checked separately.
    EXPECT_DOUBLE_EQ(state.state.alloc_seconds, 80.0);
    EXPECT_NEAR(state.state.seconds, 10.0, 1e-6);
    EXPECT_EQ(state.state.pre, 1.0);
    EXPECT_EQ(state.state.rec, 1.0);
    EXPECT_EQ(state.state.rate, 1.0);
    EXPECT_FALSE(state.state.pan_lfo.active || state.state.rate_lfo.active);

    EXPECT_TRUE(api.deleteLoop(2).ok);
    // The first delete drops the id, so the second one is refused like an id that never existed.
    EXPECT_EQ(api.deleteLoop(2).error, "invalid loop_id");
    EXPECT_EQ(api.getLoop(2).error, "invalid loop_id");
    // The count is back to one loop, yet the next id is 3: ids go on from the last one given and
    // do not fill the gap.
    EXPECT_EQ(api.createLoop(vova::LoopCreateOptions{}).loopId, 3);
    EXPECT_EQ(api.listLoops().loopIds, (std::vector<std::int32_t>{1, 3}));

    // A loop deleted elsewhere (the editor) drops out at the next call.
    ASSERT_TRUE(processor->deleteLoop(handleOfLoopNumber(1)));
    EXPECT_EQ(api.listLoops().loopIds, std::vector<std::int32_t>{3});
    EXPECT_EQ(api.playLoop(1, true).error, "invalid loop_id");
}

// Each field a script sets changes its own stored value and nothing else:
// the other values keep what the window set, not cached defaults.
TEST_F(HostApiOnProcessor, ASetChangesWhatItNamesAndNothingElse)
{
    const yemt::VoiceHandle handle = handleOfLoopNumber(1);
    yemt::LoopParametersPatch window; // values the window might have set
    namespace Id = yemt::ControlParamId;
    // Only the first element spells out std::pair; the braced ones after it take their type from
    // it. Each value differs from the ones the rows below set, so a field overwritten by accident
    // becomes visible.
    for (const auto& [id, value] : {std::pair{Id::pan, -0.25},
                                    {Id::volumeDb, -3.0},
                                    {Id::inputWriteGain, 0.7},
                                    {Id::bufferKeepGain, 0.6},
                                    {Id::playbackRate, 0.5},
                                    {Id::fadeTimeSeconds, 0.3},
                                    {Id::sendBus1, 0.2}})
        window.set(id, value);
    // The two smoothing times are set as patch fields directly, not through a control id as the
    // values above.
    window.panSmoothingSeconds = 0.11;
    window.volumeSmoothingSeconds = 0.12;
    processor->patchLoopParameters(handle, window);
    // Confirms that script id 1 is the loop whose handle the test reads; otherwise the comparisons
    // below would watch the wrong loop.
    const auto ids = api.listLoops();
    ASSERT_EQ(ids.loopIds, std::vector<std::int32_t>{1});

    using Field = double yemt::LoopParameters::*;
    // The member pointer names the one stored field a row may change; null means that no field may
    // change at all.
    struct Case {
        const char* what;
        std::function<void(vova::LoopPatch&)> set;
        Field changed;
        double expected;
    };
    // Out-of-range values are limited, not refused: a rate of 9 is stored as 4, 20 dB as 12 and a
    // rec of -1 as 0. The rows build on each other, so the second rate row starts from the 2.0 of
    // the first.
    const Case cases[] = {
        {"rate", [](vova::LoopPatch& p) { p.rate = 2.0; }, &yemt::LoopParameters::playbackRate, 2.0},
        {"rate beyond range", [](vova::LoopPatch& p) { p.rate = 9.0; }, &yemt::LoopParameters::playbackRate, 4.0},
        {"db", [](vova::LoopPatch& p) { p.db = -6.0; }, &yemt::LoopParameters::volumeDb, -6.0},
        {"db beyond range", [](vova::LoopPatch& p) { p.db = 20.0; }, &yemt::LoopParameters::volumeDb, 12.0},
        {"pan", [](vova::LoopPatch& p) { p.pan = 0.5; }, &yemt::LoopParameters::pan, 0.5},
        {"pan beyond range", [](vova::LoopPatch& p) { p.pan = 5.0; }, &yemt::LoopParameters::pan, 1.0},
        {"pre", [](vova::LoopPatch& p) { p.pre = 0.4; }, &yemt::LoopParameters::bufferKeepGain, 0.4},
        {"rec beyond range", [](vova::LoopPatch& p) { p.rec = -1.0; }, &yemt::LoopParameters::inputWriteGain, 0.0},
        {"fade", [](vova::LoopPatch& p) { p.fade = 0.5; }, &yemt::LoopParameters::fadeTimeSeconds, 0.5},
        {"rv_send beyond range", [](vova::LoopPatch& p) { p.rv_send = 2.0; }, &yemt::LoopParameters::sendBus1, 1.0},
        {"pan_slew", [](vova::LoopPatch& p) { p.pan_slew = 0.4; }, &yemt::LoopParameters::panSmoothingSeconds, 0.4},
        {"db_slew", [](vova::LoopPatch& p) { p.db_slew = 0.3; }, &yemt::LoopParameters::volumeSmoothingSeconds, 0.3},
        {"seconds", [](vova::LoopPatch& p) { p.seconds = 8.0; }, &yemt::LoopParameters::loopLengthSeconds, 8.0},
        {"nothing", [](vova::LoopPatch&) {}, nullptr, 0.0},
    };
    // The last three fields are named by no row. They are here to catch a set that writes back
    // more than it was asked to.
    const Field all[] = {&yemt::LoopParameters::pan,
                         &yemt::LoopParameters::volumeDb,
                         &yemt::LoopParameters::inputWriteGain,
                         &yemt::LoopParameters::bufferKeepGain,
                         &yemt::LoopParameters::playbackRate,
                         &yemt::LoopParameters::fadeTimeSeconds,
                         &yemt::LoopParameters::sendBus1,
                         &yemt::LoopParameters::panSmoothingSeconds,
                         &yemt::LoopParameters::volumeSmoothingSeconds,
                         &yemt::LoopParameters::loopStartSeconds,
                         &yemt::LoopParameters::tapeBias,
                         &yemt::LoopParameters::postLowpassFrequencyHz};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each row, because earlier rows have already moved their own fields.
        const yemt::LoopParameters before = stored(handle);
        vova::LoopPatch patch;
        c.set(patch);
        const auto result = api.setLoop(1, patch);
        ASSERT_TRUE(result.ok) << result.error;
        // The audio thread takes over what was queued; it must not undo it.
        yemt::test::runUntilPublished(*processor, runner);
        const yemt::LoopParameters after = stored(handle);
        for (const Field field : all) {
            // With a null member pointer no field matches, so the "nothing" row requires the whole
            // list to stay as it was.
            if (field == c.changed)
                EXPECT_DOUBLE_EQ(after.*field, c.expected);
            else
                EXPECT_DOUBLE_EQ(after.*field, before.*field);
        }
        // Reading back is checked only for fields the chain below can map; the window length and
        // the two smoothing times are left out.
        if (c.changed != nullptr && c.changed != &yemt::LoopParameters::loopLengthSeconds
            && c.changed != &yemt::LoopParameters::panSmoothingSeconds
            && c.changed != &yemt::LoopParameters::volumeSmoothingSeconds) {
            // o.get reads back what the looper holds.
            const auto read = api.getLoop(1);
            ASSERT_TRUE(read.ok);
            // The last branch catches whatever is left, which today is only sendBus1. A new row
            // for another field needs its own branch, or it would be compared with the reverb
            // send.
            const double shown = c.changed == &yemt::LoopParameters::playbackRate      ? read.state.rate
                                 : c.changed == &yemt::LoopParameters::volumeDb        ? read.state.db
                                 : c.changed == &yemt::LoopParameters::pan             ? read.state.pan
                                 : c.changed == &yemt::LoopParameters::bufferKeepGain  ? read.state.pre
                                 : c.changed == &yemt::LoopParameters::inputWriteGain  ? read.state.rec
                                 : c.changed == &yemt::LoopParameters::fadeTimeSeconds ? read.state.fade
                                                                                       : read.state.rv_send;
            EXPECT_DOUBLE_EQ(shown, c.expected);
        }
    }
}

TEST_F(HostApiOnProcessor, ASetSurvivesTheNextHostOrControllerChange)
{
    // The audio thread applies a loop's control state whole when a host
    // parameter or a MIDI controller changes one of its values: what a script
    // set must be in that state, not only in the stored values.
    const yemt::VoiceHandle handle = handleOfLoopNumber(1);
    // Host parameters act on the active loop only, so without this the rate change below would
    // never reach the loop the script set.
    processor->setActiveLoop({handle, true});
    // The controller event below is sent on channel 1; this precondition makes sure the loop
    // listens to it.
    ASSERT_EQ(static_cast<int>(stored(handle).midiChannelMode), 1); // hears every channel
    vova::LoopPatch patch;
    patch.pan = -0.5;
    patch.db = -10.0;
    patch.pre = 0.3;
    patch.rec = 0.5;
    patch.fade = 0.2;
    // The fields are pointers into LoopControlValues, the part that the stored parameters and the
    // published state have in common, so one table serves both comparisons.
    const struct {
        const char* what;
        double yemt::LoopControlValues::*field;
        double expected;
    } scripted[] = {{"pan", &yemt::LoopControlValues::pan, -0.5},
                    {"db", &yemt::LoopControlValues::volumeDb, -10.0},
                    {"pre", &yemt::LoopControlValues::bufferKeepGain, 0.3},
                    {"rec", &yemt::LoopControlValues::inputWriteGain, 0.5},
                    {"fade", &yemt::LoopControlValues::fadeTimeSeconds, 0.2}};
    // Each change comes with the block that takes it.
    const std::function<void()> changes[] = {
        [&] {
            // Index 7 is the rate, which the script patch does not name. The change makes the
            // audio thread apply the whole control state, and the five scripted values must come
            // through it unchanged.
            processor->setParameterValue(7, 0.6); // the host moves the rate
            runner.run(*processor);
        },
        [&] {
            juce::MidiBuffer midi;
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 74, 40), 0); // the low-pass cutoff
            // The block is processed directly because it needs its own MIDI buffer; clearing the
            // audio buffer first keeps the previous block's output from being fed in as input.
            runner.buffer.clear();
            processor->processBlock(runner.buffer, midi);
        },
    };
    for (const auto& change : changes) {
        ASSERT_TRUE(api.setLoop(1, patch).ok);
        // The scripted values have to be taken over and published before the change comes.
        // Otherwise the change would race with the set instead of following it.
        yemt::test::runUntilPublished(*processor, runner);
        change();
        yemt::test::runUntilPublished(*processor, runner);
        const yemt::LoopControlValues values = stored(handle);
        const yemt::LoopControlValues published = *processor->getPublishedLoopControlState(handle);
        for (const auto& s : scripted) {
            EXPECT_DOUBLE_EQ(values.*s.field, s.expected) << s.what;
            EXPECT_DOUBLE_EQ(published.*s.field, s.expected) << s.what;
        }
        // Where the engine heads: its pan glides there over blocks whose
        // number follows the wall clock (publications come at most 30 times
        // a second), so a loaded machine may check it midway.
        EXPECT_DOUBLE_EQ(processor->getEngine().loopState(handle).targetPan, -0.5);
        // Back to other values, so the next round sets them again.
        vova::LoopPatch reset;
        reset.pan = 0.1;
        reset.db = 0.0;
        reset.pre = 1.0;
        reset.rec = 1.0;
        reset.fade = 0.1;
        ASSERT_TRUE(api.setLoop(1, reset).ok);
        yemt::test::runUntilPublished(*processor, runner);
    }
}

TEST_F(HostApiOnProcessor, ASetEngineChangesWhatItNamesAndGetEngineReportsTheLooper)
{
    // Each setting gets a value of its own, so that one reset or swapped by a script call cannot
    // pass for untouched.
    yemt::GlobalSettingsPatch window;
    window.inputDb = -1.0;
    window.dryDb = -2.0;
    window.wetDb = -3.0;
    window.reverbPredelayMs = 10.0;
    window.reverbInputAmountPercent = 20.0;
    window.reverbInputLowpassHz = 9000.0;
    window.reverbInputHighpassHz = 90.0;
    window.reverbDampingHz = 5000.0;
    window.reverbModFrequencyHz = 0.5;
    window.reverbModDepthMs = 3.0;
    window.reverbShimmerPercent = 30.0;
    processor->applyGlobalSettingsPatch(window);

    using Field = double yemt::GlobalSettings::*;
    struct Case {
        const char* what;
        std::function<void(vova::EnginePatch&)> set;
        Field changed;
        double expected;
    };
    // Levels and times beyond the range are limited as for loops: 40 dB of wet becomes 24 and a
    // predelay of 500 ms becomes 300. A ramp time alone must leave all the listed settings as they
    // were, hence the null field.
    const Case cases[] = {
        {"in_db", [](vova::EnginePatch& p) { p.in_db = -6.0; }, &yemt::GlobalSettings::inputDb, -6.0},
        {"dry_db", [](vova::EnginePatch& p) { p.dry_db = -9.0; }, &yemt::GlobalSettings::dryDb, -9.0},
        {"wet_db beyond range", [](vova::EnginePatch& p) { p.wet_db = 40.0; }, &yemt::GlobalSettings::wetDb, 24.0},
        {"rv_predelay beyond range", [](vova::EnginePatch& p) { p.rv_predelay = 500.0; },
         &yemt::GlobalSettings::reverbPredelayMs, 300.0},
        {"rv_lpf", [](vova::EnginePatch& p) { p.rv_lpf = 7000.0; }, &yemt::GlobalSettings::reverbInputLowpassHz,
         7000.0},
        {"rv_shimmer", [](vova::EnginePatch& p) { p.rv_shimmer = 50.0; }, &yemt::GlobalSettings::reverbShimmerPercent,
         50.0},
        {"a ramp time only", [](vova::EnginePatch& p) { p.rv_damp_slew = 0.5; }, nullptr, 0.0},
        {"nothing", [](vova::EnginePatch&) {}, nullptr, 0.0},
    };
    const Field all[] = {&yemt::GlobalSettings::inputDb,
                         &yemt::GlobalSettings::dryDb,
                         &yemt::GlobalSettings::wetDb,
                         &yemt::GlobalSettings::reverbPredelayMs,
                         &yemt::GlobalSettings::reverbInputAmountPercent,
                         &yemt::GlobalSettings::reverbInputLowpassHz,
                         &yemt::GlobalSettings::reverbInputHighpassHz,
                         &yemt::GlobalSettings::reverbDampingHz,
                         &yemt::GlobalSettings::reverbModFrequencyHz,
                         &yemt::GlobalSettings::reverbModDepthMs,
                         &yemt::GlobalSettings::reverbShimmerPercent,
                         &yemt::GlobalSettings::lengthQuantizeBpm,
                         &yemt::GlobalSettings::recordThresholdDb};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const yemt::GlobalSettings before = processor->getGlobalSettings();
        vova::EnginePatch patch;
        c.set(patch);
        const auto result = api.setEngine(patch);
        ASSERT_TRUE(result.ok) << result.error;
        // No block runs between the set and this read: the new settings must be stored by the time
        // the call returns.
        const yemt::GlobalSettings after = processor->getGlobalSettings();
        for (const Field field : all) {
            if (field == c.changed)
                EXPECT_DOUBLE_EQ(after.*field, c.expected);
            else
                EXPECT_DOUBLE_EQ(after.*field, before.*field);
        }
    }
    // The report mixes sources: values from the rows above after limiting, one the window set, and
    // the ramp time, which none of the compared settings shows and which is only seen here.
    const auto engine = api.getEngine();
    ASSERT_TRUE(engine.ok);
    EXPECT_EQ(engine.state.bpm, 120.0);
    EXPECT_DOUBLE_EQ(engine.state.in_db, -6.0);
    EXPECT_DOUBLE_EQ(engine.state.rv_predelay, 300.0);
    EXPECT_DOUBLE_EQ(engine.state.rv_hpf, 90.0); // set in the window, never by a script
    EXPECT_DOUBLE_EQ(engine.state.rv_damp_slew, 0.5);

    // A negative ramp time is refused as a whole, unlike a level out of range, which is limited
    // and accepted. The lambda only builds the patch in place.
    EXPECT_EQ(api.setEngine([] {
                     vova::EnginePatch p;
                     p.dry_db_slew = -1.0;
                     return p;
                 }())
                  .error,
              "invalid_argument");
}

TEST_F(HostApiOnProcessor, ACreateThatFailsLeavesNoLoopBehind)
{
    // Fixes the starting point of one loop, so the counts at the end prove that nothing was added.
    ASSERT_EQ(api.listLoops().loopIds.size(), 1u);
    vova::LoopCreateOptions tooLong;
    tooLong.seconds = 100.0; // longer than the 80-second buffer
    // 100 seconds do not fit the 80-second buffer, and the call fails instead of shortening the
    // window. The returned id is 0, which no loop has, since ids start at 1.
    const auto result = api.createLoop(tooLong);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "invalid_argument");
    EXPECT_EQ(result.loopId, 0);
    // Both sides are checked: the processor must hold no half-made loop, and the API must not have
    // handed out an id for one.
    EXPECT_EQ(processor->getLoopCount(), 1);
    EXPECT_EQ(api.listLoops().loopIds, std::vector<std::int32_t>{1});
}

TEST_F(HostApiOnProcessor, TransportSeekRecordAndBpm)
{
    ASSERT_TRUE(api.listLoops().ok);
    vova::LoopPatch fourSeconds;
    fourSeconds.seconds = 4.0;
    ASSERT_TRUE(api.setLoop(1, fourSeconds).ok);
    // The new 4-second window applies with a block, so one runs before the jump that depends on
    // it.
    runner.run(*processor);
    EXPECT_TRUE(api.playLoop(1, true).ok);
    EXPECT_TRUE(api.jumpLoop(1, 5.0).ok); // a quarter of the window
    runner.run(*processor);
    EXPECT_TRUE(api.getLoop(1).state.playing);
    // A position in seconds may lie past the window's end, as the 5.0 above does in a window of 4,
    // but a normalised position of 1.5 is refused.
    EXPECT_EQ(api.jumpLoopNormalized(1, 1.5).error, "invalid_argument");
    EXPECT_TRUE(api.recordLoop(1, true).ok);
    // Recording is on for exactly this one block, so that stopping has a running recording to end.
    runner.run(*processor);
    EXPECT_TRUE(api.recordLoop(1, false).ok);
    EXPECT_TRUE(api.clearLoop(1).ok);

    EXPECT_EQ(api.setBpm(90.0).bpm, 90.0);
    // A refused tempo must not replace the current one, which is why the next line still expects
    // 90.
    EXPECT_EQ(api.setBpm(-5.0).error, "bpm must be > 0");
    EXPECT_EQ(api.getBpm().bpm, 90.0);
}

TEST_F(HostApiOnProcessor, ACallThatCannotBeCarriedIsEngineUnavailable)
{
    // A second API with a carrier of its own works on the same processor. Cancelling that carrier
    // leaves the fixture's API out of it.
    auto carrier = std::make_shared<RuntimeCallCarrier>();
    JuceRuntimeHostApi refused(*processor, carrier);
    // Cancelled before the first call, so each operation below meets a carrier that no longer
    // takes calls.
    carrier->cancelAll();
    const yemt::VoiceHandle loop = handleOfLoopNumber(1);
    const yemt::LoopParameters storedBefore = stored(loop);
    const yemt::GlobalSettings settingsBefore = processor->getGlobalSettings();

    // Every operation, with arguments that would change the looper if it ran.
    vova::LoopPatch patch;
    patch.pan = 0.75;
    vova::EnginePatch enginePatch;
    enginePatch.in_db = -20.0;
    // The operations return different result types; the generic lambda below reduces each to the
    // two members they share, so that one table can hold them all.
    struct Outcome {
        bool ok;
        std::string error;
    };
    const auto of = [](const auto& result) { return Outcome{result.ok, result.error}; };
    // The list is kept by hand: an operation added to the API is covered here only once it has a
    // row of its own.
    const std::pair<const char*, std::function<Outcome()>> operations[] = {
        {"createLoop", [&] { return of(refused.createLoop(vova::LoopCreateOptions{})); }},
        {"duplicateLoop", [&] { return of(refused.duplicateLoop(1)); }},
        {"deleteLoop", [&] { return of(refused.deleteLoop(1)); }},
        {"clearLoop", [&] { return of(refused.clearLoop(1)); }},
        {"listLoops", [&] { return of(refused.listLoops()); }},
        {"setLoop", [&] { return of(refused.setLoop(1, patch)); }},
        {"getLoop", [&] { return of(refused.getLoop(1)); }},
        {"recordLoop", [&] { return of(refused.recordLoop(1, true)); }},
        {"playLoop", [&] { return of(refused.playLoop(1, true)); }},
        {"jumpLoop", [&] { return of(refused.jumpLoop(1, 0.5)); }},
        {"jumpLoopNormalized", [&] { return of(refused.jumpLoopNormalized(1, 0.5)); }},
        {"setBpm", [&] { return of(refused.setBpm(90.0)); }},
        {"getBpm", [&] { return of(refused.getBpm()); }},
        {"setEngine", [&] { return of(refused.setEngine(enginePatch)); }},
        {"getEngine", [&] { return of(refused.getEngine()); }},
    };
    for (const auto& [name, call] : operations) {
        // The calls come straight back with an error; nothing has to serve the message loop for
        // them to end.
        const Outcome outcome = call();
        EXPECT_FALSE(outcome.ok) << name;
        EXPECT_EQ(outcome.error, "engine_unavailable") << name;
    }
    // None of them reached the looper.
    runner.run(*processor);
    // A create or duplicate that got through would raise the count, and a delete would lower it.
    // The following lines do the same for the pan, the recording and the input level.
    EXPECT_EQ(processor->getLoopCount(), 1);
    EXPECT_EQ(stored(loop).pan, storedBefore.pan);
    EXPECT_FALSE(processor->getEngine().loopState(loop).recording);
    EXPECT_EQ(processor->getGlobalSettings().inputDb, settingsBefore.inputDb);
    // The refused results carry their types' defaults.
    EXPECT_TRUE(refused.listLoops().loopIds.empty());
    // These are the result types' initial values, not readings: the engine state starts at 120
    // BPM, while the tempo result starts at 0 and does not echo the 90 that was asked for.
    EXPECT_EQ(refused.createLoop(vova::LoopCreateOptions{}).loopId, 0);
    EXPECT_EQ(refused.getEngine().state.bpm, 120.0);
    EXPECT_EQ(refused.setBpm(90.0).bpm, 0.0);
}

} // namespace juce_runtime_host_api_test

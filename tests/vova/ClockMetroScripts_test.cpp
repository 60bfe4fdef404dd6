// Scripts that sleep, sync, change the tempo and run metros, driven by the
// pump with a clock moved by hand.
#include "tests/vova/RuntimeFixture.h"

#include <gtest/gtest.h>

namespace vova::test {
namespace ClockMetroScripts_test {

// Runs small Lua scripts in the runtime and compares what they printed, logged or raised with
// exact expectations. A script starts its coroutines and metros through run(). After that,
// advanceAndPump() moves the hand clock and lets the schedulers deliver what has fallen due, so a
// missing or early wake-up shows as a wrong list from printed(). Errors that have no caller to
// return to are read from errors, and notices from console. Raised messages are compared by their
// end, because Lua puts the chunk name and line in front of the text.
bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The first part of the coroutine runs inside clock.run itself, so 'start' is there before any
// pump. The sleep returns the clock's seconds: the script begins at 1.0, and 1.0 + 0.25 gives
// 1.25.
TEST_F(RuntimeFixture, ClockRunStartsAtOnceAndSleepResumesWithTheWakeTime)
{
    run("clock.run(function(a, b) print('start', a, b) local t = clock.sleep(0.25) print('woke', t) end, 1, 2)");
    EXPECT_EQ(printed(), std::vector<std::string>{"start\t1\t2"});
    advanceAndPump(0.2);
    EXPECT_EQ(printed().size(), 1u);
    advanceAndPump(0.05);
    ASSERT_EQ(printed().size(), 2u);
    EXPECT_EQ(printed()[1], "woke\t1.25");
    EXPECT_EQ(eval("next(clock.threads)"), "nil"); // finished coroutines leave
}

// No time passes between the run and the pump, so a negative sleep has to count as already due.
TEST_F(RuntimeFixture, NegativeSleepWakesAtTheNextPump)
{
    run("clock.run(function() clock.sleep(-1) print('awake') end)");
    runtime().pumpSchedulers();
    EXPECT_EQ(printed(), std::vector<std::string>{"awake"});
}

// At 120 bpm a beat lasts 0.5 s, so turns 50, 100, 150 and 200 land on beats 1 to 4. Each sync is
// made while standing on a beat and must aim at the next one. If it accepted the current beat, the
// loop would wake again at once.
TEST_F(RuntimeFixture, SyncLoopWakesOnEveryBeatAt120Bpm)
{
    run("clock.run(function() while true do local b = clock.sync(1) print(string.format('%.2f', b)) end end)");
    for (int i = 0; i < 200; ++i) // 2 s in 10 ms turns
        advanceAndPump(0.01);
    EXPECT_EQ(printed(), (std::vector<std::string>{"1.00", "2.00", "3.00", "4.00"}));
}

// Five seconds at 120 bpm make 10 beats. The new tempo applies only from that moment on, so one
// more second at 60 bpm adds exactly one beat instead of recounting the first five seconds. No
// pump is needed, as get_beats reads the clock directly.
TEST_F(RuntimeFixture, TempoChangeKeepsBeatsAndSlowsThem)
{
    clock.advanceSeconds(5.0); // beat 10
    run("clock.internal.set_tempo(60)");
    EXPECT_EQ(eval("string.format('%.3f', clock.get_beats())"), "10.000");
    clock.advanceSeconds(1.0);
    EXPECT_EQ(eval("string.format('%.3f', clock.get_beats())"), "11.000");
    EXPECT_EQ(eval("clock.get_tempo(), clock.get_beat_sec()"), "60.0\t1.0");
}

TEST_F(RuntimeFixture, InternalStopAndStartDriveBeatsAndTransportCallbacks)
{
    run("clock.transport.start = function() print('start', clock.get_beats()) end "
        "clock.transport.stop = function() print('stop', clock.get_beats()) end");
    // Two seconds at 120 bpm put the script on beat 4. That is itself a multiple of 4, so the sync
    // has to take the following one.
    clock.advanceSeconds(2.0);
    run("clock.run(function() clock.sync(4) print('synced') end)"); // target beat 8
    run("clock.internal.stop()");
    // While stopped, the beat count stays at 0, so these ten seconds must not release the sync
    // waiting for beat 8.
    advanceAndPump(10.0);
    run("clock.internal.start()");
    // Counted again from zero, 3.9 s is beat 7.8, still short of 8. The next 0.2 s reach beat 8.2
    // and wake the coroutine. The printed zeros show that the beat count is already reset when
    // either transport callback runs.
    advanceAndPump(3.9);
    advanceAndPump(0.2);
    EXPECT_EQ(printed(), (std::vector<std::string>{"stop\t0.0", "start\t0.0", "synced"}));
}

// The script must reach 'went on' although the callback raised, so the error is caught around the
// callback and reported once.
TEST_F(RuntimeFixture, FailingTransportCallbackGoesToTheErrorSinkNotTheCaller)
{
    run("clock.transport.start = function() error('transport broke') end clock.internal.start() print('went on')");
    EXPECT_EQ(printed(), std::vector<std::string>{"went on"});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(endsWith(errors[0], "transport broke"));
}

// Choosing 'midi' does change the source and leaves one info line on the console, while a refused
// value raises an error in the script. A number is called invalid, but nil is reported as an
// unknown name.
TEST_F(RuntimeFixture, ClockSourcesAreCheckedAndMidiIsOnlyNoted)
{
    run("clock.set_source('midi')");
    ASSERT_EQ(console.size(), 1u);
    EXPECT_EQ(console[0].stream, "info");
    EXPECT_EQ(console[0].text, "clock source 'midi' is unsupported in first pass");
    EXPECT_EQ(runtime().clockScheduler().source(), ClockScheduler::kSourceMidi);
    run("clock.set_source('internal')");
    EXPECT_EQ(runtime().clockScheduler().source(), ClockScheduler::kSourceInternal);
    struct Case {
        const char* code;
        const char* messageEnd;
    };
    const Case refused[] = {
        {"clock.set_source(2)", "invalid clock source"},
        {"clock.set_source('link')", "unknown clock source: link"},
        {"clock.set_source(nil)", "unknown clock source: nil"},
    };
    for (const Case& c : refused) {
        const RunResult result = runtime().runChunk(c.code, "t");
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(endsWith(result.message, c.messageEnd)) << result.message;
    }
}

TEST_F(RuntimeFixture, CancelledCoroutineIsNeverResumedEvenWhenDueInTheSamePump)
{
    // The second script cancels the third by first + 2, which relies on coroutine ids being handed
    // out one after another.
    run("first = clock.run(function() clock.sleep(0.1) print('first') end) "
        "clock.run(function() clock.sleep(0.1) clock.cancel(first + 2) print('second') end) "
        "clock.run(function() clock.sleep(0.1) print('third') end)");
    // All three are due in this one pump, and the third is cancelled while the pump is under way.
    // The pump therefore has to check again before each resume and cannot trust a list of due ids
    // made at its start.
    advanceAndPump(0.1);
    EXPECT_EQ(printed(), (std::vector<std::string>{"first", "second"}));
    advanceAndPump(1.0);
    EXPECT_EQ(printed().size(), 2u);
}

TEST_F(RuntimeFixture, ErrorsInCoroutinesReachTheCallerOrTheErrorSink)
{
    // An error before the first sleep travels back through clock.run to the chunk that called it.
    // After a sleep that caller is gone, so the error goes to the sink as two entries, first the
    // message and then the callback that failed. The count of two also shows that the first error
    // did not reach the sink.
    const RunResult atStart = runtime().runChunk("clock.run(function() error('at start') end)", "t");
    EXPECT_FALSE(atStart.ok);
    EXPECT_TRUE(endsWith(atStart.message, "at start")) << atStart.message;
    run("clock.run(function() clock.sleep(0.1) error('later') end)");
    advanceAndPump(0.1);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(endsWith(errors[0], "later")) << errors[0];
    EXPECT_EQ(errors[1], "clock.resume callback failed");
    const RunResult outside = runtime().runChunk("clock.sleep(1)", "t");
    EXPECT_FALSE(outside.ok);
    EXPECT_NE(outside.message.find("outside a coroutine"), std::string::npos) << outside.message;
}

// Absurd numbers must neither hang the scheduler nor leave a coroutine
// waiting for ever without a word.
TEST_F(RuntimeFixture, AbsurdClockTimesAreRefusedOrCut)
{
    // Stepping from -1e20 one beat at a time would never end. The half second pumped next is one
    // beat at 120 bpm, within which the sync has to wake.
    run("clock.run(function() clock.sync(1, -1e20) print('synced') end)");
    advanceAndPump(0.5);
    EXPECT_EQ(printed(), std::vector<std::string>{"synced"});
    struct Case {
        const char* call;
        const char* messageEnd;
    };
    const Case refused[] = {
        {"clock.sleep(0/0)", "clock.sleep needs a finite number of seconds"},
        {"clock.sleep(math.huge)", "clock.sleep needs a finite number of seconds"},
        {"clock.sync(0/0)", "clock.sync needs a finite beat and offset"},
        {"clock.sync(1, math.huge)", "clock.sync needs a finite beat and offset"},
        {"clock.sleep()", "number expected, got nil)"},
    };
    for (const Case& c : refused) {
        const RunResult result = runtime().runChunk(std::string("clock.run(function() ") + c.call + " end)", "t");
        EXPECT_FALSE(result.ok) << c.call;
        EXPECT_TRUE(endsWith(result.message, c.messageEnd)) << result.message;
    }
    // A refused sleep or sync ends its coroutine, which must not stay behind in the thread table.
    EXPECT_EQ(eval("next(clock.threads)"), "nil");
    // A finite but huge sleep is cut short instead of refused, so it is over after 1e9 + 1
    // seconds.
    run("clock.run(function() clock.sleep(1e300) print('much later') end)");
    advanceAndPump(1e9 + 1);
    EXPECT_EQ(printed().back(), "much later");
}

// A zero division has no next beat: the coroutine stays suspended and keeps its entry in
// clock.threads, without an error.
TEST_F(RuntimeFixture, SyncWithZeroDivisionIsIgnored)
{
    run("clock.run(function() clock.sync(0) print('never') end)");
    advanceAndPump(100);
    EXPECT_TRUE(printed().empty());
    EXPECT_EQ(eval("type(clock.threads[1])"), "thread");
}

TEST_F(RuntimeFixture, ClockClearCancelsEverythingAndTheTransport)
{
    run("clock.run(function() clock.sleep(1) print('a') end) clock.run(function() clock.sync(1) print('b') end) "
        "clock.transport.start = print clock.clear()");
    // Five seconds go well past both the sleep of 1 s and the sync due at 0.5 s, so an entry that
    // survived the clear would print.
    advanceAndPump(5);
    EXPECT_TRUE(printed().empty());
    EXPECT_EQ(eval("next(clock.threads), clock.transport.start"), "nil\tnil");
}

TEST_F(RuntimeFixture, MetroTicksCarryNumberAndStageAndEndAtTheCount)
{
    struct Case {
        const char* start;
        std::vector<std::string> ticks;
    };
    // The arguments are metro number, period, count and starting stage. Stages count up from the
    // starting stage plus one until the count is reached, so count 4 from stage 2 gives 3 and 4. A
    // start beyond the count still ticks once, as stage 10 of 4 gives 11. Numbers below 1 become
    // metro 1, and a negative stage becomes 0.
    const Case cases[] = {
        {"metro.start(1, 0.25, 3, 0)", {"1 1", "1 2", "1 3"}},
        {"metro.start(2, 0.25, 4, 2)", {"2 3", "2 4"}},
        {"metro.start(2, 0.25, 4, 10)", {"2 11"}},
        {"metro.start(3, 0.25, 3, 1)", {"3 2", "3 3"}},
        {"metro.start(0, 0.25, 2, -5)", {"1 1", "1 2"}},
        {"metro.start(-3, 0.25, 1, 0)", {"1 1"}},
    };
    for (const Case& c : cases) {
        // Timers, handlers and output of the case before would otherwise be counted in this one.
        runtime().reset();
        console.clear();
        run("metro.event.tick = function(n, s) print(n .. ' ' .. s) end " + std::string(c.start));
        advanceAndPump(0.2);
        EXPECT_TRUE(printed().empty()) << c.start; // the first tick is one period away
        for (int i = 0; i < 12; ++i)
            advanceAndPump(0.25);
        EXPECT_EQ(printed(), c.ticks) << c.start;
        EXPECT_EQ(runtime().metroScheduler().timerCount(), 0u) << c.start;
    }
}

// A count of -1 never ends. One pump after a full second delivers all ten missed ticks of 0.1 s,
// each with its own stage. Stopping metro 5, which was never started, does no harm.
TEST_F(RuntimeFixture, EndlessMetroRunsUntilStoppedAndAStalledWorkerCatchesUp)
{
    run("count = 0 metro.event.tick = function(n, s) count = count + 1 last = s end metro.start(1, 0.1, -1, 0)");
    advanceAndPump(1.0);
    EXPECT_EQ(eval("count, last"), "10\t10");
    advanceAndPump(0.1);
    run("metro.stop(1) metro.stop(5)");
    advanceAndPump(1.0);
    EXPECT_EQ(eval("count"), "11");
}

// A count of 0 is endless too. The error at stage 2 is reported as two entries and stage 3 still
// follows. The second start puts the same metro back to stage 1.
TEST_F(RuntimeFixture, RestartingAMetroRestartsItsStagesAndAFailingHandlerKeepsItGoing)
{
    run("metro.event.tick = function(n, s) print(s) if s == 2 then error('tick two') end end "
        "metro.start(1, 0.1, 0, 0)");
    advanceAndPump(0.1);
    advanceAndPump(0.1);
    advanceAndPump(0.1);
    run("metro.start(1, 0.1, 0, 0)");
    advanceAndPump(0.1);
    EXPECT_EQ(printed(), (std::vector<std::string>{"1", "2", "3", "1"}));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(endsWith(errors[0], "tick two"));
    EXPECT_EQ(errors[1], "metro.event.tick callback failed");
}

TEST_F(RuntimeFixture, MetroArgumentsAreCheckedAndTinyPeriodsBounded)
{
    const char* refused[] = {"metro.start(1, 0.5)", "metro.start(1, 'x', 1, 0)", "metro.start(1, 0/0, 1, 0)",
                             "metro.start(1, math.huge, 1, 0)", "metro.start(2^40, 1, 1, 0)"};
    for (const char* code : refused)
        EXPECT_FALSE(runtime().runChunk(code, "t").ok) << code;
    // Zero and negative periods leave no timer behind, unlike the tiny positive one below.
    run("metro.start(1, 0, 1, 0) metro.start(1, -1, 1, 0)");
    EXPECT_EQ(runtime().metroScheduler().timerCount(), 0u);
    // a 1 ns period is raised to 1 ms, and one pump hands over a bounded batch
    run("count = 0 metro.event.tick = function() count = count + 1 end metro.start(1, 1e-9, 0, 0)");
    advanceAndPump(10.0);
    EXPECT_EQ(eval("count"), std::to_string(MetroScheduler::kMaxCatchUpTicksPerPump));
    // Ten seconds at 1 ms make 10000 ticks due, more than one pump delivers. Exactly one more tick
    // after another millisecond shows that the rest of the backlog is dropped, not carried over.
    advanceAndPump(0.001);
    EXPECT_EQ(eval("count"), std::to_string(MetroScheduler::kMaxCatchUpTicksPerPump + 1));
    run("metro.clear()");
    EXPECT_EQ(runtime().metroScheduler().timerCount(), 0u);
}

} // namespace ClockMetroScripts_test
} // namespace vova::test

// The table `o` against the in-memory host API, behind a recorder that
// notes every call the script functions make.
#include "tests/vova/RuntimeFixture.h"

#include "vova/DefaultRuntimeHostApi.h"

#include <gtest/gtest.h>

namespace vova::test {
namespace LoopFunctions_test {

// Sits between the script functions and a real in-memory host: each method notes its name, with
// the loop id where it takes one, and passes the call on unchanged. Results and loop state are the
// inner host's own, so a test can check both which calls were made and what they did. Calls the
// inner host refuses are noted too.
class RecordingHostApi final : public RuntimeHostApi {
public:
    explicit RecordingHostApi(std::vector<std::string>& calls) : calls_(calls) {}

    LoopIdResult createLoop(const LoopCreateOptions& options) override
    {
        note("createLoop");
        lastCreate = options;
        return inner_->createLoop(options);
    }
    LoopIdResult duplicateLoop(std::int32_t id) override
    {
        // The comma operator finishes note(), which returns void, before the inner call, whose
        // result is returned. The one-line overrides below rely on the same order.
        return note("duplicateLoop", id), inner_->duplicateLoop(id);
    }
    HostResult deleteLoop(std::int32_t id) override { return note("deleteLoop", id), inner_->deleteLoop(id); }
    HostResult clearLoop(std::int32_t id) override { return note("clearLoop", id), inner_->clearLoop(id); }
    LoopListResult listLoops() override { return note("listLoops"), inner_->listLoops(); }
    HostResult setLoop(std::int32_t id, const LoopPatch& patch) override
    {
        note("setLoop", id);
        lastPatch = patch;
        return inner_->setLoop(id, patch);
    }
    LoopStateResult getLoop(std::int32_t id) override { return note("getLoop", id), inner_->getLoop(id); }
    HostResult recordLoop(std::int32_t id, bool on) override
    {
        return note("recordLoop", id), inner_->recordLoop(id, on);
    }
    HostResult playLoop(std::int32_t id, bool on) override { return note("playLoop", id), inner_->playLoop(id, on); }
    HostResult jumpLoop(std::int32_t id, double s) override { return note("jumpLoop", id), inner_->jumpLoop(id, s); }
    HostResult jumpLoopNormalized(std::int32_t id, double f) override
    {
        return note("jumpLoopNormalized", id), inner_->jumpLoopNormalized(id, f);
    }
    BpmResult setBpm(double bpm) override { return note("setBpm"), inner_->setBpm(bpm); }
    BpmResult getBpm() override { return note("getBpm"), inner_->getBpm(); }
    HostResult setEngine(const EnginePatch& patch) override
    {
        note("setEngine");
        lastEngine = patch;
        return inner_->setEngine(patch);
    }
    EngineStateResult getEngine() override { return note("getEngine"), inner_->getEngine(); }

    // Last arguments received. Clearing the call list does not reset these, so they describe the
    // current case only if it reached the host.
    LoopCreateOptions lastCreate;
    LoopPatch lastPatch;
    EnginePatch lastEngine;

private:
    void note(const std::string& name, std::int32_t id) { calls_.push_back(name + "(" + std::to_string(id) + ")"); }
    void note(const std::string& name) { calls_.push_back(name); }

    std::vector<std::string>& calls_;
    std::unique_ptr<RuntimeHostApi> inner_ = makeDefaultRuntimeHostApi();
};

class LoopFunctions : public RuntimeFixture {
protected:
    LoopFunctions()
    {
        // The plain pointer has to be taken before the move, because recorder is null afterwards.
        auto recorder = std::make_unique<RecordingHostApi>(calls);
        host = recorder.get();
        build(std::move(recorder));
    }

    // Runs one call and returns what it gave back, printed.
    std::string call(const std::string& expression)
    {
        // Drops what earlier calls and setup code noted, so the list then holds only this
        // expression's host calls. The inherited eval() and run() do not clear it.
        calls.clear();
        return eval(expression);
    }

    std::vector<std::string> calls;
    RecordingHostApi* host = nullptr;
};

TEST_F(LoopFunctions, CreateWithoutOptionsMakesATenSecondLoopWithDefaults)
{
    EXPECT_EQ(call("o.create()"), "1");
    EXPECT_EQ(calls, std::vector<std::string>{"createLoop"});
    // %g prints 10.0 as 10, so the check does not depend on whether a field is an integer or a
    // float.
    EXPECT_EQ(eval("(function() local l = o.get(1) return string.format('%g %g %g %g %g %g %s %g %g %s', "
                   "l.seconds, l.db, l.pan, l.pre, l.rec, l.rate, tostring(l.rate_lfo_active), l.rate_lfo_min, "
                   "l.rate_lfo_max, tostring(l.pan_lfo_active)) end)()"),
              "10 0 0 1 1 1 false 1 1 false");
}

// Two bad options in one table show the order: a bad db_lfo_active is reported ahead of a bad pan,
// but a bad rate ahead of that same switch.
TEST_F(LoopFunctions, CreateChecksItsOptionsInItsOwnOrder)
{
    struct Case {
        const char* options;
        const char* result;
    };
    // The lfo_ keys are aliases of the rate_lfo_ keys. An alias is checked even beside a good full
    // key, and a bad lfo_active is reported as rate_lfo_active. NaN, written 0/0, counts as not
    // numeric. An explicit nil is refused, although o.create() without arguments works.
    const Case cases[] = {
        {"7", "nil\to.create expects table options"},
        {"nil", "nil\to.create expects table options"},
        {"{pan = 'left', db_lfo_active = 1}", "nil\tdb_lfo_active must be boolean"},
        {"{rate = 'fast', db_lfo_active = 1}", "nil\to.create options must be numeric"},
        {"{beats = 'four'}", "nil\to.create options must be numeric"},
        {"{rate_lfo_min = 0.25, lfo_min = 'low'}", "nil\to.create options must be numeric"},
        {"{lfo_active = 'yes'}", "nil\trate_lfo_active must be boolean"},
        {"{rate_lfo_active = true, lfo_active = 0}", "nil\trate_lfo_active must be boolean"},
        {"{start_lfo_active = 'no'}", "nil\tstart_lfo_active must be boolean"},
        {"{seconds = 0/0}", "nil\to.create options must be numeric"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(std::string("o.create(") + c.options + ")"), c.result) << c.options;
        EXPECT_TRUE(calls.empty()) << c.options; // refused before any host call
    }
}

// Only a positive beats is used, and only then is the tempo asked for: 4 beats at the starting 120
// bpm are 4 * 60 / 120 = 2 seconds, even beside seconds = 7. With beats = 0 the seconds count; if
// neither is positive, the length is 10.
TEST_F(LoopFunctions, CreateTakesItsLengthFromBeatsThenSecondsThenTheDefault)
{
    struct Case {
        const char* options;
        double seconds;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"{seconds = -3}", 10, {"createLoop"}},          {"{seconds = '2.5'}", 2.5, {"createLoop"}},
        {"{beats = 4}", 2, {"getBpm", "createLoop"}},    {"{beats = 4, seconds = 7}", 2, {"getBpm", "createLoop"}},
        {"{beats = 0, seconds = 7}", 7, {"createLoop"}}, {"{beats = -1}", 10, {"createLoop"}},
    };
    for (const Case& c : cases) {
        EXPECT_NE(call(std::string("o.create(") + c.options + ")"), "nil") << c.options;
        EXPECT_EQ(calls, c.calls) << c.options;
        EXPECT_DOUBLE_EQ(host->lastCreate.seconds, c.seconds) << c.options;
    }
}

TEST_F(LoopFunctions, CreateCopiesOptionsAndLetsRateKeysWinOverAliases)
{
    // The minimum comes under both names, so 0.25 arriving instead of 0.5 shows which one wins.
    // lfo_max and lfo_active come only as aliases and must still reach rate_lfo. The pan is a
    // numeric string and must arrive as a number.
    run("o.create({fade = 0.1, pre = 0.5, rec_slew = 2, db = -6, pan = '-0.5', rv_send = 0.3, rate = -1, "
        "lfo_min = 0.5, rate_lfo_min = 0.25, lfo_max = 2, pan_lfo_period = 4, pan_lfo_active = true, "
        "lfo_active = true})");
    const LoopCreateOptions& o = host->lastCreate;
    EXPECT_EQ(o.fade, 0.1);
    EXPECT_EQ(o.pre, 0.5);
    EXPECT_EQ(o.rec_slew, 2);
    EXPECT_EQ(o.db, -6);
    EXPECT_EQ(o.pan, -0.5);
    EXPECT_EQ(o.rv_send, 0.3);
    EXPECT_EQ(o.rate, -1);
    EXPECT_EQ(o.rate_lfo.min, 0.25);
    EXPECT_EQ(o.rate_lfo.max, 2);
    EXPECT_TRUE(o.rate_lfo.active);
    EXPECT_EQ(o.pan_lfo.period, 4);
    EXPECT_TRUE(o.pan_lfo.active);
    EXPECT_FALSE(o.db_lfo.active);
}

TEST_F(LoopFunctions, SetOnALoopChecksValuesAndBuildsThePatch)
{
    call("o.create()");
    struct Case {
        const char* arguments;
        const char* result;
        std::vector<std::string> calls;
    };
    // A wrong shape or a fractional id such as 1.5 is refused without a host call; id 2 is well
    // formed, so it takes the host to refuse it. A bad db is reported ahead of a bad
    // db_lfo_active. A beats of 0 is passed over without asking for the tempo, and an empty table
    // still makes one setLoop call.
    const Case cases[] = {
        {"1, {beats = 'x'}", "nil\tbeats must be numeric", {}},
        {"1, {beats = 0}", "true", {"setLoop(1)"}},
        {"1, {beats = 8, seconds = 1}", "true", {"getBpm", "setLoop(1)"}},
        {"1.5, {db = -3}", "nil\tinvalid loop_id", {}},
        {"'1', {db = -3}", "true", {"setLoop(1)"}},
        {"2, {db = -3}", "nil\tinvalid loop_id", {"setLoop(2)"}},
        {"1, {db = 'loud'}", "nil\tloop property values must be numeric", {}},
        {"1, {lfo_period = {}}", "nil\tloop property values must be numeric", {}},
        {"1, {db_lfo_active = 'on', db = 'x'}", "nil\tloop property values must be numeric", {}},
        {"1, {length_lfo_active = 1}", "nil\tlength_lfo_active must be boolean", {}},
        {"1", "nil\to.set expects o.set(props) or o.set(loop_id, props)", {}},
        {"", "nil\to.set expects o.set(props) or o.set(loop_id, props)", {}},
        {"'x', {}", "nil\to.set expects o.set(props) or o.set(loop_id, props)", {}},
        {"1, {}, 3", "nil\to.set expects o.set(props) or o.set(loop_id, props)", {}},
        {"1, {}", "true", {"setLoop(1)"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(std::string("o.set(") + c.arguments + ")"), c.result) << c.arguments;
        EXPECT_EQ(calls, c.calls) << c.arguments;
    }
    // 8 beats at 120 bpm are 4 seconds, which win over the seconds = 1 beside them.
    run("o.set(1, {beats = 8, seconds = 1, rate = 0.5, lfo_active = true, start_lfo_max = 3})");
    EXPECT_EQ(host->lastPatch.seconds, 4.0);
    EXPECT_EQ(host->lastPatch.rate, 0.5);
    EXPECT_EQ(host->lastPatch.rate_lfo.active, true);
    EXPECT_EQ(host->lastPatch.start_lfo.max, 3.0);
    // A key left out of the table stays empty in the patch, which keeps it apart from a value of
    // 0.
    EXPECT_FALSE(host->lastPatch.db.has_value());
    // Changing seconds leaves the allocated length at the 10 the loop was created with.
    EXPECT_EQ(eval("o.get(1).seconds, o.get(1).alloc_seconds"), "4.0\t10.0");
}

TEST_F(LoopFunctions, SetAndGetTheEngineValues)
{
    // A table as the only argument addresses the engine, not a loop. The unknown key is dropped
    // without an error, and '2' is taken as a number.
    EXPECT_EQ(call("o.set({in_db = -3, rv_shimmer_slew = '2', unknown_key = 'ignored'})"), "true");
    EXPECT_EQ(calls, std::vector<std::string>{"setEngine"});
    EXPECT_EQ(host->lastEngine.in_db, -3.0);
    EXPECT_EQ(host->lastEngine.rv_shimmer_slew, 2.0);
    EXPECT_FALSE(host->lastEngine.wet_db.has_value());
    EXPECT_EQ(call("o.set({wet_db = 'x'})"), "nil\tengine property values must be numeric");
    EXPECT_TRUE(calls.empty());
    // Counting the keys pins the size of the table: adding or dropping an engine value must change
    // the 23 here.
    EXPECT_EQ(eval("(function() local e = o.get() local n = 0 for _ in pairs(e) do n = n + 1 end "
                   "return n, e.bpm, e.in_db, e.rv_shimmer_slew, e.dry_db end)()"),
              "23\t120.0\t-3.0\t2.0\t0.0");
}

TEST_F(LoopFunctions, GetReadsALoopWithEveryKeyAndRefusesOtherShapes)
{
    // The jump wraps around the loop: 9 seconds in a 4-second loop is 9 - 2 * 4 = 1, and 1 / 4
    // gives the pos_norm of 0.25. No time is advanced afterwards, so the playing loop is still
    // there.
    run("o.create({seconds = 4}) o.play(1, true) o.jump(1, 9)");
    EXPECT_EQ(eval("(function() local l = o.get(1) local n = 0 for _ in pairs(l) do n = n + 1 end "
                   "return n, math.type(l.loop_id), l.playing, l.recording, l.pos, l.pos_norm, l.lfo_min, l.beats "
                   "end)()"),
              "38\tinteger\ttrue\tfalse\t1.0\t0.25\tnil\tnil");
    EXPECT_EQ(call("o.get(1, 2)"), "nil\to.get expects no args or loop_id");
    EXPECT_EQ(call("o.get({})"), "nil\to.get expects no args or loop_id");
    EXPECT_EQ(call("o.get(9)"), "nil\tinvalid loop_id");
}

TEST_F(LoopFunctions, LoopIdFunctionsCheckTheirArgumentsStrictly)
{
    run("o.create() o.create()");
    struct Case {
        const char* code;
        const char* result; // nullptr: a Lua argument error
    };
    // In the nullptr rows the argument is missing, fractional or not a number, and Lua raises; a
    // whole number that names no loop gives nil and a message instead. Ids must be checked before
    // they are narrowed to 32 bits: 2^32 + 2 would become 2, and -4294967295 would become 1. Rows
    // run in order, so loop 3 exists from the duplicate row on.
    const Case cases[] = {
        {"o.delete(1.5)", nullptr},
        {"o.delete('abc')", nullptr},
        {"o.delete()", nullptr},
        {"o.jump(1)", nullptr},
        {"o.jumpn(1, 'far')", nullptr},
        {"o.record('1', true)", "true"},
        {"o.duplicate(2)", "3"},
        {"o.clear(3)", "true"},
        {"o.clear(30)", "nil\tinvalid loop_id"},
        {"o.delete(2^32 + 1)", "nil\tinvalid loop_id"}, // would wrap onto loop 1
        {"o.play(2^31, true)", "nil\tinvalid loop_id"},
        {"o.play(-4294967295, true)", "nil\tinvalid loop_id"},
        {"o.duplicate(2^32 + 2)", "nil\tinvalid loop_id"},
        {"o.get(2^32 + 1)", "nil\tinvalid loop_id"},
        {"o.set(2^32 + 1, {db = 1})", "nil\tinvalid loop_id"},
        {"o.jumpn(4294967297, 0.5)", "nil\tinvalid loop_id"},
    };
    for (const Case& c : cases) {
        const std::string result = call(c.code);
        if (c.result == nullptr)
            EXPECT_NE(result.find("bad argument #"), std::string::npos) << c.code << ": " << result;
        else
            EXPECT_EQ(result, c.result) << c.code;
    }
    EXPECT_EQ(eval("table.concat(o.list(), ',')"), "1,2,3");
}

// In Lua only nil and false are off, so 0 and 'yes' switch on and a missing argument switches off.
// Each row starts from the state the row before left: record(1, nil) stops the recording but not
// the playing.
TEST_F(LoopFunctions, PlayAndRecordReadTheirSwitchAsATruthValue)
{
    call("o.create()");
    struct Case {
        const char* code;
        const char* state;
    };
    const Case cases[] = {
        {"o.play(1, true)", "true\tfalse"},   {"o.play(1)", "false\tfalse"},       {"o.play(1, 0)", "true\tfalse"},
        {"o.record(1, 'yes')", "true\ttrue"}, {"o.record(1, nil)", "true\tfalse"}, {"o.play(1, false)", "false\tfalse"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.code), "true") << c.code;
        EXPECT_EQ(eval("o.get(1).playing, o.get(1).recording"), c.state) << c.code;
    }
}

// A freed id is not given out again: with loop 1 deleted, the duplicate of loop 2 becomes 3, and
// it takes the db of -12 along.
TEST_F(LoopFunctions, ListDeleteAndDuplicateKeepIdsUnique)
{
    EXPECT_EQ(eval("#o.list()"), "0");
    run("o.create() o.create({db = -12})");
    EXPECT_EQ(call("o.delete(1)"), "true");
    EXPECT_EQ(call("o.delete(1)"), "nil\tinvalid loop_id");
    EXPECT_EQ(call("o.duplicate(2)"), "3");
    EXPECT_EQ(eval("o.get(3).db, o.get(3).loop_id"), "-12.0\t3");
    EXPECT_EQ(eval("table.concat(o.list(), ',')"), "2,3");
}

TEST_F(LoopFunctions, BpmMovesBothTemposOnlyWhenTheHostAccepts)
{
    EXPECT_EQ(call("o.bpm()"), "120.0");
    EXPECT_EQ(call("o.bpm(90)"), "90.0");
    EXPECT_EQ(calls, std::vector<std::string>{"setBpm"});
    EXPECT_EQ(eval("clock.get_tempo()"), "90.0");
    struct Case {
        const char* code;
        const char* result;
    };
    // The sign test comes first and NaN fails it, so 0/0 and -math.huge both get "must be > 0";
    // positive infinity passes it and is stopped by the finite test.
    const Case refused[] = {
        {"o.bpm(0)", "nil\tbpm must be > 0"},          {"o.bpm(-5)", "nil\tbpm must be > 0"},
        {"o.bpm(0/0)", "nil\tbpm must be > 0"},        {"o.bpm(math.huge)", "nil\tbpm must be finite"},
        {"o.bpm(-math.huge)", "nil\tbpm must be > 0"},
    };
    for (const Case& c : refused)
        EXPECT_EQ(call(c.code), c.result) << c.code;
    EXPECT_EQ(eval("o.bpm(), clock.get_tempo()"), "90.0\t90.0");
    // A value of the wrong type raises an argument error, unlike a bad number, which gives nil and
    // a message.
    EXPECT_NE(call("o.bpm('fast')").find("bad argument #1"), std::string::npos);
    // clock.internal.set_tempo moves only the clock's tempo
    run("clock.internal.set_tempo(140)");
    EXPECT_EQ(eval("o.bpm(), clock.get_tempo()"), "90.0\t140.0");
}

// Property tables may have metatables; a raising __index ends the call as
// a Lua error without disturbing the host or the interpreter.
TEST_F(LoopFunctions, PropertyTablesAreReadThroughTheirMetatables)
{
    EXPECT_EQ(call("o.create(setmetatable({}, {__index = function(_, k) if k == 'db' then return -9 end end}))"), "1");
    EXPECT_EQ(host->lastCreate.db, -9.0);
    const RunResult raising =
        runtime().runChunk("o.set(1, setmetatable({}, {__index = function(_, k) error('no ' .. k) end}))", "t");
    EXPECT_FALSE(raising.ok);
    // The handler raises for whichever key is read first, and for o.set that is seconds.
    EXPECT_NE(raising.message.find("no seconds"), std::string::npos) << raising.message;
    // The error leaves in the middle of reading the table, yet nothing may stay on the Lua stack.
    EXPECT_EQ(runtime().luaStackTop(), 0);
}

} // namespace LoopFunctions_test
} // namespace vova::test

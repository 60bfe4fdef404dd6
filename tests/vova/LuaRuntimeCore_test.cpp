// Chunks, errors, print, resets and the protections around the interpreter,
// run through LuaRuntime against the in-memory host API.
#include "tests/vova/RuntimeFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vova::test {
namespace LuaRuntimeCore_test {

struct Expectation {
    std::string expression;
    std::string printed; // what print makes of it (a prefix of it)
};

bool startsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The size test has to come first: with a shorter text the unsigned subtraction would wrap and
// compare() would throw out_of_range.
bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(RuntimeFixture, SyntaxErrorNamesChunkAndLineWithoutTraceback)
{
    // Lua shows a chunk name without a leading = or @ as [string "..."], so the ":1" is just part
    // of the name and the ":2:" after it is the line. Nothing has run yet, hence no traceback.
    const RunResult result = runtime().runChunk("local x = 1\nlocal y = = 2", "main.lua:1");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(startsWith(result.message, "[string \"main.lua:1\"]:2:")) << result.message;
    EXPECT_TRUE(result.traceback.empty());
}

TEST_F(RuntimeFixture, RuntimeErrorCarriesMessageAndTracebackOfTheFailingCode)
{
    // inner() and outer() are called as statements, not as tail calls, so both frames are still on
    // the stack when the traceback is made.
    const RunResult result = runtime().runChunk("local function inner() error('boom') end\n"
                                                "local function outer() inner() end\n"
                                                "outer()",
                                                "song.lua");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "[string \"song.lua\"]:1: boom");
    EXPECT_TRUE(startsWith(result.traceback, result.message + "\nstack traceback:\n")) << result.traceback;
    EXPECT_NE(result.traceback.find("'inner'"), std::string::npos) << result.traceback;
    EXPECT_NE(result.traceback.find("in local 'outer'"), std::string::npos) << result.traceback;
}

TEST_F(RuntimeFixture, ErrorValuesThatAreNotStringsBecomeText)
{
    struct Case {
        const char* code;
        const char* message;
    };
    // Without a __tostring the text names only the type. In the last row __tostring itself raises,
    // so nullptr stands for some text, whatever it is.
    const Case cases[] = {
        {"error({})", "(error object is a table value)"},
        {"error(setmetatable({}, {__tostring = function() return 'custom' end}))", "custom"},
        {"error(42)", "42"},
        {"error(1.5)", "1.5"},
        {"error(nil)", "(error object is a nil value)"},
        {"error(true)", "(error object is a boolean value)"},
        {"error(setmetatable({}, {__tostring = function() error('again') end}))", nullptr},
    };
    for (const Case& c : cases) {
        const RunResult result = runtime().runChunk(c.code, "t");
        EXPECT_FALSE(result.ok) << c.code;
        if (c.message != nullptr)
            EXPECT_EQ(result.message, c.message) << c.code;
        else
            EXPECT_FALSE(result.message.empty()) << c.code;
    }
    EXPECT_EQ(runtime().luaStackTop(), 0);
}

TEST_F(RuntimeFixture, PrintJoinsStringFormsWithTabsAndAddsNoNewline)
{
    struct Case {
        const char* arguments;
        const char* text;
    };
    // An empty argument list still gives one console entry, with empty text. Floats keep their
    // ".0", and 2^53 = 9007199254740992 is printed with 14 significant digits as
    // 9.007199254741e+15.
    const Case cases[] = {
        {"1, nil, true", "1\tnil\ttrue"},
        {"", ""},
        {"1.0, 2^53, -0.0", "1.0\t9.007199254741e+15\t-0.0"},
        {"'a\\nb', false", "a\nb\tfalse"},
        {"setmetatable({}, {__tostring = function() return 'obj' end})", "obj"},
        {"setmetatable({}, {__name = 'Thing'}) ~= nil", "true"},
        {"'\\xff\\x00z'", std::string("\xff\0z", 3).c_str()},
    };
    for (const Case& c : cases) {
        console.clear();
        run(std::string("print(") + c.arguments + ")");
        ASSERT_EQ(console.size(), 1u) << c.arguments;
        EXPECT_EQ(console[0].stream, "stdout");
        // This text holds a zero byte, where a plain C string would end, so it is compared as a
        // three-byte std::string.
        if (std::string(c.arguments) == "'\\xff\\x00z'")
            EXPECT_EQ(console[0].text, std::string("\xff\0z", 3));
        else
            EXPECT_EQ(console[0].text, c.text) << c.arguments;
    }
}

TEST_F(RuntimeFixture, PrintWithoutSinkAndWithThrowingSinkKeepsRunning)
{
    // An empty std::function throws when it is called, so print must cope with having no sink at
    // all.
    runtime().setConsoleSink({});
    run("print('nobody listens')");
    runtime().setConsoleSink([](const std::string&, const std::string&) { throw std::runtime_error("sink"); });
    run("print('sink throws') x = 1");
    EXPECT_EQ(eval("x"), "<no single line>"); // the throwing sink is still installed
}

TEST_F(RuntimeFixture, ChunksLeaveTheStackAsTheyFoundIt)
{
    // Covers three ways out of runChunk: returned values, a runtime error and a syntax error. A
    // single slot left behind per round would add up to 1000 by the end.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(runtime().runChunk("return 1, 2, 3, {}", "r").ok);
        ASSERT_FALSE(runtime().runChunk("error('x')", "e").ok);
        ASSERT_FALSE(runtime().runChunk("(", "s").ok);
    }
    EXPECT_EQ(runtime().luaStackTop(), 0);
}

TEST_F(RuntimeFixture, EveryStateCarriesTheHostTablesModulesAndPrelude)
{
    const char* globals[] = {"vova",    "o", "clock",   "metro",   "util",   "musicutil", "MusicUtil",
                             "sequins", "S", "lattice", "Lattice", "params", "_norns"};
    for (const char* name : globals)
        EXPECT_EQ(eval(std::string("type(") + name + ")"), "table") << name;
    EXPECT_EQ(eval("musicutil == MusicUtil and sequins == S and lattice == Lattice"), "true");
    EXPECT_EQ(eval("require('util') == util"), "true");
    EXPECT_EQ(eval("type(__vova_host)"), "userdata");
    // This prints the length of the count written as text, so 2 means that o has between 10 and 99
    // entries.
    EXPECT_EQ(eval("#(function() local n = 0 for _ in pairs(o) do n = n + 1 end return tostring(n) end)()"), "2");
    EXPECT_EQ(eval("pcall(params.set, params, 'clock_reset', 1)"), "true");
    EXPECT_EQ(eval("math.type(select(2, _norns.get_time()))"), "integer");
    EXPECT_EQ(eval("_norns.screen_text_extents('abc')"), "3");
}

TEST_F(RuntimeFixture, ResetRebuildsTheStateButKeepsLoopsTempoAndSinks)
{
    // The loops and the tempo are to survive; the global, the sleeping coroutine and the metro
    // timer belong to the old state and must go.
    run("my_global = 1; o.create(); o.create(); clock.internal.set_tempo(90)");
    run("clock.run(function() clock.sleep(1) print('never') end)");
    run("metro.start(1, 0.1, 0, 0)");
    runtime().reset();
    EXPECT_EQ(eval("my_global"), "nil");
    EXPECT_EQ(eval("table.concat(o.list(), ',')"), "1,2");
    EXPECT_EQ(eval("clock.get_tempo()"), "90.0");
    EXPECT_EQ(eval("type(clock) .. type(metro) .. type(o) .. type(vova) .. type(sequins)"),
              "tabletabletabletabletable");
    EXPECT_EQ(runtime().clockScheduler().pendingCount(), 0u);
    EXPECT_EQ(runtime().metroScheduler().timerCount(), 0u);
    console.clear();
    // Two seconds go well past the one-second sleep and the 0.1 metro interval, so a coroutine
    // left over from the old state would print 'never' here.
    advanceAndPump(2.0);
    EXPECT_TRUE(console.empty());
    EXPECT_EQ(eval("clock.run(function() clock.sleep(1) end)"), "1"); // ids count from 1 again
}

TEST_F(RuntimeFixture, RequireTakesEmbeddedModulesFirstAndOthersFromTheExtraPath)
{
    const auto folder = std::filesystem::temp_directory_path() / "vova_lua_path_test";
    std::filesystem::create_directories(folder);
    // This util.lua is a decoy: if the extra path were searched first, require('util') would have
    // fake set. The temporary streams close at the end of their statements, so both files are
    // complete before reset().
    std::ofstream(folder / "util.lua") << "return { fake = true }";
    std::ofstream(folder / "mymod.lua") << "return { answer = 42 }";
    ::setenv("VOVA_CORE_LUA_PATH", folder.c_str(), 1);
    // The variable is read while the state is rebuilt, so it has to be set only around this call.
    runtime().reset();
    ::unsetenv("VOVA_CORE_LUA_PATH");
    EXPECT_EQ(eval("require('util').fake"), "nil");
    EXPECT_EQ(eval("type(require('util').linlin)"), "function");
    EXPECT_EQ(eval("require('mymod').answer"), "42");
    const RunResult missing = runtime().runChunk("require('no_such_module_here')", "r");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.message.find("module 'no_such_module_here' not found"), std::string::npos);
    EXPECT_NE(missing.message.find("no field package.preload['no_such_module_here']"), std::string::npos);
    std::filesystem::remove_all(folder);
}

// os.exit would end the looper without saving; debug.sethook would remove
// the hook that stops endless scripts.
TEST_F(RuntimeFixture, ProcessEndingAndHookRemovingCallsRaise)
{
    struct Case {
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {"os.exit(0)", "os.exit is not available"},
        {"os.exit()", "os.exit is not available"},
        {"debug.sethook()", "debug.sethook is not available"},
        {"debug.sethook(print, 'l')", "debug.sethook is not available"},
    };
    for (const Case& c : cases) {
        const RunResult result = runtime().runChunk(c.code, "x");
        EXPECT_FALSE(result.ok) << c.code;
        EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
    }
}

// Scripts may overwrite every global and upvalue they can reach; none of
// that may make a host function use something else as the runtime.
TEST_F(RuntimeFixture, OverwrittenHostPointersCannotCrashTheRuntime)
{
    // A host function that took its runtime from this global would now treat a file handle as the
    // runtime.
    run("__vova_host = io.stdout");
    run("print('still here')");
    EXPECT_EQ(printed().back(), "still here");
    // These put a foreign userdata into the first upvalue of host functions, then over registry
    // values that are userdata, then under registry keys that are. Whether a chunk succeeds is not
    // checked; only the calls after the loop count.
    const char* tamperings[] = {
        "debug.setupvalue(print, 1, io.stdout)",
        "debug.setupvalue(o.create, 1, io.stdout)",
        "debug.setupvalue(vova.clock_get_tempo, 1, io.stdout)",
        "for k, v in pairs(debug.getregistry()) do if type(v) == 'userdata' then "
        "debug.getregistry()[k] = io.stdout end end",
        "for k, v in pairs(debug.getregistry()) do if type(k) == 'userdata' then "
        "debug.getregistry()[k] = io.stdout end end",
    };
    for (const char* tampering : tamperings)
        runtime().runChunk(tampering, "tamper");
    console.clear();
    // The id 1 and the tempo 120.0 show that the calls still reach the real host and clock, and
    // that no tampering created a loop.
    run("print(o.create(), clock.get_tempo())");
    EXPECT_EQ(printed(), std::vector<std::string>{"1\t120.0"});
}

TEST_F(RuntimeFixture, EndlessFinalizerCannotHangResetOrDestruction)
{
    // This table is garbage at once, so its finalizer may run at any collection from here on.
    run("setmetatable({}, {__gc = function() while true do end end})");
    // Held by a global, this one stays reachable, so its finalizer waits until reset() closes the
    // state.
    run("keep = setmetatable({}, {__gc = function() while true do end end})");
    runtime().reset();
    // This finalizer calls print and o.create, so host functions run while the state is being
    // closed.
    run("keep = setmetatable({}, {__gc = function() print('bye') o.create() end})");
    EXPECT_EQ(eval("1"), "1");
    // destruction at the end of the test closes a state holding the finalizer
}

// The guards that keep finalizers and message handlers interruptible must
// not change what they do in normal running.
TEST_F(RuntimeFixture, FinalizersAndMessageHandlersStillWorkNormally)
{
    run("local mt = {__gc = function(self) print('collected', self.name) end} "
        "setmetatable({name = 'a'}, mt) collectgarbage() collectgarbage()");
    // Exactly one line although two collections ran: the finalizer is called once for the object.
    EXPECT_EQ(printed(), std::vector<std::string>{"collected\ta"});
    console.clear();
    // The handler runs before the stack unwinds, so the trace still contains error itself. xpcall
    // passes 2 and 3 on to the function, giving 5. Level 0 after 'x' keeps error from adding a
    // position, so the handler sees just "x".
    run("local function failing() error('deep') end "
        "local ok, trace = xpcall(failing, debug.traceback) print(ok, trace:find([[in function 'error']], 1, true) ~= "
        "nil) "
        "print(xpcall(function(a, b) return a + b end, print, 2, 3)) "
        "print(select(2, xpcall(error, function(m) return 'handled: ' .. m end, 'x', 0)))");
    EXPECT_EQ(printed(), (std::vector<std::string>{"false\ttrue", "true\t5", "handled: x"}));
    EXPECT_FALSE(runtime().runChunk("xpcall(print)", "x").ok);
}

TEST_F(RuntimeFixture, EndlessClockCallbackIsInterruptedAndReported)
{
    run("clock.run(function() clock.sleep(0.1) while true do end end)");
    // The stop must be requested before the pump: once the coroutine wakes after 0.1 seconds it
    // loops inside advanceAndPump(), which could not return without it.
    runtime().requestStop();
    advanceAndPump(0.2);
    // The first report is the Lua error, the second names the callback that failed.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(endsWith(errors[0], "interrupted: runtime stopping")) << errors[0];
    EXPECT_EQ(errors[1], "clock.resume callback failed");
}

TEST_F(RuntimeFixture, MissingTickHandlerReportsEachDueTick)
{
    run("metro.event.tick = nil metro.start(1, 0.1, 0, 0)");
    // A failed tick does not stop the timer, so two pumps of 0.1 seconds give one report each.
    advanceAndPump(0.1);
    advanceAndPump(0.1);
    EXPECT_EQ(errors,
              (std::vector<std::string>{"metro.event.tick callback failed", "metro.event.tick callback failed"}));
}

// The pump reads clock.resume, metro.event.tick and the transport callback
// from the globals; a script's raising __index there must not escape.
TEST_F(RuntimeFixture, RaisingGlobalIndexDuringPumpGoesToTheErrorSink)
{
    run("clock.run(function() clock.sleep(0.1) end)");
    run("metro.start(1, 0.1, 1, 0)");
    // The tables are saved and then set to nil because __index is asked only for absent keys; now
    // the pump's own lookups of clock and metro raise.
    run("clock_saved = clock metro_saved = metro clock = nil metro = nil "
        "setmetatable(_G, {__index = function(_, k) error('no global ' .. k) end})");
    advanceAndPump(0.2);
    // Two failed lookups make two reports each, the raised message and then the name of the
    // callback; clock comes before metro.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_TRUE(endsWith(errors[0], "no global clock")) << errors[0];
    EXPECT_EQ(errors[1], "clock.resume callback failed");
    EXPECT_TRUE(endsWith(errors[2], "no global metro")) << errors[2];
    EXPECT_EQ(errors[3], "metro.event.tick callback failed");
    errors.clear();
    // With clock back in place its lookup works again, and the raise now comes from reading a
    // field of transport. This gives a single report, without a second one naming a callback.
    run("clock_saved.transport = setmetatable({}, {__index = function() error('bad transport') end}) "
        "clock = clock_saved clock.internal.start()");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(endsWith(errors[0], "bad transport")) << errors[0];
    EXPECT_EQ(runtime().luaStackTop(), 0);
}

// Crafted precompiled chunks can crash the interpreter; only text loads.
TEST_F(RuntimeFixture, BinaryChunksAreRefusedEverywhere)
{
    // The length is given because the text ends in a zero byte, which the constructor would
    // otherwise drop.
    const std::string bytecode("\x1bLua\x54\x00", 6);
    const RunResult result = runtime().runChunk(bytecode, "bin");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("binary"), std::string::npos) << result.message;

    const auto file = std::filesystem::temp_directory_path() / "vova_binary_chunk.luac";
    const auto text = std::filesystem::temp_directory_path() / "vova_text_chunk.lua";
    // A function really dumped by Lua and written in binary mode, so loadfile and dofile meet a
    // complete binary chunk and not merely a bad header.
    run("local f = io.open('" + file.string() + "', 'wb') f:write(string.dump(function() return 1 end)) f:close()");
    std::ofstream(text) << "return ... or 7";
    // Asking for mode 'b' changes nothing: the message still names mode 't'. The other arguments
    // keep their meaning: the environment table supplies y = 5, and the reader function's pieces
    // 'return ' and '3' are joined into one chunk. The text file returns its first argument or
    // else 7, so calling it with 2 gives 2.
    const Expectation cases[] = {
        {"select(2, load(string.dump(function() end)))", "attempt to load a binary chunk (mode is 't')"},
        {"select(2, load(string.dump(function() end), 'x', 'b'))", "attempt to load a binary chunk (mode is 't')"},
        {"load('return 1 + 1')()", "2"},
        {"load('return y', 'c', 't', {y = 5})()", "5"},
        {"load(coroutine.wrap(function() coroutine.yield('return ') coroutine.yield('3') end))()", "3"},
        {"select(2, loadfile('" + file.string() + "')) ~= nil", "true"},
        {"pcall(dofile, '" + file.string() + "')", "false"},
        {"loadfile('" + text.string() + "')(), dofile('" + text.string() + "')", "7\t7"},
        {"loadfile('" + text.string() + "', 't', {})(2)", "2"},
    };
    for (const Expectation& c : cases) {
        const std::string printed = eval(c.expression);
        EXPECT_EQ(printed.substr(0, c.printed.size()), c.printed) << c.expression;
    }
    std::filesystem::remove(file);
    std::filesystem::remove(text);
}

} // namespace LuaRuntimeCore_test
} // namespace vova::test

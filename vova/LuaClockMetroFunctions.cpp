// The clock and metro entries of the table `vova`, called by the boot
// script's `clock` and `metro` tables.
#include "vova/LuaRuntime.h"
#include "vova/LuaSupport.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vova {
namespace {

constexpr lua_Integer kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr lua_Integer kInt32Min = std::numeric_limits<std::int32_t>::min();

// luaL_argerror does not return, so the cast is reached only with a value that fits. An id of 2^32
// + 1 raises instead of wrapping round to 1.
std::int32_t checkInt32(lua_State* L, int arg, const char* what)
{
    const lua_Integer value = luaL_checkinteger(L, arg);
    if (value < kInt32Min || value > kInt32Max)
        luaL_argerror(L, arg, what);
    return static_cast<std::int32_t>(value);
}

// Counts and stages past the 32-bit range mean "more than will ever come".
std::int32_t checkSaturatedInt32(lua_State* L, int arg)
{
    // The clamp works on the wide Lua integer before the narrowing cast: 3000000000 becomes
    // 2147483647, where a bare cast would turn it negative.
    return static_cast<std::int32_t>(std::clamp(luaL_checkinteger(L, arg), kInt32Min, kInt32Max));
}

// Hands the wake-up to the scheduler and returns at once; no yield happens here. A refusal from
// the scheduler is raised as a Lua error in the calling script.
int clockScheduleSleep(lua_State* L)
{
    LuaRuntime& runtime = checkRuntime(L);
    const std::int32_t id = checkInt32(L, 1, "clock id out of range");
    const double seconds = luaL_checknumber(L, 2);
    if (!runtime.clockScheduler().scheduleSleep(id, seconds))
        return luaL_error(L, "clock.sleep needs a finite number of seconds");
    return 0;
}

// The offset may be missing or nil and then counts as 0; the id and the beat are required and
// raise when they are not numbers.
int clockScheduleSync(lua_State* L)
{
    LuaRuntime& runtime = checkRuntime(L);
    const std::int32_t id = checkInt32(L, 1, "clock id out of range");
    const double beat = luaL_checknumber(L, 2);
    const double offset = luaL_optnumber(L, 3, 0.0);
    if (!runtime.clockScheduler().scheduleSync(id, beat, offset))
        return luaL_error(L, "clock.sync needs a finite beat and offset");
    return 0;
}

int clockCancel(lua_State* L)
{
    LuaRuntime& runtime = checkRuntime(L);
    runtime.clockScheduler().cancel(checkInt32(L, 1, "clock id out of range"));
    return 0;
}

int clockSetSource(lua_State* L)
{
    LuaRuntime& runtime = checkRuntime(L);
    switch (luaL_checkinteger(L, 1)) {
    case ClockScheduler::kSourceInternal: runtime.clockScheduler().useInternalSource(); return 0;
    // The scheduler is switched first and the script carries on: the console line is a notice, not
    // an error.
    case ClockScheduler::kSourceMidi:
        runtime.clockScheduler().useMidiSource();
        runtime.emitConsole("info", "clock source 'midi' is unsupported in first pass");
        return 0;
    default: return luaL_error(L, "invalid clock source");
    }
}

int clockGetTimeBeats(lua_State* L)
{
    lua_pushnumber(L, checkRuntime(L).clockScheduler().getBeats());
    return 1;
}

int clockGetTempo(lua_State* L)
{
    lua_pushnumber(L, checkRuntime(L).clockScheduler().getTempo());
    return 1;
}

int clockInternalSetTempo(lua_State* L)
{
    LuaRuntime& runtime = checkRuntime(L);
    runtime.clockScheduler().setTempo(luaL_checknumber(L, 1));
    return 0;
}

// The scheduler is started before the transport call, so whatever that call runs finds the clock
// already started.
int clockInternalStart(lua_State* L)
{
    LuaRuntime& runtime = checkRuntime(L);
    runtime.clockScheduler().start();
    runtime.callClockTransport(L, "start");
    return 0;
}

// Same order as for start: the scheduler has stopped by the time the transport call is made.
int clockInternalStop(lua_State* L)
{
    LuaRuntime& runtime = checkRuntime(L);
    runtime.clockScheduler().stop();
    runtime.callClockTransport(L, "stop");
    return 0;
}

// Script metro numbers are 1-based; 1, 0 and below all name the first timer.
std::int32_t checkMetroIndex(lua_State* L, int arg)
{
    const lua_Integer number = luaL_checkinteger(L, arg);
    if (number > kInt32Max)
        luaL_argerror(L, arg, "metro number out of range");
    // Converts to the zero-based index the scheduler takes: 2 gives 1, while 1, 0 and -5 give 0.
    // Only the upper bound needs a check above, because the low side folds into 0.
    return number >= 2 ? static_cast<std::int32_t>(number - 1) : 0;
}

// The four arguments are required and are read before the scheduler is called, so a bad one raises
// with the timer untouched.
int metroStart(lua_State* L)
{
    LuaRuntime& runtime = checkRuntime(L);
    const std::int32_t index = checkMetroIndex(L, 1);
    const double seconds = luaL_checknumber(L, 2);
    const std::int32_t count = checkSaturatedInt32(L, 3);
    const std::int32_t stage = checkSaturatedInt32(L, 4);
    if (!runtime.metroScheduler().start(index, seconds, count, stage))
        return luaL_error(L, "metro.start needs a finite period");
    return 0;
}

int metroStop(lua_State* L)
{
    LuaRuntime& runtime = checkRuntime(L);
    runtime.metroScheduler().stop(checkMetroIndex(L, 1));
    return 0;
}

int metroClear(lua_State* L)
{
    checkRuntime(L).metroScheduler().clear();
    return 0;
}

// The names are the contract with the boot script, which looks them up in `vova`. The null pair
// marks the end of the list for luaL_newlib.
const luaL_Reg kVovaFunctions[] = {
    {"clock_schedule_sleep", clockScheduleSleep},
    {"clock_schedule_sync", clockScheduleSync},
    {"clock_cancel", clockCancel},
    {"clock_set_source", clockSetSource},
    {"clock_get_time_beats", clockGetTimeBeats},
    {"clock_get_tempo", clockGetTempo},
    {"clock_internal_set_tempo", clockInternalSetTempo},
    {"clock_internal_start", clockInternalStart},
    {"clock_internal_stop", clockInternalStop},
    {"metro_start", metroStart},
    {"metro_stop", metroStop},
    {"metro_clear", metroClear},
    {nullptr, nullptr},
};

} // namespace

// Puts a fresh table in the global `vova`, replacing any earlier value, so it has to run before
// the boot script's tables call into it.
void registerClockMetroFunctions(lua_State* L)
{
    luaL_newlib(L, kVovaFunctions);
    lua_setglobal(L, "vova");
}

} // namespace vova

// Two places where Lua runs script code with its debug hooks switched off,
// so the interrupt hook could never stop an endless loop there:
// - finalizers (__gc): they now run in a coroutine of their own, where hooks
//   work, and their errors are dropped as Lua drops finalizer errors;
// - xpcall message handlers called for an error that the interrupt hook
//   itself raised: they are skipped once an interrupt is pending.
// And debug.sethook, which would let a script remove the interrupt hook,
// raises instead.
#include "vova/LuaRuntime.h"
#include "vova/LuaSupport.h"

namespace vova {
namespace {

bool interruptPending(lua_State* L)
{
    LuaRuntime* runtime = attachedRuntime(L);
    return runtime == nullptr || runtime->interruptRequested();
}

// __gc wrapper; upvalue 1 is the script's finalizer.
int guardedFinalizer(lua_State* L)
{
    if (interruptPending(L))
        return 0;
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 2);
    int results = 0;
    lua_resume(co, L, 1, &results);
    lua_pop(L, 1); // the thread
    return 0;
}

void guardFinalizerOf(lua_State* L, int metatable)
{
    metatable = lua_absindex(L, metatable);
    if (!lua_istable(L, metatable))
        return;
    if (lua_getfield(L, metatable, "__gc") == LUA_TFUNCTION && lua_tocfunction(L, -1) != guardedFinalizer) {
        lua_pushcclosure(L, guardedFinalizer, 1);
        lua_setfield(L, metatable, "__gc");
    } else {
        lua_pop(L, 1);
    }
}

// setmetatable and debug.setmetatable; upvalue 1 is the original function.
int guardedSetMetatable(lua_State* L)
{
    guardFinalizerOf(L, 2);
    const int count = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, count, LUA_MULTRET);
    return lua_gettop(L);
}

// Message handler wrapper; upvalue 1 is the script's handler.
int guardedMessageHandler(lua_State* L)
{
    if (interruptPending(L))
        return 1; // the error as it is
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// xpcall(f, handler, ...); upvalue 1 is the original xpcall.
int guardedXpcall(lua_State* L)
{
    luaL_checkany(L, 2);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, guardedMessageHandler, 1);
    lua_replace(L, 2);
    const int count = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, count, LUA_MULTRET);
    return lua_gettop(L);
}

int disabledSetHook(lua_State* L)
{
    return luaL_error(L, "debug.sethook is not available in the live-coding runtime");
}

void wrapField(lua_State* L, int table, const char* name, lua_CFunction wrapper)
{
    table = lua_absindex(L, table);
    if (lua_getfield(L, table, name) != LUA_TFUNCTION) {
        lua_pop(L, 1);
        return;
    }
    lua_pushcclosure(L, wrapper, 1);
    lua_setfield(L, table, name);
}

} // namespace

void installInterruptGuards(lua_State* L)
{
    lua_pushglobaltable(L);
    wrapField(L, -1, "setmetatable", guardedSetMetatable);
    wrapField(L, -1, "xpcall", guardedXpcall);
    lua_pop(L, 1);
    if (lua_getglobal(L, "debug") == LUA_TTABLE) {
        wrapField(L, -1, "setmetatable", guardedSetMetatable);
        lua_pushcfunction(L, disabledSetHook);
        lua_setfield(L, -2, "sethook");
    }
    lua_pop(L, 1);
}

} // namespace vova

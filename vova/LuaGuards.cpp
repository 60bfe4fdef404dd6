// Guards around the standard library of a runtime state.
//
// Things a script must not be able to do to the looper:
// - os.exit would end it without saving: it raises instead;
// - loading precompiled chunks (load, loadfile, dofile) can crash the
//   interpreter with crafted bytes: only source text is loaded;
// - debug.sethook would remove the hook that interrupts endless scripts:
//   it raises instead.
// And two places where Lua runs script code with its debug hooks switched
// off, so the interrupt hook could never stop an endless loop there:
// - finalizers (__gc): they run in a coroutine of their own, where hooks
//   work, and their errors are dropped as Lua drops finalizer errors;
// - xpcall message handlers called for an error that the interrupt hook
//   itself raised: they are skipped once an interrupt is pending.
#include "vova/LuaRuntime.h"
#include "vova/LuaSupport.h"

#include <algorithm>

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

// Calls upvalue 1 (the wrapped function) with every argument on the stack
// and returns all its results.
int callWrapped(lua_State* L, int results = LUA_MULTRET)
{
    const int count = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, count, results);
    return lua_gettop(L);
}

// setmetatable and debug.setmetatable; upvalue 1 is the original function.
int guardedSetMetatable(lua_State* L)
{
    guardFinalizerOf(L, 2);
    return callWrapped(L);
}

// Message handler wrapper; upvalue 1 is the script's handler.
int guardedMessageHandler(lua_State* L)
{
    if (interruptPending(L))
        return 1; // the error as it is
    return callWrapped(L, 1);
}

// xpcall(f, handler, ...); upvalue 1 is the original xpcall.
int guardedXpcall(lua_State* L)
{
    luaL_checkany(L, 2);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, guardedMessageHandler, 1);
    lua_replace(L, 2);
    return callWrapped(L);
}

int disabledSetHook(lua_State* L)
{
    return luaL_error(L, "debug.sethook is not available in the live-coding runtime");
}

int disabledExit(lua_State* L)
{
    return luaL_error(L, "os.exit is not available in the live-coding runtime");
}

// load(chunk, name, mode, env) with the mode always "t"; upvalue 1 is the
// original load. An environment is passed on only when the caller gave one:
// load tells an absent one (the chunk gets the globals) from an explicit nil.
int textOnlyLoad(lua_State* L)
{
    lua_settop(L, std::max(lua_gettop(L), 3));
    lua_pushliteral(L, "t");
    lua_replace(L, 3);
    return callWrapped(L);
}

// loadfile(name, mode, env) and dofile(name) through text-only loading.
int textOnlyLoadfile(lua_State* L)
{
    const char* fileName = luaL_optstring(L, 1, nullptr);
    const int env = !lua_isnone(L, 3) ? 3 : 0;
    if (luaL_loadfilex(L, fileName, "t") != LUA_OK) {
        luaL_pushfail(L);
        lua_insert(L, -2);
        return 2;
    }
    if (env != 0) {
        lua_pushvalue(L, env);
        if (!lua_setupvalue(L, -2, 1))
            lua_pop(L, 1);
    }
    return 1;
}

int textOnlyDofile(lua_State* L)
{
    const char* fileName = luaL_optstring(L, 1, nullptr);
    lua_settop(L, 1);
    if (luaL_loadfilex(L, fileName, "t") != LUA_OK)
        return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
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

void installRuntimeGuards(lua_State* L)
{
    lua_pushglobaltable(L);
    wrapField(L, -1, "setmetatable", guardedSetMetatable);
    wrapField(L, -1, "xpcall", guardedXpcall);
    wrapField(L, -1, "load", textOnlyLoad);
    lua_pushcfunction(L, textOnlyLoadfile);
    lua_setfield(L, -2, "loadfile");
    lua_pushcfunction(L, textOnlyDofile);
    lua_setfield(L, -2, "dofile");
    lua_pop(L, 1);
    if (lua_getglobal(L, "os") == LUA_TTABLE) {
        lua_pushcfunction(L, disabledExit);
        lua_setfield(L, -2, "exit");
    }
    lua_pop(L, 1);
    if (lua_getglobal(L, "debug") == LUA_TTABLE) {
        wrapField(L, -1, "setmetatable", guardedSetMetatable);
        lua_pushcfunction(L, disabledSetHook);
        lua_setfield(L, -2, "sethook");
    }
    lua_pop(L, 1);
}

} // namespace vova

#include "vova/LuaSupport.h"

#include "vova/LuaRuntime.h"

#include <cstdio>
#include <cstring>

namespace vova {
namespace {

// Count of VM instructions between two looks at the interrupt flags: cheap
// enough to be invisible, short enough to stop an endless loop at once.
constexpr int kInterruptCheckInstructions = 1000;

void interruptHook(lua_State* L, lua_Debug*)
{
    LuaRuntime* runtime = attachedRuntime(L);
    if (runtime != nullptr && !runtime->interruptRequested())
        return;
    // From now on look at every instruction, so a script that catches the
    // error with pcall inside a loop cannot carry on.
    lua_sethook(L, interruptHook, LUA_MASKCOUNT, 1);
    luaL_error(L, "%s", kInterruptedMessage);
}

// Message handler: {message, traceback}. Converting a table with
// __tostring runs script code, which is allowed here (an error there makes
// the call fail with Lua's "error in error handling").
int tracebackHandler(lua_State* L)
{
    const char* message = nullptr;
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER)
        message = lua_tostring(L, 1);
    else if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
        message = lua_tostring(L, -1);
    else
        message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    lua_createtable(L, 2, 0);
    lua_pushstring(L, message);
    lua_rawseti(L, -2, 1);
    luaL_traceback(L, L, message, 1);
    lua_rawseti(L, -2, 2);
    return 1;
}

std::string stringAt(lua_State* L, int index)
{
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return text == nullptr ? std::string() : std::string(text, length);
}

} // namespace

void attachRuntime(lua_State* L, LuaRuntime* runtime)
{
    std::memcpy(lua_getextraspace(L), &runtime, sizeof runtime);
}

LuaRuntime* attachedRuntime(lua_State* L)
{
    LuaRuntime* runtime = nullptr;
    std::memcpy(&runtime, lua_getextraspace(L), sizeof runtime);
    return runtime;
}

LuaRuntime& checkRuntime(lua_State* L)
{
    LuaRuntime* runtime = attachedRuntime(L);
    if (runtime == nullptr)
        luaL_error(L, "runtime unavailable");
    return *runtime;
}

void installInterruptHook(lua_State* L)
{
    lua_sethook(L, interruptHook, LUA_MASKCOUNT, kInterruptCheckInstructions);
}

std::string errorValueText(lua_State* L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TSTRING: return stringAt(L, index);
    case LUA_TNUMBER: {
        // Formatted here: lua_tostring would convert the value in place,
        // which allocates outside any protected call.
        char buffer[64];
        if (lua_isinteger(L, index)) {
            std::snprintf(buffer, sizeof buffer, LUA_INTEGER_FMT, static_cast<LUAI_UACINT>(lua_tointeger(L, index)));
        } else {
            std::snprintf(buffer, sizeof buffer, LUA_NUMBER_FMT, static_cast<LUAI_UACNUMBER>(lua_tonumber(L, index)));
            if (std::strpbrk(buffer, ".eEnNiI") == nullptr)
                std::strcat(buffer, ".0"); // Lua writes integral floats as 1.0
        }
        return buffer;
    }
    default: return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
    }
}

bool callProtected(lua_State* L, int nargs, int nresults, LuaFailure& failure)
{
    const int handlerIndex = lua_gettop(L) - nargs;
    lua_pushcfunction(L, tracebackHandler);
    lua_insert(L, handlerIndex);
    const int status = lua_pcall(L, nargs, nresults, handlerIndex);
    if (status == LUA_OK) {
        lua_remove(L, handlerIndex);
        return true;
    }
    if (lua_type(L, -1) == LUA_TTABLE) {
        lua_rawgeti(L, -1, 1);
        failure.message = errorValueText(L, -1);
        lua_rawgeti(L, -2, 2);
        failure.traceback = lua_type(L, -1) == LUA_TSTRING ? stringAt(L, -1) : std::string();
        lua_pop(L, 2);
    } else {
        // Memory errors and errors inside the handler arrive as plain values.
        failure.message = errorValueText(L, -1);
        failure.traceback.clear();
    }
    lua_settop(L, handlerIndex - 1);
    return false;
}

} // namespace vova

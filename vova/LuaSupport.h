#pragma once
// Helpers shared by the runtime's Lua-facing C functions.
//
// Lua is built as C here: its errors unwind with longjmp, which skips C++
// destructors. Code in these C functions therefore keeps only trivially
// destructible objects alive across any Lua call that may raise, and no C++
// exception may cross a Lua frame.
#include <lua.hpp>

#include <string>

namespace vova {

class LuaRuntime;

// The runtime lives in the state's extra space, which Lua code cannot reach
// at all (not through globals, upvalues, nor the debug library's registry
// access), so a script can never make a C function use a forged pointer.
// New coroutines copy it from the main thread when they are created.
void attachRuntime(lua_State* L, LuaRuntime* runtime);
LuaRuntime* attachedRuntime(lua_State* L);
// The attached runtime, or a Lua error "runtime unavailable".
LuaRuntime& checkRuntime(lua_State* L);

// Interrupts running code once the runtime asks for it (stop, reset, close).
void installInterruptHook(lua_State* L);
inline constexpr const char* kInterruptedMessage = "interrupted: runtime stopping";

// Text of an error value without running any script code: strings as they
// are, numbers as Lua writes them, anything else "(error object is a T value)".
std::string errorValueText(lua_State* L, int index);

struct LuaFailure {
    std::string message;
    std::string traceback;
};

// Calls the function under its nargs arguments at the top of the stack in
// protected mode, with a message handler that records the traceback at the
// moment of the error. On success leaves nresults values and returns true;
// on failure pops everything it was given and fills failure.
bool callProtected(lua_State* L, int nargs, int nresults, LuaFailure& failure);

} // namespace vova

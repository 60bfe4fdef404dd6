#include "vova/LuaRuntime.h"

#include "vova/DefaultRuntimeHostApi.h"
#include "vova/EmbeddedLua.h"
#include "vova/LuaSupport.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <utility>

namespace vova {

// Defined with the functions they register.
void registerClockMetroFunctions(lua_State* L);
void registerLoopFunctions(lua_State* L);
void installRuntimeGuards(lua_State* L);

namespace {

// print: the arguments' string forms joined by tabs, to the console sink.
int luaPrint(lua_State* L)
{
    LuaRuntime& runtime = checkRuntime(L);
    const int count = lua_gettop(L);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (int i = 1; i <= count; ++i) {
        if (i > 1)
            luaL_addchar(&buffer, '\t');
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&buffer);
    }
    luaL_pushresult(&buffer);
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    runtime.emitConsole("stdout", std::string_view(text, length));
    return 0;
}

// The Lua heap, counted against the runtime's budget. A refused allocation
// makes Lua collect garbage and try again, then raise "not enough memory";
// shrinking and freeing never fail. In a runtime given up on nothing grows:
// an allocation is where Lua's own C functions and finalizers (which run
// with hooks off) can still be stopped.
void* countingAllocator(void* userData, void* block, std::size_t oldSize, std::size_t newSize)
{
    auto& account = *static_cast<LuaRuntime::MemoryAccount*>(userData);
    const std::size_t held = block != nullptr ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        account.used -= held;
        return nullptr;
    }
    if (newSize > held
        && (newSize - held > account.budget - std::min(account.used, account.budget)
            || account.refused->load(std::memory_order_relaxed)))
        return nullptr;
    void* grown = std::realloc(block, newSize);
    if (grown == nullptr)
        return nullptr;
    account.used = account.used - held + newSize;
    return grown;
}

// package.preload loader for the four embedded modules.
int loadEmbeddedCoreModule(lua_State* L)
{
    std::size_t nameLength = 0;
    const char* name = luaL_checklstring(L, 1, &nameLength);
    if (nameLength == 0)
        return luaL_error(L, "embedded core module name is empty");
    const std::string_view wanted(name, nameLength);
    for (const EmbeddedLuaModule& module : embeddedCoreModules()) {
        if (module.moduleName != wanted)
            continue;
        // chunkName views are NUL-terminated literals.
        if (luaL_loadbufferx(L, module.source.data(), module.source.size(), module.chunkName.data(), "t") != LUA_OK)
            return lua_error(L);
        lua_call(L, 0, 1);
        return 1;
    }
    return luaL_error(L, "embedded core module not found: %s", name);
}

// Loads an embedded boot script and runs it; on failure raises prefix + the
// Lua message.
void runBootScript(lua_State* L, const char* fileName, const char* chunkName, const char* failurePrefix)
{
    const std::string_view source = embeddedLuaFile(fileName);
    int status = luaL_loadbufferx(L, source.data(), source.size(), chunkName, "t");
    if (status == LUA_OK)
        status = lua_pcall(L, 0, LUA_MULTRET, 0);
    if (status != LUA_OK) {
        const char* message = lua_tostring(L, -1);
        luaL_error(L, "%s%s", failurePrefix, message != nullptr ? message : "(error object is not a string)");
    }
}

// Everything a new state needs, run as one protected call so that a memory
// error while building it becomes an exception instead of a panic.
int setUpState(lua_State* L)
{
    auto* runtime = static_cast<LuaRuntime*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    luaL_openlibs(L);

    // Kept for scripts that look for it; nothing reads the runtime from it.
    lua_pushlightuserdata(L, runtime);
    lua_setglobal(L, "__vova_host");

    installRuntimeGuards(L);
    registerClockMetroFunctions(L);
    registerLoopFunctions(L);
    lua_pushcfunction(L, luaPrint);
    lua_setglobal(L, "print");

    runBootScript(L, "clock_metro", "=[clock/metro]", "failed to load builtin clock/metro lua: ");

    if (lua_getglobal(L, "package") != LUA_TTABLE)
        return luaL_error(L, "lua package table not available");
    if (lua_getfield(L, -1, "preload") != LUA_TTABLE)
        return luaL_error(L, "lua package.preload table not available");
    if (embeddedCoreModules().empty())
        return luaL_error(L, "no embedded core lua modules available");
    for (const EmbeddedLuaModule& module : embeddedCoreModules()) {
        lua_pushcfunction(L, loadEmbeddedCoreModule);
        lua_setfield(L, -2, module.moduleName.data());
    }
    lua_pop(L, 2);

    runBootScript(L, "prelude", "=[prelude]", "failed to load core lua libs: ");
    return 0;
}

// clock.resume(id, value), looked up and called inside the protected call.
int resumeClock(lua_State* L)
{
    if (lua_getglobal(L, "clock") != LUA_TTABLE || lua_getfield(L, -1, "resume") != LUA_TFUNCTION) {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 0);
    lua_pushboolean(L, 1);
    return 1;
}

// metro.event.tick(index, stage), the same way.
int tickMetro(lua_State* L)
{
    if (lua_getglobal(L, "metro") != LUA_TTABLE || lua_getfield(L, -1, "event") != LUA_TTABLE
        || lua_getfield(L, -1, "tick") != LUA_TFUNCTION) {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 0);
    lua_pushboolean(L, 1);
    return 1;
}

// clock.transport[name](); a nil field is no failure.
int runTransport(lua_State* L)
{
    if (lua_getglobal(L, "clock") != LUA_TTABLE || lua_getfield(L, -1, "transport") != LUA_TTABLE) {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushvalue(L, 1);
    const int type = lua_gettable(L, -2);
    if (type == LUA_TNIL) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_call(L, 0, 0);
    lua_pushboolean(L, 1);
    return 1;
}

} // namespace

LuaRuntime::LuaRuntime(std::shared_ptr<RuntimeHostApi> hostApi, SteadyNanosSource clock, std::size_t memoryBudgetBytes)
    : clock_(clock), metro_(clock), hostApi_(hostApi ? std::move(hostApi) : makeDefaultRuntimeHostApi())
{
    memory_.budget = memoryBudgetBytes;
    memory_.refused = &allocationsRefused_;
    createState();
}

LuaRuntime::~LuaRuntime()
{
    closeState();
}

void LuaRuntime::closeState()
{
    if (state_ == nullptr)
        return;
    // Finalizers run inside lua_close: the closing flag makes the hook stop
    // any of them that would loop, and the detached pointer makes the host
    // functions refuse to work for them.
    closing_ = true;
    attachRuntime(state_, nullptr);
    lua_close(state_);
    state_ = nullptr;
    closing_ = false;
}

void LuaRuntime::createState()
{
    closeState();
    memory_.used = 0;
    lua_State* L = lua_newstate(countingAllocator, &memory_);
    if (L == nullptr)
        throw std::runtime_error("failed to create Lua state");
    attachRuntime(L, this);
    installInterruptHook(L);
    lua_pushcfunction(L, setUpState);
    lua_pushlightuserdata(L, this);
    // The boot scripts are ours and end by themselves: an interrupt meant
    // for the scripts that a reset throws away must not fail the reset.
    building_ = true;
    const int status = lua_pcall(L, 1, 0, 0);
    building_ = false;
    if (status != LUA_OK) {
        std::string message = errorValueText(L, -1);
        attachRuntime(L, nullptr);
        closing_ = true;
        lua_close(L);
        closing_ = false;
        throw std::runtime_error(message);
    }
    state_ = L;
}

RunResult LuaRuntime::runChunk(const std::string& code, const std::string& chunkName)
{
    RunResult result;
    lua_State* L = state_;
    if (L == nullptr) {
        result.message = "runtime unavailable: the Lua state could not be rebuilt";
        return result;
    }
    const int top = lua_gettop(L);
    if (luaL_loadbufferx(L, code.data(), code.size(), chunkName.c_str(), "t") != LUA_OK) {
        result.message = errorValueText(L, -1);
        lua_settop(L, top);
        return result;
    }
    LuaFailure failure;
    if (callProtected(L, 0, 0, failure)) {
        result.ok = true;
    } else {
        result.message = std::move(failure.message);
        result.traceback = std::move(failure.traceback);
    }
    lua_settop(L, top);
    return result;
}

void LuaRuntime::reset()
{
    clock_.clear();
    metro_.clear();
    closeState();
    interruptRequested_.store(false);
    createState();
}

std::int64_t LuaRuntime::nextScheduledNanos() const
{
    return std::min(clock_.nextDueNanos(), metro_.nextDueNanos());
}

void LuaRuntime::pumpSchedulers()
{
    clock_.pump([this](std::int32_t id, double value) {
        if (!callClockResume(id, value))
            emitError("clock.resume callback failed");
    });
    metro_.pump([this](std::int32_t index, std::int64_t stage) {
        if (!callMetroTick(index + 1, stage + 1))
            emitError("metro.event.tick callback failed");
    });
}

namespace {
// Calls fn with the arguments pushArgs pushes, under a protected call, and
// reads its one result as a boolean into result. Returns false when the call
// failed (failure says why). The stack is left as it was found.
template <typename PushArgs>
bool callForBoolean(lua_State* L, lua_CFunction fn, int nargs, PushArgs pushArgs, bool& result, LuaFailure& failure)
{
    const int top = lua_gettop(L);
    lua_pushcfunction(L, fn);
    pushArgs();
    result = false;
    const bool called = callProtected(L, nargs, 1, failure);
    if (called)
        result = lua_toboolean(L, -1) != 0;
    lua_settop(L, top);
    return called;
}
} // namespace

bool LuaRuntime::callClockResume(std::int32_t id, double value)
{
    lua_State* L = state_;
    if (L == nullptr)
        return false;
    LuaFailure failure;
    bool resumed = false;
    const bool called = callForBoolean(
        L, resumeClock, 2,
        [&] {
            lua_pushinteger(L, id);
            lua_pushnumber(L, value);
        },
        resumed, failure);
    if (!called)
        emitError(failure.message);
    return resumed;
}

bool LuaRuntime::callMetroTick(std::int32_t index, std::int64_t stage)
{
    lua_State* L = state_;
    if (L == nullptr)
        return false;
    LuaFailure failure;
    bool ticked = false;
    const bool called = callForBoolean(
        L, tickMetro, 2,
        [&] {
            lua_pushinteger(L, index);
            lua_pushinteger(L, stage);
        },
        ticked, failure);
    if (!called)
        emitError(failure.message);
    return ticked;
}

bool LuaRuntime::callClockTransport(lua_State* L, const char* name)
{
    const int top = lua_gettop(L);
    lua_pushcfunction(L, runTransport);
    lua_pushstring(L, name);
    LuaFailure failure;
    bool called = false;
    if (callProtected(L, 1, 1, failure))
        called = lua_toboolean(L, -1) != 0;
    else
        emitError(failure.message);
    lua_settop(L, top);
    return called;
}

void LuaRuntime::setConsoleSink(ConsoleSink sink)
{
    consoleSink_ = std::move(sink);
}

void LuaRuntime::setErrorSink(ErrorSink sink)
{
    errorSink_ = std::move(sink);
}

// Called from inside Lua frames: no exception may leave (the copies may
// fail to allocate, a sink may throw), or it would cross Lua's C code.
void LuaRuntime::emitConsole(std::string_view stream, std::string_view text) noexcept
{
    if (!consoleSink_)
        return;
    try {
        consoleSink_(std::string(stream), std::string(text));
    } catch (...) {
        // The line is lost, not the interpreter.
    }
}

void LuaRuntime::emitError(std::string_view text) noexcept
{
    if (!errorSink_)
        return;
    try {
        errorSink_(std::string(text));
    } catch (...) {
    }
}

void LuaRuntime::requestStop()
{
    stopRequested_.store(true);
}

void LuaRuntime::requestInterrupt()
{
    interruptRequested_.store(true);
}

void LuaRuntime::refuseAllocations()
{
    allocationsRefused_.store(true);
}

bool LuaRuntime::stopRequested() const
{
    return stopRequested_.load();
}

bool LuaRuntime::interruptRequested() const
{
    return closing_ || stopRequested_.load() || (interruptRequested_.load() && !building_);
}

int LuaRuntime::luaStackTop() const
{
    return state_ == nullptr ? -1 : lua_gettop(state_);
}

} // namespace vova

#pragma once
// The interpreter side of the live-coding runtime: one Lua state with the
// host tables `vova` and `o`, the clock and metro boot script, the embedded
// modules (lattice, musicutil, sequins, util) and the prelude; the clock and
// metro schedulers; the host API object; the console and error sinks.
//
// Threads: the constructing thread builds it, then one worker thread alone
// calls runChunk, reset, pumpSchedulers and complete. requestStop and
// requestInterrupt may be called from any thread: they make running Lua code
// raise "interrupted: runtime stopping" within a few thousand instructions,
// so an endless script can never keep the worker (or shutdown) waiting.
// Sinks are called on the worker from inside Lua calls and must not throw.
#include "vova/ClockScheduler.h"
#include "vova/Completion.h"
#include "vova/MetroScheduler.h"
#include "vova/RuntimeHostApi.h"
#include "vova/SteadyClock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace vova {

struct RunResult {
    bool ok = false;
    std::string message;   // Lua error message; empty on success
    std::string traceback; // empty unless a runtime error occurred
};

using ConsoleSink = std::function<void(const std::string& stream, const std::string& text)>;
using ErrorSink = std::function<void(const std::string& text)>;

class LuaRuntime {
public:
    // Heap a Lua state may hold; past it allocations fail and the running
    // chunk ends with "not enough memory", the application goes on.
    static constexpr std::size_t kDefaultMemoryBudgetBytes = std::size_t{512} << 20;

    // A null host API makes the runtime use the in-memory one. A null clock
    // uses the process's steady clock. The host API is shared so that a
    // fresh runtime can take over the loops of one that was given up on.
    // Throws std::runtime_error when the Lua state cannot be built.
    explicit LuaRuntime(std::shared_ptr<RuntimeHostApi> hostApi = nullptr, SteadyNanosSource clock = {},
                        std::size_t memoryBudgetBytes = kDefaultMemoryBudgetBytes);
    ~LuaRuntime();
    LuaRuntime(const LuaRuntime&) = delete;
    LuaRuntime& operator=(const LuaRuntime&) = delete;

    // Runs code as one chunk named chunkName (passed to Lua unchanged). Used
    // for both "run_segment" and "run_file". Never throws.
    RunResult runChunk(const std::string& code, const std::string& chunkName);

    // Drops pending clock wake-ups and metro timers and rebuilds the Lua
    // state; tempo, host API object and sinks survive. Clears an earlier
    // requestInterrupt. Throws std::runtime_error when the new state cannot
    // be built (later calls then fail cleanly until a reset succeeds).
    void reset();

    // Fires due clock wake-ups, then due metro ticks. Errors of callbacks go
    // to the error sink. Never throws.
    void pumpSchedulers();
    // Steady-clock nanoseconds (processSteadyNanos with the default clock)
    // at which pumpSchedulers next has work; INT64_MAX when nothing waits.
    std::int64_t nextScheduledNanos() const;

    // Completion items for the identifier in front of the cursor, sorted by
    // label. Never throws; a script error while reading globals gives none.
    std::vector<CompletionItem> complete(const CompletionRequest& request);

    // An empty callable switches that output off.
    void setConsoleSink(ConsoleSink sink);
    void setErrorSink(ErrorSink sink);

    // Any thread. Permanent: every later Lua call is interrupted too. Call
    // it before joining the worker thread.
    void requestStop();
    // Any thread. Interrupts running Lua code until the next reset(); for a
    // "reset_vm" that waits behind an endless chunk.
    void requestInterrupt();
    bool stopRequested() const;
    // Any thread, for a runtime given up on. Permanent: the state cannot
    // grow any more, so a C call or a finalizer that no interrupt reaches
    // fails at its next allocation.
    void refuseAllocations();

    // The pieces the script functions reach; also what tests inspect.
    ClockScheduler& clockScheduler() { return clock_; }
    MetroScheduler& metroScheduler() { return metro_; }
    RuntimeHostApi& hostApi() { return *hostApi_; }
    const std::shared_ptr<RuntimeHostApi>& sharedHostApi() const { return hostApi_; }
    // Bytes the current Lua state holds.
    std::size_t memoryInUse() const { return memory_.used; }
    // Height of the Lua stack; -1 when there is no usable state.
    int luaStackTop() const;

    // Names used by the completion half that reads the interpreter.
    std::vector<CompletionItem> collectGlobalCompletions(const std::string& prefix, int limit);
    std::vector<CompletionItem> collectMemberCompletions(const std::string& base, const std::string& prefix, int limit);

    // Called by the Lua-facing functions; not for other callers.
    void emitConsole(std::string_view stream, std::string_view text) noexcept;
    void emitError(std::string_view text) noexcept;
    bool interruptRequested() const;
    // Runs clock.transport[name] on the calling Lua thread L, protected.
    bool callClockTransport(lua_State* L, const char* name);

    // What the Lua state may allocate; the allocator's user data.
    struct MemoryAccount {
        std::size_t used = 0;
        std::size_t budget = 0;
        const std::atomic<bool>* refused = nullptr;
    };

private:
    void createState();
    void closeState();
    bool callClockResume(std::int32_t id, double value);
    bool callMetroTick(std::int32_t index, std::int64_t stage);

    lua_State* state_ = nullptr;
    ClockScheduler clock_;
    MetroScheduler metro_;
    std::shared_ptr<RuntimeHostApi> hostApi_;
    MemoryAccount memory_;
    ConsoleSink consoleSink_;
    ErrorSink errorSink_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> interruptRequested_{false};
    std::atomic<bool> allocationsRefused_{false};
    bool closing_ = false;  // worker only: set while lua_close runs finalizers
    bool building_ = false; // worker only: set while a new state runs its boot scripts
};

} // namespace vova

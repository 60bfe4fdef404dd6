#pragma once
// Handles one inbound frame of the runtime protocol: parses it, runs it
// against the Lua runtime and hands every reply, already encoded, to the
// reply callback in order. Worker thread only (it drives the interpreter).
#include "vova/LuaRuntime.h"

#include <functional>
#include <string>

namespace vova {

class RuntimeDispatcher {
public:
    // What a reply is to its request: its outcome (the run's or reset's
    // result or error), the reply that closes it (the "idle" status, or the
    // one error a request that could not be handled gets), or another.
    // Whoever answers for an interpreter it gave up on needs to know which
    // of them its requester already has.
    enum class ReplyRole { other, outcome, closing };
    using ReplySink = std::function<void(const std::string& encodedJson, ReplyRole role)>;

    explicit RuntimeDispatcher(LuaRuntime& runtime) : runtime_(runtime) {}

    // Never throws: every failure becomes an error reply.
    void dispatch(const std::string& payload, const ReplySink& reply);

    // Told the requestId of every run and reset before it starts, so that
    // whoever gives up on a stuck interpreter can still answer its requester.
    void setRequestStartedListener(std::function<void(const std::string& requestId)> listener)
    {
        requestStarted_ = std::move(listener);
    }

private:
    LuaRuntime& runtime_;
    std::function<void(const std::string&)> requestStarted_;
};

} // namespace vova

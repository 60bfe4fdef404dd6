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
    using ReplySink = std::function<void(const std::string& encodedJson)>;

    explicit RuntimeDispatcher(LuaRuntime& runtime) : runtime_(runtime) {}

    // Never throws: every failure becomes an error reply.
    void dispatch(const std::string& payload, const ReplySink& reply);

private:
    LuaRuntime& runtime_;
};

} // namespace vova

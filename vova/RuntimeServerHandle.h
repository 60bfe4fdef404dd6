#pragma once
// The runtime host's owning handle on one runtime server; it keeps the
// networking library out of the host's headers. Owner thread only.
#include "vova/RuntimeHostApi.h"
#include "vova/RuntimeStartError.h"

#include <memory>
#include <string>

namespace vova {

class RuntimeServer;

class RuntimeServerHandle {
public:
    // Builds a new server with a new Lua runtime that owns hostApi (null:
    // the in-memory host API). Throws std::runtime_error when the
    // interpreter cannot be built.
    explicit RuntimeServerHandle(std::unique_ptr<RuntimeHostApi> hostApi);
    ~RuntimeServerHandle(); // stops the server; lets no exception out
    RuntimeServerHandle(const RuntimeServerHandle&) = delete;
    RuntimeServerHandle& operator=(const RuntimeServerHandle&) = delete;

    void start(const std::string& host, int port); // RuntimeStartError, std::runtime_error
    void stop();
    int boundPort() const;

private:
    std::unique_ptr<RuntimeServer> server_;
};

} // namespace vova

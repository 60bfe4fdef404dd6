#pragma once
// A runtime server with the in-memory host API, listening on a free port of
// 127.0.0.1 for the length of one test.
#include "vova/RuntimeServer.h"

#include <memory>

namespace yemt::test {

class RunningServer {
public:
    explicit RunningServer(vova::RuntimeServerLimits limits = {})
        : server_(std::make_unique<vova::RuntimeServer>(nullptr, limits))
    {
        server_->start("127.0.0.1", 0);
    }
    ~RunningServer() { server_->stop(); }

    int port() const { return server_->boundPort(); }
    vova::RuntimeServer& server() { return *server_; }

private:
    std::unique_ptr<vova::RuntimeServer> server_;
};

} // namespace yemt::test

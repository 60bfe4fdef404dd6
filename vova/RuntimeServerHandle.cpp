/*
 * Forwards calls to one owned RuntimeServer, whose complete type the unique_ptr needs here to
 * destroy it.
 */
#include "vova/RuntimeServerHandle.h"

#include "vova/RuntimeServer.h"

namespace vova {

RuntimeServerHandle::RuntimeServerHandle(std::unique_ptr<RuntimeHostApi> hostApi)
    : server_(std::make_unique<RuntimeServer>(std::move(hostApi)))
{}

RuntimeServerHandle::~RuntimeServerHandle()
{
    // An exception leaving a destructor would terminate the program, so whatever stop() throws
    // ends here.
    try {
        if (server_)
            server_->stop();
    } catch (...) {
    }
}

void RuntimeServerHandle::start(const std::string& host, int port)
{
    server_->start(host, port);
}

void RuntimeServerHandle::stop()
{
    if (server_)
        server_->stop();
}

int RuntimeServerHandle::boundPort() const
{
    // Without a server the answer is 0, the same value boundPort_ starts with.
    return server_ ? server_->boundPort() : 0;
}

} // namespace vova

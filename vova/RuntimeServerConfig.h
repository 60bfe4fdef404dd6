#pragma once
// The websocketpp configuration of the runtime server: the asio transport
// without TLS, plus an outbox carried by every connection. The outbox lets
// the worker hand replies to the I/O thread in batches and know how much a
// connection still has to send, so a slow browser cannot make the server
// buffer console output without bound.
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/server.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace vova {

// Guarded by its own mutex. The worker appends; the I/O thread drains into
// the socket and records what the connection still buffers.
struct ConnectionOutbox {
    std::mutex outboxMutex;
    std::deque<std::string> pendingTexts;
    std::size_t pendingBytes = 0;
    std::size_t socketBacklogBytes = 0; // websocketpp's queued bytes, read on the I/O thread
    bool flushPosted = false;
    bool droppingConsole = false;
    bool recheckScheduled = false;
    bool closingForBacklog = false;
    std::uint64_t droppedConsoleLines = 0;
};

struct RuntimeServerConfig : websocketpp::config::asio {
    typedef RuntimeServerConfig type;
    typedef ConnectionOutbox connection_base;
};

using RuntimeEndpoint = websocketpp::server<RuntimeServerConfig>;

} // namespace vova

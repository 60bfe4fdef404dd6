#include "vova/RuntimeServer.h"

#include "vova/OriginPolicy.h"
#include "vova/RuntimeProtocol.h"
#include "vova/RuntimeStartError.h"

#include <algorithm>
#include <stdexcept>

namespace vova {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

bool sameConnection(const websocketpp::connection_hdl& a, const websocketpp::connection_hdl& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

void raiseTo(std::atomic<std::size_t>& peak, std::size_t value) {
    std::size_t seen = peak.load();
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
}

} // namespace

RuntimeServer::RuntimeServer(std::unique_ptr<RuntimeHostApi> hostApi, RuntimeServerLimits limits)
    : limits_(limits),
      lua_(std::make_unique<LuaRuntime>(std::move(hostApi))) {
    dispatcher_ = std::make_unique<RuntimeDispatcher>(*lua_);
}

RuntimeServer::~RuntimeServer() {
    try {
        stop();
    } catch (...) {
    }
    // Sinks first: nothing may call back into a half-destroyed server.
    lua_.reset();
}

void RuntimeServer::start(const std::string& host, int port) {
    if (running_.load())
        return;
    if (everStarted_.load())
        throw std::logic_error("a stopped runtime server cannot be started again");
    if (host != "127.0.0.1" && host != "localhost")
        throw std::runtime_error("runtime must bind on loopback only");
    running_.store(true);
    everStarted_.store(true);

    lua_->setConsoleSink([this](const std::string& stream, const std::string& text) { broadcastConsole(stream, text); });
    lua_->setErrorSink([this](const std::string& text) { broadcastError(text); });

    endpoint_.clear_access_channels(websocketpp::log::alevel::all);
    endpoint_.clear_error_channels(websocketpp::log::elevel::all);

    websocketpp::lib::error_code ec;
    endpoint_.init_asio(ec);
    if (ec) {
        running_.store(false);
        throw RuntimeStartError(ec, "listen");
    }
    endpoint_.set_reuse_addr(true);
    endpoint_.set_max_message_size(limits_.maxMessageBytes);
    endpoint_.set_max_http_body_size(limits_.maxHttpBodyBytes);

    using websocketpp::lib::placeholders::_1;
    using websocketpp::lib::placeholders::_2;
    endpoint_.set_validate_handler([this](ConnectionHandle c) { return validateHandshake(c); });
    endpoint_.set_open_handler([this](ConnectionHandle c) { onOpen(c); });
    endpoint_.set_close_handler([this](ConnectionHandle c) { onClose(c); });
    endpoint_.set_message_handler(
        [this](ConnectionHandle c, RuntimeEndpoint::message_ptr m) { onMessage(c, m); });
    endpoint_.set_http_handler([this](ConnectionHandle c) { handleHttp(c); });
    // Replies are small frames written one after another (running, result,
    // idle): without this, Nagle's algorithm holds each behind the peer's
    // delayed acknowledgement for tens of milliseconds.
    endpoint_.set_tcp_post_init_handler([this](ConnectionHandle handle) {
        websocketpp::lib::error_code ec;
        if (auto connection = endpoint_.get_con_from_hdl(handle, ec)) {
            asio::error_code ignored;
            connection->get_socket().set_option(asio::ip::tcp::no_delay(true), ignored);
        }
    });

    // Always the IPv4 loopback address, whichever accepted name was given.
    const asio::ip::tcp::endpoint address(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    endpoint_.listen(address, ec);
    if (ec) {
        running_.store(false);
        throw RuntimeStartError(ec, "listen");
    }
    asio::error_code localError;
    boundPort_.store(endpoint_.get_local_endpoint(localError).port());

    endpoint_.start_accept(ec);
    if (ec) {
        running_.store(false);
        websocketpp::lib::error_code ignored;
        endpoint_.stop_listening(ignored);
        endpoint_.get_io_service().stop();
        throw RuntimeStartError(ec, "start_accept");
    }

    // A thread that cannot be created throws std::system_error; running
    // stays set, so stop() (or the destructor) joins whatever did start.
    ioThread_ = std::thread([this] { runIo(); });
    workerThread_ = std::thread([this] { workerLoop(); });
}

void RuntimeServer::stop() {
    if (!running_.exchange(false))
        return;
    queueCondition_.notify_all();
    // An endless chunk (or a callback) must not keep the join waiting.
    lua_->requestStop();

    if (ioThread_.joinable()) {
        // The acceptor and the connections belong to the I/O thread: close
        // them there, then give the closing handshakes a bounded time.
        asio::post(endpoint_.get_io_service(), [this] { closeAllConnections(); });
        // Wait for the posted closing to have run (a connection may still
        // be opening until then), then for the close handshakes.
        std::unique_lock<std::mutex> lock(connectionMutex_);
        connectionsClosed_.wait_for(lock, limits_.closeGrace,
                                    [this] { return closingStarted_ && connections_.empty(); });
    }
    endpoint_.get_io_service().stop();
    if (ioThread_.joinable())
        ioThread_.join();
    if (workerThread_.joinable())
        workerThread_.join();
    std::lock_guard<std::mutex> lock(connectionMutex_);
    connections_.clear();
}

void RuntimeServer::closeAllConnections() {
    websocketpp::lib::error_code ignored;
    endpoint_.stop_listening(ignored);
    {
        std::lock_guard<std::mutex> lock(connectionMutex_);
        closingStarted_ = true;
    }
    connectionsClosed_.notify_all();
    // Closing may call the close handler synchronously, which takes the
    // connection mutex: close from a copy, never under the lock.
    for (const ConnectionHandle& handle : connectionSnapshot()) {
        websocketpp::lib::error_code ec;
        auto connection = endpoint_.get_con_from_hdl(handle, ec);
        if (!ec && connection)
            connection->close(websocketpp::close::status::going_away, "shutdown", ec);
    }
}

RuntimeServerStats RuntimeServer::stats() const {
    RuntimeServerStats result;
    result.peakQueuedFrames = peakQueuedFrames_.load();
    result.peakQueuedBytes = peakQueuedBytes_.load();
    result.busyRejections = busyRejections_.load();
    result.droppedConsoleLines = droppedConsoleLines_.load();
    result.connectionsClosedForBacklog = connectionsClosedForBacklog_.load();
    std::lock_guard<std::mutex> lock(connectionMutex_);
    result.openConnections = connections_.size();
    return result;
}

// ----------------------------------------------- I/O thread: network callbacks

void RuntimeServer::runIo() {
    for (;;) {
        try {
            endpoint_.run();
            return;
        } catch (...) {
            // A handler failed (out of memory, most likely): keep serving
            // unless the server is being stopped.
            if (endpoint_.get_io_service().stopped())
                return;
        }
    }
}

bool RuntimeServer::validateHandshake(ConnectionHandle handle) {
    websocketpp::lib::error_code ec;
    auto connection = endpoint_.get_con_from_hdl(handle, ec);
    if (ec || !connection)
        return false;
    if (isAllowedOrigin(connection->get_request_header("Origin"), boundPort_.load()))
        return true;
    connection->set_status(websocketpp::http::status_code::forbidden);
    return false;
}

void RuntimeServer::onOpen(ConnectionHandle handle) {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    connections_.push_back(handle);
}

void RuntimeServer::onClose(ConnectionHandle handle) {
    {
        std::lock_guard<std::mutex> lock(connectionMutex_);
        connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                          [&](const ConnectionHandle& h) { return sameConnection(h, handle); }),
                           connections_.end());
    }
    connectionsClosed_.notify_all();
}

void RuntimeServer::onMessage(ConnectionHandle handle, RuntimeEndpoint::message_ptr message) {
    // Text and binary frames are handled alike.
    std::string payload = message->get_payload();
    const std::size_t size = payload.size();
    bool accepted = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (inboundQueue_.size() < limits_.maxQueuedFrames && queuedBytes_ + size <= limits_.maxQueuedBytes) {
            inboundQueue_.push_back(InboundMessage{handle, std::move(payload)});
            queuedBytes_ += size;
            raiseTo(peakQueuedFrames_, inboundQueue_.size());
            raiseTo(peakQueuedBytes_, queuedBytes_);
            accepted = true;
        }
    }
    if (!accepted) {
        rejectBusy(handle, message->get_payload());
        return;
    }
    queueCondition_.notify_one();
    maybeInterruptForReset(message->get_payload());
}

void RuntimeServer::rejectBusy(const ConnectionHandle& handle, const std::string& payload) {
    busyRejections_.fetch_add(1);
    const auto parsed = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
    const std::string requestId = protocol::requestIdIfReadable(parsed);
    enqueueText(handle, protocol::encodeLenient(protocol::makeErrorReply("runtime busy", requestId)), false);
}

void RuntimeServer::maybeInterruptForReset(const std::string& payload) {
    // Cheap test first: only small frames that mention the type are parsed.
    constexpr std::size_t kLargestResetFrame = 4096;
    if (payload.size() > kLargestResetFrame || payload.find("reset_vm") == std::string::npos)
        return;
    const std::int64_t busySince = workerBusySinceNs_.load();
    if (busySince == 0)
        return;
    const auto busyFor = std::chrono::nanoseconds(steadyNowNs() - busySince);
    if (busyFor < limits_.interruptAfter)
        return;
    // Only a request that will reach the reset may interrupt: the interrupt
    // lasts until the next reset, so a malformed one would leave every later
    // chunk interrupted.
    const auto parsed = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object() && parsed.value("type", nlohmann::json()) == "reset_vm"
        && parsed.contains("requestId") && parsed["requestId"].is_string())
        lua_->requestInterrupt();
}

// ------------------------------------------------------------- worker thread

void RuntimeServer::dispatchMessage(const InboundMessage& message) {
    dispatcher_->dispatch(message.payload,
                          [this, &message](const std::string& encoded) { enqueueText(message.sender, encoded, false); });
}

void RuntimeServer::workerLoop() {
    while (running_.load()) {
        try {
            bool haveFrame = false;
            InboundMessage next;
            {
                std::unique_lock<std::mutex> lock(queueMutex_);
                if (inboundQueue_.empty())
                    queueCondition_.wait_for(lock, std::chrono::milliseconds(2));
                if (!inboundQueue_.empty()) {
                    next = std::move(inboundQueue_.front());
                    inboundQueue_.pop_front();
                    queuedBytes_ -= next.payload.size();
                    haveFrame = true;
                }
            }
            workerBusySinceNs_.store(steadyNowNs());
            if (haveFrame)
                dispatchMessage(next);
            lua_->pumpSchedulers();
            workerBusySinceNs_.store(0);
            std::this_thread::sleep_until(Clock::now() + std::chrono::milliseconds(1));
        } catch (...) {
            // Nothing may end the worker; the next turn starts afresh.
            workerBusySinceNs_.store(0);
        }
    }
}

} // namespace vova

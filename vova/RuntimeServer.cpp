#include "vova/RuntimeServer.h"
#include "vova/RuntimeServerConfig.h"

#include "vova/OriginPolicy.h"
#include "vova/RuntimeProtocol.h"
#include "vova/RuntimeStartError.h"

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>
#include <type_traits>

namespace vova {

static_assert(std::is_same_v<RuntimeServer::ConnectionHandle, websocketpp::connection_hdl>,
              "the header names websocketpp's connection handle without including websocketpp");

namespace {

using Clock = std::chrono::steady_clock;

bool sameConnection(const websocketpp::connection_hdl& a, const websocketpp::connection_hdl& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

// Steady-clock time of a scheduler's nanosecond reading.
Clock::time_point steadyTimeOfNanos(std::int64_t nanos)
{
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(nanos)));
}

void raiseTo(std::atomic<std::size_t>& peak, std::size_t value)
{
    std::size_t seen = peak.load();
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
}

} // namespace

// Frames waiting for the worker, with what each connection holds of them.
// Shared with the worker threads, so a worker left behind never reaches
// into a server that is gone.
struct RuntimeServer::InboundQueue {
    struct Share {
        std::size_t frames = 0;
        std::size_t bytes = 0;
        std::size_t resetsBeyondBounds = 0;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<InboundMessage> frames;
    std::size_t bytes = 0;
    std::map<ConnectionHandle, Share, std::owner_less<ConnectionHandle>> shares;
    // Connections closed for their backlog, until their close handler runs.
    std::set<ConnectionHandle, std::owner_less<ConnectionHandle>> refused;
    std::uint64_t lastSequence = 0;
    bool stopping = false;

    // Under mutex: a frame of sender's left the queue.
    void release(const ConnectionHandle& sender, std::size_t size, bool resetBeyondBounds)
    {
        const auto it = shares.find(sender);
        if (it == shares.end())
            return;
        it->second.bytes -= std::min(it->second.bytes, size);
        if (resetBeyondBounds && it->second.resetsBeyondBounds > 0)
            --it->second.resetsBeyondBounds;
        if (--it->second.frames == 0)
            shares.erase(it);
    }
    void wakeAll()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
    }
};

// One interpreter and the thread that runs it.
struct RuntimeServer::Worker {
    std::unique_ptr<LuaRuntime> lua;
    std::unique_ptr<RuntimeDispatcher> dispatcher;
    std::thread thread;
    // Shared with the thread itself, which may outlive the worker.
    std::shared_ptr<ParkableThread> parkable = std::make_shared<ParkableThread>();

    // Held while the worker calls into the server; the server is null once
    // the worker was abandoned, and then nothing reaches it.
    std::mutex linkMutex;
    RuntimeServer* server = nullptr;
    template <typename Call>
    void withServer(const Call& call)
    {
        std::lock_guard<std::mutex> lock(linkMutex);
        if (server != nullptr)
            call(*server);
    }

    bool abandoned = false; // under the queue's mutex
    std::atomic<std::uint64_t> takenSequence{0};

    // The request being served, for answering it if the worker is abandoned.
    // The request the interpreter works on, and how far its requester has
    // been answered: whoever gives up on the interpreter answers the rest,
    // and from then on the interpreter's own replies are dropped. A reply
    // and the record of it are made under one hold of the mutex, so the
    // requester gets each reply once.
    std::mutex requestMutex;
    ConnectionHandle currentRequester;
    std::string currentRequestId; // empty once the request is closed
    bool outcomeSent = false;
    bool answeredByServer = false;

    std::mutex doneMutex;
    std::condition_variable done;
    bool finished = false;
};

RuntimeServer::RuntimeServer(std::unique_ptr<RuntimeHostApi> hostApi, RuntimeServerLimits limits)
    : limits_(limits), endpoint_(std::make_unique<RuntimeEndpoint>()), queue_(std::make_shared<InboundQueue>())
{
    // The first interpreter is built here, so that a runtime that cannot be
    // built fails the construction; its thread starts with start().
    worker_ = makeWorker(std::shared_ptr<RuntimeHostApi>(std::move(hostApi)));
}

RuntimeServer::~RuntimeServer()
{
    try {
        stop();
    } catch (...) {
    }
    // A server that never started still owns its first interpreter.
    std::lock_guard<std::mutex> lock(workerMutex_);
    worker_.reset();
}

void RuntimeServer::start(const std::string& host, int port)
{
    if (running_.load())
        return;
    if (everStarted_.load())
        throw std::logic_error("a stopped runtime server cannot be started again");
    if (host != "127.0.0.1" && host != "localhost")
        throw std::runtime_error("runtime must bind on loopback only");
    running_.store(true);
    everStarted_.store(true);

    endpoint_->clear_access_channels(websocketpp::log::alevel::all);
    endpoint_->clear_error_channels(websocketpp::log::elevel::all);

    websocketpp::lib::error_code ec;
    endpoint_->init_asio(ec);
    if (ec) {
        running_.store(false);
        throw RuntimeStartError(ec, "listen");
    }
    endpoint_->set_reuse_addr(true);
    endpoint_->set_max_message_size(limits_.maxMessageBytes);
    endpoint_->set_max_http_body_size(limits_.maxHttpBodyBytes);

    using websocketpp::lib::placeholders::_1;
    using websocketpp::lib::placeholders::_2;
    endpoint_->set_validate_handler([this](ConnectionHandle c) { return validateHandshake(c); });
    endpoint_->set_open_handler([this](ConnectionHandle c) { onOpen(c); });
    endpoint_->set_close_handler([this](ConnectionHandle c) { onClose(c); });
    endpoint_->set_message_handler(
        [this](ConnectionHandle c, RuntimeEndpoint::message_ptr m) { onMessage(c, m->get_payload()); });
    endpoint_->set_http_handler([this](ConnectionHandle c) { handleHttp(c); });
    // Replies are small frames written one after another (running, result,
    // idle): without this, Nagle's algorithm holds each behind the peer's
    // delayed acknowledgement for tens of milliseconds.
    endpoint_->set_tcp_post_init_handler([this](ConnectionHandle handle) {
        websocketpp::lib::error_code ec;
        if (auto connection = endpoint_->get_con_from_hdl(handle, ec)) {
            asio::error_code ignored;
            connection->get_socket().set_option(asio::ip::tcp::no_delay(true), ignored);
        }
    });

    // Always the IPv4 loopback address, whichever accepted name was given.
    const asio::ip::tcp::endpoint address(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    endpoint_->listen(address, ec);
    if (ec) {
        running_.store(false);
        throw RuntimeStartError(ec, "listen");
    }
    asio::error_code localError;
    boundPort_.store(endpoint_->get_local_endpoint(localError).port());

    endpoint_->start_accept(ec);
    if (ec) {
        running_.store(false);
        websocketpp::lib::error_code ignored;
        endpoint_->stop_listening(ignored);
        endpoint_->get_io_service().stop();
        throw RuntimeStartError(ec, "start_accept");
    }

    // A thread that cannot be created throws std::system_error; running
    // stays set, so stop() (or the destructor) ends whatever did start.
    ioThread_ = std::thread([this] { runIo(); });
    std::lock_guard<std::mutex> lock(workerMutex_);
    launchWorker(worker_);
}

void RuntimeServer::stop()
{
    const auto stopStarted = Clock::now();
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard<std::mutex> lock(workerMutex_);
        if (!running_.exchange(false))
            return;
        worker = worker_;
    }
    queue_->wakeAll();
    // An endless chunk (or a callback) must not keep the worker busy.
    if (worker)
        worker->lua->requestStop();

    if (ioThread_.joinable()) {
        // The acceptor and the connections belong to the I/O thread: close
        // them there, then give the closing handshakes a bounded time.
        asio::post(endpoint_->get_io_service(), [this] { closeAllConnections(); });
        // Wait for the posted closing to have run, then for the handshakes.
        std::unique_lock<std::mutex> lock(connectionMutex_);
        connectionsClosed_.wait_for(lock, limits_.closeGrace,
                                    [this] { return closingStarted_ && connections_.empty(); });
    }
    endpoint_->get_io_service().stop();
    if (ioThread_.joinable())
        ioThread_.join();

    // The I/O thread is gone, so no worker replaces this one any more.
    std::lock_guard<std::mutex> lock(workerMutex_);
    if (worker_ && worker_->thread.joinable()) {
        Worker& current = *worker_;
        current.lua->requestStop();
        std::unique_lock<std::mutex> doneLock(current.doneMutex);
        const bool ended =
            current.done.wait_until(doneLock, stopStarted + limits_.workerJoinLimit, [&] { return current.finished; });
        doneLock.unlock();
        if (ended)
            current.thread.join();
        else
            abandonWorkerLocked(current);
        worker_.reset();
    }
    std::lock_guard<std::mutex> connectionsLock(connectionMutex_);
    connections_.clear();
}

void RuntimeServer::closeAllConnections()
{
    websocketpp::lib::error_code ignored;
    endpoint_->stop_listening(ignored);
    {
        std::lock_guard<std::mutex> lock(connectionMutex_);
        closingStarted_ = true;
    }
    connectionsClosed_.notify_all();
    // Closing may call the close handler synchronously, which takes the
    // connection mutex: close from a copy, never under the lock. A
    // connection whose handshake completes after this is closed by onOpen.
    for (const ConnectionHandle& handle : connectionSnapshot())
        closeForShutdown(handle);
}

void RuntimeServer::closeForShutdown(const ConnectionHandle& handle)
{
    websocketpp::lib::error_code ec;
    auto connection = endpoint_->get_con_from_hdl(handle, ec);
    if (!ec && connection)
        connection->close(websocketpp::close::status::going_away, "shutdown", ec);
}

RuntimeServerStats RuntimeServer::stats() const
{
    RuntimeServerStats result;
    result.peakQueuedFrames = peakQueuedFrames_.load();
    result.peakQueuedBytes = peakQueuedBytes_.load();
    result.busyRejections = busyRejections_.load();
    result.droppedConsoleLines = droppedConsoleLines_.load();
    result.connectionsClosedForBacklog = connectionsClosedForBacklog_.load();
    result.abandonedWorkers = abandonedWorkers_.load();
    std::lock_guard<std::mutex> lock(connectionMutex_);
    result.openConnections = connections_.size();
    return result;
}

// ----------------------------------------------- I/O thread: network callbacks

void RuntimeServer::runIo()
{
    for (;;) {
        try {
            endpoint_->run();
            return;
        } catch (...) {
            // A handler failed (out of memory, most likely): keep serving
            // unless the server is being stopped.
            if (endpoint_->get_io_service().stopped())
                return;
        }
    }
}

bool RuntimeServer::validateHandshake(ConnectionHandle handle)
{
    websocketpp::lib::error_code ec;
    auto connection = endpoint_->get_con_from_hdl(handle, ec);
    if (ec || !connection)
        return false;
    if (isAllowedOrigin(connection->get_request_header("Origin"), boundPort_.load()))
        return true;
    connection->set_status(websocketpp::http::status_code::forbidden);
    return false;
}

void RuntimeServer::onOpen(ConnectionHandle handle)
{
    bool closing = false;
    {
        std::lock_guard<std::mutex> lock(connectionMutex_);
        connections_.push_back(handle);
        closing = closingStarted_;
    }
    openConnectionCount_.fetch_add(1);
    // A handshake that completed after stop began closing: its connection
    // was not in the list then, so it is closed here (stop waits for it).
    if (closing)
        closeForShutdown(handle);
}

void RuntimeServer::onClose(ConnectionHandle handle)
{
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(connectionMutex_);
        const auto end = std::remove_if(connections_.begin(), connections_.end(),
                                        [&](const ConnectionHandle& h) { return sameConnection(h, handle); });
        removed = end != connections_.end();
        connections_.erase(end, connections_.end());
    }
    if (removed)
        openConnectionCount_.fetch_sub(1);
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->refused.erase(handle);
    }
    connectionsClosed_.notify_all();
}

void RuntimeServer::refuseFramesOf(const ConnectionHandle& handle)
{
    std::lock_guard<std::mutex> lock(queue_->mutex);
    // A connection whose close handler ran before it was refused here
    // would stay in the set for ever.
    for (auto it = queue_->refused.begin(); it != queue_->refused.end();)
        it = it->expired() ? queue_->refused.erase(it) : std::next(it);
    queue_->refused.insert(handle);
    // Its requests would only keep every other client waiting, and their
    // replies go nowhere. A reset stays: it has interrupted the interpreter
    // already, and only the reset itself lifts that interrupt.
    std::deque<InboundMessage>& frames = queue_->frames;
    const auto dropped = std::stable_partition(frames.begin(), frames.end(), [&](const InboundMessage& frame) {
        return frame.interrupting || !sameConnection(frame.sender, handle);
    });
    for (auto it = dropped; it != frames.end(); ++it) {
        queue_->bytes -= it->payload.size();
        queue_->release(it->sender, it->payload.size(), it->resetBeyondBounds);
    }
    frames.erase(dropped, frames.end());
}

void RuntimeServer::onMessage(ConnectionHandle handle, const std::string& framePayload)
{
    // Text and binary frames are handled alike.
    std::string payload = framePayload;
    const std::size_t size = payload.size();
    const bool reset = isWellFormedReset(payload);
    std::shared_ptr<Worker> resetTarget;
    if (reset) {
        std::lock_guard<std::mutex> lock(workerMutex_);
        resetTarget = worker_;
    }
    // Each open connection may hold its share of the queue, so one client
    // (or one runaway page) can never lock the others out. A connection
    // with nothing queued may always queue one frame while the whole fits.
    const std::size_t connections = std::max<std::size_t>(1, openConnectionCount_.load());
    const std::size_t frameShare = std::max<std::size_t>(1, limits_.maxQueuedFrames / connections);
    const std::size_t byteShare = limits_.maxQueuedBytes / connections;
    std::uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        // Closed for its backlog: its requests are not run (no reply could
        // reach it anyway).
        if (queue_->refused.count(handle) != 0)
            return;
        InboundQueue::Share& share = queue_->shares[handle];
        const bool fitsWhole =
            queue_->frames.size() < limits_.maxQueuedFrames && queue_->bytes + size <= limits_.maxQueuedBytes;
        const bool fitsShare = share.frames == 0 || (share.frames < frameShare && share.bytes + size <= byteShare);
        // Reset is how a person takes back a runtime that a runaway chunk
        // and a full queue hold, so it is never refused as busy: past the
        // bounds, one at a time per connection (a reset frame is small).
        const bool resetBeyondBounds = reset && !(fitsWhole && fitsShare) && share.resetsBeyondBounds == 0;
        if ((fitsWhole && fitsShare) || resetBeyondBounds) {
            sequence = ++queue_->lastSequence;
            ++share.frames;
            share.bytes += size;
            if (resetBeyondBounds)
                ++share.resetsBeyondBounds;
            queue_->frames.push_back(
                InboundMessage{handle, std::move(payload), sequence, resetBeyondBounds, resetTarget != nullptr});
            queue_->bytes += size;
            // Whatever runs now, or is queued before the reset, is about to
            // be thrown away: stop it at its next instruction. Set before the
            // worker can take the reset, which clears it.
            if (resetTarget)
                resetTarget->lua->requestInterrupt();
            raiseTo(peakQueuedFrames_, queue_->frames.size());
            raiseTo(peakQueuedBytes_, queue_->bytes);
        } else if (share.frames == 0) {
            queue_->shares.erase(handle);
        }
    }
    if (sequence == 0) {
        rejectBusy(handle, framePayload);
        return;
    }
    queue_->wake.notify_one();
    if (resetTarget)
        watchResetTakeUp(resetTarget, sequence);
}

void RuntimeServer::rejectBusy(const ConnectionHandle& handle, const std::string& payload)
{
    busyRejections_.fetch_add(1);
    const auto parsed = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
    const std::string requestId = protocol::requestIdIfReadable(parsed);
    enqueueText(handle, protocol::encodeLenient(protocol::makeErrorReply("runtime busy", requestId)), false);
}

bool RuntimeServer::isWellFormedReset(const std::string& payload)
{
    // Cheap test first: only small frames that mention the type are parsed.
    constexpr std::size_t kLargestResetFrame = 4096;
    if (payload.size() > kLargestResetFrame || payload.find("reset_vm") == std::string::npos)
        return false;
    // Only a request that will reach the reset may interrupt: the interrupt
    // lasts until the next reset, so a malformed one would leave every later
    // chunk interrupted.
    const auto parsed = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
    return parsed.is_object() && parsed.value("type", nlohmann::json()) == "reset_vm" && parsed.contains("requestId")
           && parsed["requestId"].is_string();
}

void RuntimeServer::watchResetTakeUp(const std::shared_ptr<Worker>& worker, std::uint64_t sequence)
{
    // Code that no interrupt reaches is left behind if the reset is not
    // taken up in time. Stuck means no new frame taken for the whole limit:
    // an interpreter working through frames queued before the reset (each
    // ends at once, interrupted) or through an earlier reset is slow, not
    // stuck, and is watched again instead of being abandoned mid-request.
    const std::uint64_t takenWhenArmed = worker->takenSequence.load();
    auto timer = std::make_shared<asio::steady_timer>(endpoint_->get_io_service(), limits_.resetTakeUpLimit);
    timer->async_wait([this, timer, worker, sequence, takenWhenArmed](const asio::error_code& error) {
        if (error)
            return;
        const std::uint64_t taken = worker->takenSequence.load();
        if (taken >= sequence)
            return;
        if (taken != takenWhenArmed)
            watchResetTakeUp(worker, sequence);
        else
            replaceStuckWorker(worker, sequence);
    });
}

void RuntimeServer::replaceStuckWorker(const std::shared_ptr<Worker>& stuck, std::uint64_t sequence)
{
    if (stuck->takenSequence.load() >= sequence)
        return;
    std::string requestId;
    ConnectionHandle requester;
    bool outcomeSent = false;
    std::shared_ptr<Worker> fresh;
    {
        std::lock_guard<std::mutex> lock(workerMutex_);
        if (!running_.load() || worker_ != stuck)
            return;
        {
            std::lock_guard<std::mutex> requestLock(stuck->requestMutex);
            requestId = stuck->currentRequestId;
            requester = stuck->currentRequester;
            outcomeSent = stuck->outcomeSent;
            stuck->answeredByServer = true;
        }
        abandonWorkerLocked(*stuck);
        try {
            fresh = makeWorker(stuck->lua->sharedHostApi());
            launchWorker(fresh);
        } catch (const std::exception& error) {
            fresh.reset();
            broadcastError(std::string("the runtime could not start a fresh interpreter: ") + error.what());
        }
        worker_ = fresh;
    }
    const std::string notice = "the interpreter did not stop within " + std::to_string(limits_.resetTakeUpLimit.count())
                               + " ms (a long call that cannot be interrupted) and was abandoned; "
                               + (fresh ? "a fresh interpreter has started" : "no interpreter is running");
    broadcastText(
        protocol::encodeLenient(protocol::makeConsoleBroadcast("info", notice, protocol::nowMillisecondsSinceEpoch())),
        false);
    // The abandoned request never ends by itself: end it for its requester
    // with what it was not told yet (an interpreter slow to finish may have
    // sent its outcome just before it was given up on).
    if (!requestId.empty()) {
        if (!outcomeSent)
            enqueueText(
                requester,
                protocol::encodeLenient(protocol::makeErrorReply("interrupted: interpreter abandoned", requestId)),
                false);
        enqueueText(requester, protocol::encodeLenient(protocol::makeStatus(requestId, "idle")), false);
    }
}

// ------------------------------------------------------------- worker thread

std::shared_ptr<RuntimeServer::Worker> RuntimeServer::makeWorker(std::shared_ptr<RuntimeHostApi> hostApi)
{
    auto worker = std::make_shared<Worker>();
    worker->server = this;
    worker->lua = std::make_unique<LuaRuntime>(std::move(hostApi), SteadyNanosSource{}, limits_.luaMemoryBudgetBytes);
    worker->dispatcher = std::make_unique<RuntimeDispatcher>(*worker->lua);
    Worker* raw = worker.get(); // the sinks live inside the worker
    worker->lua->setConsoleSink([raw](const std::string& stream, const std::string& text) {
        raw->withServer([&](RuntimeServer& server) { server.broadcastConsole(stream, text); });
    });
    worker->lua->setErrorSink([raw](const std::string& text) {
        raw->withServer([&](RuntimeServer& server) { server.broadcastError(text); });
    });
    return worker;
}

void RuntimeServer::launchWorker(const std::shared_ptr<Worker>& worker)
{
    std::shared_ptr<InboundQueue> queue = queue_;
    std::shared_ptr<ParkableThread> parkable = worker->parkable;
    worker->thread = std::thread([worker = std::shared_ptr<Worker>(worker), queue, parkable]() mutable {
        parkable->enter("vova-lua");
        workerMain(worker, queue);
        queue.reset();
        // A worker given up on closes its interpreter here, whose finalizers
        // may loop too: it can be parked until the very end.
        worker.reset();
        parkable->leave();
    });
    parkable->setHandle(worker->thread.native_handle());
}

void RuntimeServer::abandonWorkerLocked(Worker& worker)
{
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        worker.abandoned = true; // takes no frame from now on
    }
    queue_->wake.notify_all();
    worker.lua->requestStop();
    worker.lua->refuseAllocations();
    {
        std::lock_guard<std::mutex> lock(worker.linkMutex);
        worker.server = nullptr;
    }
    if (worker.thread.joinable()) {
        // It may spin for ever (a finalizer that never returns, a C call):
        // it gets only the time nothing else wants until it is parked.
        worker.parkable->giveUp(limits_.abandonedWorkerParkDelay);
        worker.thread.detach();
    }
    abandonedWorkers_.fetch_add(1);
}

void RuntimeServer::workerMain(const std::shared_ptr<Worker>& worker, const std::shared_ptr<InboundQueue>& queue)
{
    Worker& self = *worker;
    self.dispatcher->setRequestStartedListener([&self](const std::string& requestId) {
        std::lock_guard<std::mutex> lock(self.requestMutex);
        self.currentRequestId = requestId;
        self.outcomeSent = false;
    });
    for (;;) {
        try {
            InboundMessage next;
            bool haveFrame = false;
            {
                // Sleep until a frame comes or a clock or metro is due.
                const std::int64_t due = self.lua->nextScheduledNanos();
                std::unique_lock<std::mutex> lock(queue->mutex);
                const auto ready = [&] { return self.abandoned || queue->stopping || !queue->frames.empty(); };
                if (due == std::numeric_limits<std::int64_t>::max())
                    queue->wake.wait(lock, ready);
                else
                    queue->wake.wait_until(lock, steadyTimeOfNanos(due), ready);
                if (self.abandoned || queue->stopping)
                    break;
                if (!queue->frames.empty()) {
                    next = std::move(queue->frames.front());
                    queue->frames.pop_front();
                    queue->bytes -= next.payload.size();
                    queue->release(next.sender, next.payload.size(), next.resetBeyondBounds);
                    haveFrame = true;
                }
            }
            if (haveFrame) {
                {
                    std::lock_guard<std::mutex> lock(self.requestMutex);
                    self.currentRequester = next.sender;
                    self.currentRequestId.clear();
                }
                self.takenSequence.store(next.sequence);
                const ConnectionHandle sender = next.sender;
                self.dispatcher->dispatch(
                    next.payload, [&self, &sender](const std::string& encoded, RuntimeDispatcher::ReplyRole role) {
                        std::lock_guard<std::mutex> lock(self.requestMutex);
                        if (self.answeredByServer)
                            return;
                        self.withServer([&](RuntimeServer& server) { server.enqueueText(sender, encoded, false); });
                        if (role == RuntimeDispatcher::ReplyRole::outcome)
                            self.outcomeSent = true;
                        else if (role == RuntimeDispatcher::ReplyRole::closing)
                            self.currentRequestId.clear();
                    });
                std::lock_guard<std::mutex> lock(self.requestMutex);
                self.currentRequestId.clear();
            }
            self.lua->pumpSchedulers();
        } catch (...) {
            // Nothing may end the worker; the next turn starts afresh.
        }
    }
    std::lock_guard<std::mutex> lock(self.doneMutex);
    self.finished = true;
    self.done.notify_all();
}

} // namespace vova

#pragma once
// The live-coding runtime's HTTP and WebSocket server on 127.0.0.1: serves
// the embedded browser client and carries the JSON protocol to the Lua
// runtime it owns.
//
// Threads:
//  - owner thread (the message thread, through the runtime host): start, stop;
//  - I/O thread: every network callback (handshake check, open, close,
//    message, HTTP) and every socket write;
//  - worker thread: the only user of its Lua runtime after construction:
//    dispatch, scheduler pump and, through the sinks, console and error
//    broadcasts.
// The I/O thread queues inbound frames under the queue mutex; the worker
// encodes replies and appends them to the connection's outbox, which the
// I/O thread drains. The queue mutex, the connection mutex and an outbox
// mutex are never held together, and none is held while a frame is written.
//
// A worker stuck where no interrupt reaches it (a long C call, a finalizer
// that never returns) is given up on: when a reset is not taken up in time,
// or stop cannot join it within a second, the server cuts the worker off
// (its interpreter stops at its next instruction, its replies and host
// calls go nowhere), leaves its thread behind and, while running, starts a
// fresh interpreter on a new worker with the same host API. Everything a
// worker touches after that lives in shared objects it holds itself. The
// thread left behind runs at the lowest priority and, unless it ends by
// itself soon, is parked (see ParkableThread).
#include "vova/LuaRuntime.h"
#include "vova/ParkableThread.h"
#include "vova/RuntimeDispatcher.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The WebSocket endpoint is known here only by name: its headers (asio's and
// websocketpp's) take seconds to compile, and only the server's own sources
// need them (RuntimeServerConfig.h).
namespace websocketpp {
template <typename config>
class server;
} // namespace websocketpp

namespace vova {

struct RuntimeServerConfig;
using RuntimeEndpoint = websocketpp::server<RuntimeServerConfig>;

struct RuntimeServerLimits {
    // Larger inbound frames are refused by the WebSocket layer (close 1009).
    std::size_t maxMessageBytes = 4u << 20;
    std::size_t maxHttpBodyBytes = 64u << 10;
    // Beyond either bound an inbound frame is answered "runtime busy"
    // (a reset_vm never is: see RuntimeServer::onMessage).
    std::size_t maxQueuedFrames = 512;
    std::size_t maxQueuedBytes = 16u << 20;
    // Console and error broadcasts to a connection stop above the high mark
    // of unsent bytes and resume below the low mark, with one notice saying
    // how many lines were dropped.
    std::size_t consoleBacklogHighBytes = 4u << 20;
    std::size_t consoleBacklogLowBytes = 1u << 20;
    // A connection that lets even its replies pile up beyond this is closed
    // (1008), so a client that stops reading cannot grow the server forever.
    std::size_t maxConnectionBacklogBytes = 64u << 20;
    // How long stop waits for closing handshakes before it stops the I/O.
    std::chrono::milliseconds closeGrace{1000};
    // A reset_vm interrupts running Lua code at once; a worker that has not
    // taken the reset up after this long is given up on and replaced, so a
    // reset is answered within a second whatever the script does.
    std::chrono::milliseconds resetTakeUpLimit{500};
    // How long stop waits for the worker to end before leaving it behind.
    std::chrono::milliseconds workerJoinLimit{1000};
    // How long a worker left behind may go on (at the lowest priority) to
    // end by itself, which frees its interpreter, before it is parked.
    std::chrono::milliseconds abandonedWorkerParkDelay{1000};
    // Heap of one Lua state.
    std::size_t luaMemoryBudgetBytes = LuaRuntime::kDefaultMemoryBudgetBytes;
    // Longer console lines are cut (with a note saying how much).
    std::size_t maxConsoleLineBytes = 256u << 10;
};

struct RuntimeServerStats {
    std::size_t peakQueuedFrames = 0;
    std::size_t peakQueuedBytes = 0;
    std::uint64_t busyRejections = 0;
    std::uint64_t droppedConsoleLines = 0;
    std::uint64_t connectionsClosedForBacklog = 0;
    std::size_t openConnections = 0;
    // Workers given up on because they did not answer a reset or a stop.
    std::uint64_t abandonedWorkers = 0;
};

class RuntimeServer {
public:
    // websocketpp::connection_hdl (RuntimeServer.cpp checks that they are the same).
    using ConnectionHandle = std::weak_ptr<void>;

    // A null host API makes the Lua runtime use the in-memory one. Throws
    // std::runtime_error when the interpreter cannot be built.
    explicit RuntimeServer(std::unique_ptr<RuntimeHostApi> hostApi, RuntimeServerLimits limits = {});
    ~RuntimeServer();
    RuntimeServer(const RuntimeServer&) = delete;
    RuntimeServer& operator=(const RuntimeServer&) = delete;

    // Listens on 127.0.0.1:port (port 0 picks a free one; see boundPort).
    // host must be "127.0.0.1" or "localhost" (std::runtime_error otherwise);
    // a listening failure throws RuntimeStartError. Does nothing when running.
    void start(const std::string& host, int port);
    // Closes every connection (1001 "shutdown"), waits briefly for the
    // closing handshakes, then stops and joins both threads. Idempotent.
    void stop();

    bool isRunning() const { return running_.load(); }
    int boundPort() const { return boundPort_.load(); }
    RuntimeServerStats stats() const;

    // Worker thread (or any thread): encode strictly and queue for sending.
    void sendJson(const ConnectionHandle& connection, const nlohmann::json& message);
    void broadcastJson(const nlohmann::json& message);
    // The Lua runtime's sinks; never throw.
    void broadcastConsole(const std::string& stream, const std::string& text);
    void broadcastError(const std::string& text);

private:
    struct InboundMessage {
        ConnectionHandle sender;
        std::string payload;
        std::uint64_t sequence = 0;
        bool resetBeyondBounds = false; // a reset let in past a full queue
        bool interrupting = false;      // a reset that has already interrupted the interpreter
    };
    struct InboundQueue;
    struct Worker;

    bool validateHandshake(ConnectionHandle connection);
    void onOpen(ConnectionHandle connection);
    void onClose(ConnectionHandle connection);
    void onMessage(ConnectionHandle connection, const std::string& framePayload);
    void handleHttp(ConnectionHandle connection);
    void rejectBusy(const ConnectionHandle& connection, const std::string& payload);
    static bool isWellFormedReset(const std::string& payload);
    void watchResetTakeUp(const std::shared_ptr<Worker>& worker, std::uint64_t sequence);

    void runIo();
    // A worker with a new Lua runtime (throws like LuaRuntime's
    // constructor), and the start of its thread.
    std::shared_ptr<Worker> makeWorker(std::shared_ptr<RuntimeHostApi> hostApi);
    void launchWorker(const std::shared_ptr<Worker>& worker);
    static void workerMain(const std::shared_ptr<Worker>& worker, const std::shared_ptr<InboundQueue>& queue);
    // Cuts the worker off from the server and the queue and leaves its
    // thread behind. The caller holds workerMutex_.
    void abandonWorkerLocked(Worker& worker);
    // I/O thread: when worker has still not taken frame `sequence`, gives
    // it up and starts a fresh one.
    void replaceStuckWorker(const std::shared_ptr<Worker>& worker, std::uint64_t sequence);

    // Appends one encoded text to the connection's outbox. Droppable texts
    // (console and error broadcasts) are dropped while the connection is
    // over its backlog mark. Any thread.
    void enqueueText(const ConnectionHandle& connection, std::string text, bool droppable);
    void broadcastText(const std::string& text, bool droppable);
    // I/O thread: writes the outbox to the socket.
    void flushOutbox(const ConnectionHandle& connection);
    // A connection closed for its backlog: what it still has queued is never
    // run and what it sends until it is gone is not taken in.
    void refuseFramesOf(const ConnectionHandle& connection);
    void closeAllConnections();
    void closeForShutdown(const ConnectionHandle& connection);
    std::vector<ConnectionHandle> connectionSnapshot();

    RuntimeServerLimits limits_;
    std::unique_ptr<RuntimeEndpoint> endpoint_;
    std::thread ioThread_;

    std::shared_ptr<InboundQueue> queue_;

    mutable std::mutex connectionMutex_;
    std::condition_variable connectionsClosed_;
    std::vector<ConnectionHandle> connections_;
    bool closingStarted_ = false; // set on the I/O thread by stop's closing task
    std::atomic<std::size_t> openConnectionCount_{0};

    std::atomic<bool> running_{false};
    std::atomic<bool> everStarted_{false};
    std::atomic<int> boundPort_{0};

    std::atomic<std::size_t> peakQueuedFrames_{0};
    std::atomic<std::size_t> peakQueuedBytes_{0};
    std::atomic<std::uint64_t> busyRejections_{0};
    std::atomic<std::uint64_t> droppedConsoleLines_{0};
    std::atomic<std::uint64_t> connectionsClosedForBacklog_{0};
    std::atomic<std::uint64_t> abandonedWorkers_{0};

    // Guards worker_ (replaced on the I/O thread, taken by stop).
    std::mutex workerMutex_;
    std::shared_ptr<Worker> worker_;
};

} // namespace vova

// The runtime server's sending side: every reply and broadcast goes through
// the connection's outbox (see RuntimeServerConfig.h), which the I/O thread
// drains into the socket. Console and error broadcasts are dropped while a
// connection is far behind, and one notice says how many; a connection whose
// replies pile up beyond the hard bound is closed.
#include "vova/RuntimeServer.h"
#include "vova/RuntimeServerConfig.h"

#include "vova/RuntimeProtocol.h"

namespace vova {

namespace {

std::string droppedNotice(std::uint64_t lines)
{
    return protocol::encodeLenient(protocol::makeConsoleBroadcast("info",
                                                                  std::to_string(lines) + " console line"
                                                                      + (lines == 1 ? "" : "s")
                                                                      + " dropped: the connection could not keep up",
                                                                  protocol::nowMillisecondsSinceEpoch()));
}

} // namespace

void RuntimeServer::flushOutbox(const ConnectionHandle& handle)
{
    websocketpp::lib::error_code ec;
    auto connection = endpoint_->get_con_from_hdl(handle, ec);
    if (ec || !connection)
        return;
    ConnectionOutbox& outbox = *connection;
    std::deque<std::string> batch;
    bool scheduleRecheck = false;
    {
        std::lock_guard<std::mutex> lock(outbox.outboxMutex);
        outbox.socketBacklogBytes = connection->get_buffered_amount();
        if (outbox.droppingConsole
            && outbox.pendingBytes + outbox.socketBacklogBytes <= limits_.consoleBacklogLowBytes) {
            outbox.droppingConsole = false;
            outbox.pendingTexts.push_back(droppedNotice(outbox.droppedConsoleLines));
            outbox.droppedConsoleLines = 0;
        }
        batch.swap(outbox.pendingTexts);
        outbox.pendingBytes = 0;
        outbox.flushPosted = false;
        if (outbox.droppingConsole && !outbox.recheckScheduled) {
            outbox.recheckScheduled = true;
            scheduleRecheck = true;
        }
    }
    for (const std::string& text : batch) {
        ec = connection->send(text, websocketpp::frame::opcode::text);
        if (ec)
            break; // closing or closed: the rest is dropped with it
    }
    {
        std::lock_guard<std::mutex> lock(outbox.outboxMutex);
        outbox.socketBacklogBytes = connection->get_buffered_amount();
    }
    if (scheduleRecheck) {
        // The socket drains without telling anyone; look again shortly so
        // the dropped-lines notice goes out even if the script went quiet.
        auto timer = std::make_shared<asio::steady_timer>(endpoint_->get_io_service(), std::chrono::milliseconds(10));
        timer->async_wait([this, handle, timer](const asio::error_code& waitError) {
            if (waitError)
                return;
            websocketpp::lib::error_code lookupError;
            if (auto c = endpoint_->get_con_from_hdl(handle, lookupError)) {
                {
                    std::lock_guard<std::mutex> lock(c->outboxMutex);
                    c->recheckScheduled = false;
                }
                flushOutbox(handle);
            }
        });
    }
}

void RuntimeServer::enqueueText(const ConnectionHandle& handle, std::string text, bool droppable)
{
    websocketpp::lib::error_code ec;
    auto connection = endpoint_->get_con_from_hdl(handle, ec);
    if (ec || !connection)
        return;
    ConnectionOutbox& outbox = *connection;
    bool post = false;
    bool closeForBacklog = false;
    {
        std::lock_guard<std::mutex> lock(outbox.outboxMutex);
        if (outbox.closingForBacklog)
            return;
        const std::size_t backlog = outbox.pendingBytes + outbox.socketBacklogBytes;
        if (droppable) {
            // Console and error broadcasts are dropped, never a reason to
            // close: only the connection's own replies can be.
            if (outbox.droppingConsole || backlog >= limits_.consoleBacklogHighBytes
                || backlog + text.size() > limits_.maxConnectionBacklogBytes) {
                outbox.droppingConsole = true;
                ++outbox.droppedConsoleLines;
                droppedConsoleLines_.fetch_add(1);
                // Make sure the I/O thread looks at the backlog again.
                post = !outbox.flushPosted && !outbox.recheckScheduled;
                if (post)
                    outbox.flushPosted = true;
                text.clear();
            }
        } else if (backlog + text.size() > limits_.maxConnectionBacklogBytes) {
            outbox.closingForBacklog = true;
            closeForBacklog = true;
            text.clear();
        }
        if (!text.empty()) {
            outbox.pendingBytes += text.size();
            outbox.pendingTexts.push_back(std::move(text));
            if (!outbox.flushPosted) {
                outbox.flushPosted = true;
                post = true;
            }
        }
    }
    if (closeForBacklog) {
        connectionsClosedForBacklog_.fetch_add(1);
        refuseFramesOf(handle);
        asio::post(endpoint_->get_io_service(), [this, handle] {
            websocketpp::lib::error_code ignored;
            endpoint_->close(handle, websocketpp::close::status::policy_violation, "send backlog too large", ignored);
        });
        return;
    }
    if (post)
        asio::post(endpoint_->get_io_service(), [this, handle] { flushOutbox(handle); });
}

std::vector<RuntimeServer::ConnectionHandle> RuntimeServer::connectionSnapshot()
{
    std::lock_guard<std::mutex> lock(connectionMutex_);
    return connections_;
}

void RuntimeServer::broadcastText(const std::string& text, bool droppable)
{
    for (const ConnectionHandle& handle : connectionSnapshot())
        enqueueText(handle, text, droppable);
}

void RuntimeServer::sendJson(const ConnectionHandle& connection, const nlohmann::json& message)
{
    enqueueText(connection, protocol::encodeStrict(message), false);
}

void RuntimeServer::broadcastJson(const nlohmann::json& message)
{
    broadcastText(protocol::encodeStrict(message), false);
}

void RuntimeServer::broadcastConsole(const std::string& stream, const std::string& text)
{
    try {
        broadcastText(protocol::encodeLenient(protocol::makeConsoleBroadcast(
                          stream, protocol::truncateScriptText(text, limits_.maxConsoleLineBytes),
                          protocol::nowMillisecondsSinceEpoch())),
                      true);
    } catch (...) {
        // Called from inside a running chunk: an exception here would unwind
        // through Lua. Losing one line is the lesser harm.
    }
}

void RuntimeServer::broadcastError(const std::string& text)
{
    try {
        broadcastText(protocol::encodeLenient(protocol::makeErrorBroadcast(
                          protocol::truncateScriptText(text, protocol::kMaxErrorTextBytes))),
                      true);
    } catch (...) {
    }
}

} // namespace vova

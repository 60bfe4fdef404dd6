/*
 * Runs a WebSocket client on a background I/O thread and lets test code block until what it waits
 * for has happened. The handlers set up by Impl record texts, flags and close details under one
 * mutex and then notify one condition variable; the reading and waiting methods take the same
 * mutex. connect() comes first, because sending and closing go through the handle it stores. JSON
 * is parsed on the caller's thread, so the I/O thread only stores raw text.
 */
#include "tests/web/support/WebSocketTestClient.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace yemt::test {

using Client = websocketpp::client<websocketpp::config::asio_client>;

// The mutex guards the fields declared after it. The client, its thread and the handle are used
// without it.
struct WebSocketTestClient::Impl {
    Client client;
    std::thread ioThread;
    websocketpp::connection_hdl handle;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    bool opened = false;
    bool ended = false; // failed or closed
    int closeCode = 0;
    std::string closeReason;
    int handshakeStatus = 0;

    // The order matters: the handlers are in place before the thread starts, so no event can
    // arrive without one.
    Impl()
    {
        client.clear_access_channels(websocketpp::log::alevel::all);
        client.clear_error_channels(websocketpp::log::elevel::all);
        client.init_asio();
        // 64 << 20 is 67,108,864 bytes, the largest message the client accepts.
        client.set_max_message_size(64u << 20);
        // Keeps run() from returning while there is no connection; otherwise the I/O thread could
        // end before connect() is called.
        client.start_perpetual();
        client.set_open_handler([this](websocketpp::connection_hdl) {
            std::lock_guard<std::mutex> lock(mutex);
            opened = true;
            changed.notify_all();
        });
        client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(message->get_payload());
            changed.notify_all();
        });
        client.set_close_handler([this](websocketpp::connection_hdl h) {
            websocketpp::lib::error_code ec;
            auto connection = client.get_con_from_hdl(h, ec);
            std::lock_guard<std::mutex> lock(mutex);
            if (connection) {
                closeCode = connection->get_remote_close_code();
                closeReason = connection->get_remote_close_reason();
            }
            ended = true;
            changed.notify_all();
        });
        // Called when the connection never opens. Setting ended without opened wakes connect()
        // early and makes it return false.
        client.set_fail_handler([this](websocketpp::connection_hdl h) {
            websocketpp::lib::error_code ec;
            auto connection = client.get_con_from_hdl(h, ec);
            std::lock_guard<std::mutex> lock(mutex);
            if (connection)
                handshakeStatus = connection->get_response().get_status_code();
            ended = true;
            changed.notify_all();
        });
        ioThread = std::thread([this] { client.run(); });
    }

    // websocketpp reads a connection's state unlocked on its I/O thread, so
    // closing happens there too.
    void closeOnIoThread()
    {
        asio::post(client.get_io_service(), [this] {
            websocketpp::lib::error_code ec;
            if (auto connection = client.get_con_from_hdl(handle, ec)) {
                // The state test makes a second close, such as the destructor's after close(), do
                // nothing. A handle that was never set gives no connection at all.
                if (connection->get_state() == websocketpp::session::state::open)
                    connection->close(websocketpp::close::status::normal, "", ec);
            }
        });
    }

    // Ends the I/O thread before the members its handlers use are destroyed. stop_perpetual() lets
    // run() finish by itself once the connection is gone; stop() forces it if the close takes too
    // long.
    ~Impl()
    {
        client.stop_perpetual();
        closeOnIoThread();
        // Give the close a moment, then stop whatever is left.
        {
            // The inner scope releases the mutex before join(): a handler waiting for it would
            // otherwise keep the I/O thread from ending. A client that never opened does not wait
            // here.
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::milliseconds(500), [this] { return ended || !opened; });
        }
        client.stop();
        ioThread.join();
    }
};

WebSocketTestClient::WebSocketTestClient() : impl_(std::make_unique<Impl>()) {}
WebSocketTestClient::~WebSocketTestClient() = default;

// opened and ended are never set back, so one object serves one connection; after that has ended,
// a further call returns false.
bool WebSocketTestClient::connect(int port, const std::string& origin, const std::string& resource,
                                  std::chrono::milliseconds timeout)
{
    websocketpp::lib::error_code ec;
    auto connection = impl_->client.get_connection("ws://127.0.0.1:" + std::to_string(port) + resource, ec);
    if (ec)
        return false;
    if (!origin.empty())
        connection->replace_header("Origin", origin);
    impl_->handle = connection->get_handle();
    impl_->client.connect(connection);
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // The wait also stops on failure, so a refused handshake does not use up the timeout. If the
    // server opens and closes at once, both flags are set and the result is false.
    impl_->changed.wait_for(lock, timeout, [this] { return impl_->opened || impl_->ended; });
    return impl_->opened && !impl_->ended;
}

// Passing ec makes a failed send, for example after the close, return quietly instead of throwing.
void WebSocketTestClient::sendText(const std::string& text)
{
    websocketpp::lib::error_code ec;
    impl_->client.send(impl_->handle, text, websocketpp::frame::opcode::text, ec);
}

void WebSocketTestClient::sendBinary(const std::string& bytes)
{
    websocketpp::lib::error_code ec;
    impl_->client.send(impl_->handle, bytes, websocketpp::frame::opcode::binary, ec);
}

void WebSocketTestClient::close()
{
    impl_->closeOnIoThread();
}

std::vector<std::string> WebSocketTestClient::received() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->texts;
}

std::vector<nlohmann::json> WebSocketTestClient::receivedJson() const
{
    std::vector<nlohmann::json> result;
    for (const std::string& text : received())
        result.push_back(nlohmann::json::parse(text, nullptr, false));
    return result;
}

// The predicate runs with the mutex held, so it must not call methods of this client that lock it,
// such as received() or isOpen(); that would deadlock.
bool WebSocketTestClient::waitUntil(const std::function<bool(const std::vector<nlohmann::json>&)>& predicate,
                                    std::chrono::milliseconds timeout)
{
    // A fixed end time, so a stream of unrelated messages cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t parsedCount = 0;
    std::vector<nlohmann::json> parsed;
    std::unique_lock<std::mutex> lock(impl_->mutex);
    for (;;) {
        // Parses each text once: with 3 parsed and 5 stored, only indexes 3 and 4 are handled.
        for (; parsedCount < impl_->texts.size(); ++parsedCount)
            parsed.push_back(nlohmann::json::parse(impl_->texts[parsedCount], nullptr, false));
        if (predicate(parsed))
            return true;
        if (impl_->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            // A text may have arrived just as the time ran out, so the predicate gets one last
            // look.
            for (; parsedCount < impl_->texts.size(); ++parsedCount)
                parsed.push_back(nlohmann::json::parse(impl_->texts[parsedCount], nullptr, false));
            return predicate(parsed);
        }
    }
}

std::vector<nlohmann::json> WebSocketTestClient::waitForReplies(const std::string& requestId, std::size_t count,
                                                                std::chrono::milliseconds timeout)
{
    std::vector<nlohmann::json> replies;
    waitUntil(
        [&](const std::vector<nlohmann::json>& all) {
            // Each check replaces the whole list. After a timeout the caller therefore gets the
            // replies found so far, possibly fewer than count.
            replies = withRequestId(all, requestId);
            return replies.size() >= count;
        },
        timeout);
    return replies;
}

bool WebSocketTestClient::waitForClose(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // A failed handshake counts as ended too, so this is also true for a connection that never
    // opened.
    return impl_->changed.wait_for(lock, timeout, [this] { return impl_->ended; });
}

bool WebSocketTestClient::isOpen() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->opened && !impl_->ended;
}

int WebSocketTestClient::closeCode() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->closeCode;
}

std::string WebSocketTestClient::closeReason() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->closeReason;
}

int WebSocketTestClient::handshakeStatus() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->handshakeStatus;
}

std::vector<nlohmann::json> withRequestId(const std::vector<nlohmann::json>& messages, const std::string& requestId)
{
    std::vector<nlohmann::json> result;
    // The order of the tests matters: a discarded or non-object message must not reach the []
    // lookup, and on a const object that lookup needs the key to exist.
    for (const nlohmann::json& message : messages)
        if (message.is_object() && message.contains("requestId") && message["requestId"] == requestId)
            result.push_back(message);
    return result;
}

} // namespace yemt::test

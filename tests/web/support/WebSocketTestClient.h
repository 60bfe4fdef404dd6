#pragma once
// A WebSocket client for the runtime server tests, on websocketpp's client
// role with its own I/O thread. It records every text frame received, the
// close code and reason, and the HTTP status of a refused handshake.
#include "tests/support/HangLimit.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yemt::test {

// How long a wait may take before the test fails (tests/support/HangLimit.h).
constexpr std::chrono::milliseconds kGenerousWait = kHangLimit;

class WebSocketTestClient {
public:
    WebSocketTestClient();
    ~WebSocketTestClient();
    WebSocketTestClient(const WebSocketTestClient&) = delete;
    WebSocketTestClient& operator=(const WebSocketTestClient&) = delete;

    // Connects to ws://127.0.0.1:port/resource; origin empty sends none.
    // True once open; false when refused or timed out (see handshakeStatus).
    bool connect(int port, const std::string& origin = {}, const std::string& resource = "/",
                 std::chrono::milliseconds timeout = kGenerousWait);

    void sendText(const std::string& text);
    void sendBinary(const std::string& bytes);
    void sendJson(const nlohmann::json& message) { sendText(message.dump()); }
    void close();

    // Every text received so far, in order.
    std::vector<std::string> received() const;
    std::vector<nlohmann::json> receivedJson() const;
    // Waits until predicate(all messages so far) holds; false on timeout.
    bool waitUntil(const std::function<bool(const std::vector<nlohmann::json>&)>& predicate,
                   std::chrono::milliseconds timeout = kGenerousWait);
    // Waits for `count` messages whose requestId is requestId; returns them.
    std::vector<nlohmann::json> waitForReplies(const std::string& requestId, std::size_t count,
                                               std::chrono::milliseconds timeout = kGenerousWait);
    bool waitForClose(std::chrono::milliseconds timeout = kGenerousWait);

    bool isOpen() const;
    int closeCode() const; // 0 until the connection closed
    std::string closeReason() const;
    int handshakeStatus() const; // HTTP status of a failed handshake, 0 otherwise

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A "run_segment" request.
inline nlohmann::json runSegment(const std::string& requestId, const std::string& code)
{
    return {{"type", "run_segment"}, {"requestId", requestId}, {"code", code}};
}

// All messages of `messages` that carry requestId.
std::vector<nlohmann::json> withRequestId(const std::vector<nlohmann::json>& messages, const std::string& requestId);

} // namespace yemt::test

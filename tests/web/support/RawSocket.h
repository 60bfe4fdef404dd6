#pragma once
// Plain blocking TCP on 127.0.0.1 for tests that need control the libraries
// do not give: HTTP requests written by hand, and a WebSocket client that
// stops reading (to see the server's back-pressure).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace yemt::test {

struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

// Sends one request (Connection: close) and reads the response to the end.
HttpResponse httpRequest(int port, const std::string& method, const std::string& path, const std::string& body = {});

// Sends `request` exactly as given and reads the response to the end.
HttpResponse rawHttpRequest(int port, const std::string& request);

// A WebSocket client on a raw socket: it reads only when asked.
class RawWebSocket {
public:
    RawWebSocket();
    ~RawWebSocket();
    // Opens the connection and completes the handshake (no Origin header).
    bool connect(int port);
    // One masked text frame.
    void sendText(const std::string& text);
    // Reads frames until `idleMilliseconds` pass without data or a close
    // frame arrives; returns the text payloads.
    std::vector<std::string> readTexts(int idleMilliseconds);
    // Reads frames until done(texts read so far) holds, a close frame
    // arrives or the timeout passes; returns the text payloads.
    std::vector<std::string> readTextsUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                                            std::chrono::milliseconds timeout);
    // The status code of the close frame read by readTexts, 0 before one.
    int closeCode() const;
    // Shrinks the kernel's receive buffer so back-pressure starts early.
    void setReceiveBufferBytes(int bytes);

private:
    using StopTest = std::function<bool(const std::vector<std::string>&, std::chrono::steady_clock::time_point)>;
    std::vector<std::string> readFrames(const StopTest& stop);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace yemt::test

/*
 * Talks to a server on the loopback address over plain blocking sockets, as a one-shot HTTP client
 * and as a WebSocket client that builds and parses its own frames. An HTTP exchange opens its own
 * connection, sends the request text as given and parses whatever came back by the time the
 * connection ended. A RawWebSocket must be connected before it sends or reads; bytes received
 * beyond what a call consumes stay in its buffer for the next read. Both of its reading methods
 * share one loop and differ in the test that ends it.
 */
#include "tests/web/support/RawSocket.h"

#include <asio.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace yemt::test {

namespace {

asio::ip::tcp::endpoint loopback(int port)
{
    return {asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)};
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

HttpResponse httpRequest(int port, const std::string& method, const std::string& path, const std::string& body)
{
    // "Connection: close" is what ends the read loop in rawHttpRequest: on a connection kept alive
    // it would go on waiting after the response.
    std::string head =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
    // A POST without a body still announces "Content-Length: 0"; other methods send the header
    // only with a body.
    if (!body.empty() || method == "POST")
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return rawHttpRequest(port, head + "\r\n" + body);
}

HttpResponse rawHttpRequest(int port, const std::string& request)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(loopback(port));
    // A server may answer before the request is whole (a refused body) and
    // close; like a browser, read its answer rather than fail on the write.
    asio::error_code writeError;
    asio::write(socket, asio::buffer(request), writeError);

    std::string raw;
    asio::error_code ec;
    char chunk[65536];
    for (;;) {
        // Blocks until some bytes arrive. End of stream and a reset both set ec, and what was
        // received before is kept and parsed.
        const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
        raw.append(chunk, n);
        if (ec)
            break;
    }
    HttpResponse response;
    const std::size_t headerEnd = raw.find("\r\n\r\n");
    if (headerEnd == std::string::npos)
        return response;
    const std::string head = raw.substr(0, headerEnd);
    response.body = raw.substr(headerEnd + 4);
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9 give
    // 404.
    response.status = std::stoi(statusLine.substr(statusLine.find(' ') + 1, 3));
    // lineEnd is the line break before the next header. The head was cut before the blank line, so
    // the last header has no break after it and is taken to the end.
    while (lineEnd != std::string::npos) {
        const std::size_t next = head.find("\r\n", lineEnd + 2);
        const std::string line =
            head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // Names are stored in lower case, so look them up that way; a repeated header keeps
            // its last value.
            response.headers[lower(line.substr(0, colon))] = value;
        }
        lineEnd = next;
    }
    return response;
}

struct RawWebSocket::Impl {
    // Declared before the socket, which uses it and so must be destroyed first.
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    std::string buffer; // bytes read but not yet parsed
    int closeCode = 0;
};

int RawWebSocket::closeCode() const
{
    return impl_->closeCode;
}

RawWebSocket::RawWebSocket() : impl_(std::make_unique<Impl>()) {}
RawWebSocket::~RawWebSocket() = default;

// Call this before connect: TCP settles its window scaling in the handshake, so the size should be
// known by then.
void RawWebSocket::setReceiveBufferBytes(int bytes)
{
    if (!impl_->socket.is_open())
        impl_->socket.open(asio::ip::tcp::v4());
    impl_->socket.set_option(asio::socket_base::receive_buffer_size(bytes));
}

bool RawWebSocket::connect(int port)
{
    // A socket already opened by setReceiveBufferBytes is kept, and its buffer size with it.
    if (!impl_->socket.is_open())
        impl_->socket.open(asio::ip::tcp::v4());
    impl_->socket.connect(loopback(port));
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                                + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    asio::write(impl_->socket, asio::buffer(request));
    std::string head;
    asio::read_until(impl_->socket, asio::dynamic_buffer(head), "\r\n\r\n");
    const std::size_t end = head.find("\r\n\r\n") + 4;
    // read_until may read past the blank line. Those bytes are the first frames, and dropping them
    // would lose messages or leave the parser starting mid-frame.
    impl_->buffer = head.substr(end);
    return head.rfind("HTTP/1.1 101", 0) == 0;
}

void RawWebSocket::sendText(const std::string& text)
{
    std::string frame;
    frame.push_back(static_cast<char>(0x81));
    const std::size_t n = text.size();
    // The length takes one of three forms, beside the mask bit 0x80: 5 is sent as 0x85, 200 as
    // 0xFE 0x00 0xC8, and 70000 as 0xFF followed by eight bytes, high byte first.
    if (n < 126) {
        frame.push_back(static_cast<char>(0x80 | n));
    } else if (n < 65536) {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>((n >> 8) & 0xff));
        frame.push_back(static_cast<char>(n & 0xff));
    } else {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>((n >> shift) & 0xff));
    }
    // The protocol requires clients to mask their payload. The receiver undoes it by the same XOR,
    // so a constant mask works.
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < n; ++i)
        frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
    asio::write(impl_->socket, asio::buffer(frame));
}

// The idle time starts at the call and starts again whenever bytes arrive, even if they complete
// no text.
std::vector<std::string> RawWebSocket::readTexts(int idleMilliseconds)
{
    return readFrames(
        [idleMilliseconds](const std::vector<std::string>&, std::chrono::steady_clock::time_point lastData) {
            return std::chrono::steady_clock::now() - lastData > std::chrono::milliseconds(idleMilliseconds);
        });
}

// done sees only the texts gathered by this call. On timeout those are returned as well, so the
// caller has to check them.
std::vector<std::string> RawWebSocket::readTextsUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                                                      std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    return readFrames([&](const std::vector<std::string>& texts, std::chrono::steady_clock::time_point) {
        return done(texts) || std::chrono::steady_clock::now() > deadline;
    });
}

std::vector<std::string> RawWebSocket::readFrames(const StopTest& stop)
{
    std::vector<std::string> texts;
    impl_->socket.non_blocking(true);
    auto lastData = std::chrono::steady_clock::now();
    bool closed = false;
    char chunk[1 << 16];
    while (!closed) {
        asio::error_code ec;
        const std::size_t n = impl_->socket.read_some(asio::buffer(chunk), ec);
        if (n > 0) {
            impl_->buffer.append(chunk, n);
            lastData = std::chrono::steady_clock::now();
        } else if (ec == asio::error::would_block) {
            // The stop test is asked only when the socket has nothing to read, so waiting data is
            // taken in first.
            if (stop(texts, lastData))
                break;
            // Parsing still follows the pause, which is how frames left in the buffer by connect
            // are found when nothing new arrives.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else if (ec) {
            break;
        }
        // Parse every complete frame (server frames are never masked).
        std::string& b = impl_->buffer;
        std::size_t pos = 0;
        for (;;) {
            // Each break for missing bytes leaves pos at the start of the frame, so it is parsed
            // again from there once more has arrived.
            if (b.size() - pos < 2)
                break;
            const auto opcode = static_cast<unsigned char>(b[pos]) & 0x0f;
            std::uint64_t length = static_cast<unsigned char>(b[pos + 1]) & 0x7f;
            std::size_t header = 2;
            if (length == 126) {
                if (b.size() - pos < 4)
                    break;
                length = (static_cast<std::uint64_t>(static_cast<unsigned char>(b[pos + 2])) << 8)
                         | static_cast<unsigned char>(b[pos + 3]);
                header = 4;
            } else if (length == 127) {
                if (b.size() - pos < 10)
                    break;
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | static_cast<unsigned char>(b[pos + 2 + i]);
                header = 10;
            }
            if (b.size() - pos < header + length)
                break;
            // Other frames, such as pings, are skipped without an answer.
            if (opcode == 0x1)
                texts.push_back(b.substr(pos + header, length));
            if (opcode == 0x8) {
                closed = true;
                // The code is the first two payload bytes, high byte first: 0x03 0xE8 gives 1000.
                // A close frame without them leaves closeCode as it was.
                if (length >= 2)
                    impl_->closeCode = (static_cast<unsigned char>(b[pos + header]) << 8)
                                       | static_cast<unsigned char>(b[pos + header + 1]);
            }
            pos += header + length;
        }
        b.erase(0, pos);
    }
    // Back to blocking, so that a later sendText waits for room instead of failing with
    // would_block.
    impl_->socket.non_blocking(false);
    return texts;
}

} // namespace yemt::test

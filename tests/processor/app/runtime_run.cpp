// Runs one piece of Lua on a running app's live-coding runtime, as the
// browser client would, and waits for a console line that holds the awaited
// text. The app tests drive the looper through it where they need a loop
// recorded without a person at the window.
//   yemt_runtime_run <port> <Lua code> <awaited console text>
// Exits 0 once the line came; 1 with every message received when the code
// failed or the hang limit passed first.
#include "tests/web/support/WebSocketTestClient.h"

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: yemt_runtime_run <port> <Lua code> <awaited console text>\n";
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::string code = argv[2];
    const std::string awaited = argv[3];

    yemt::test::WebSocketTestClient client;
    if (!client.connect(port)) {
        std::cerr << "no runtime at 127.0.0.1:" << port << " (handshake status " << client.handshakeStatus() << ")\n";
        return 1;
    }
    client.sendJson(yemt::test::runSegment("app-test", code));
    bool failed = false;
    const bool came = client.waitUntil([&](const std::vector<nlohmann::json>& messages) {
        for (const auto& m : messages) {
            const auto type = m.value("type", std::string());
            if (type == "error" || (type == "result" && !m.value("ok", true)))
                failed = true;
            if (type == "console" && m.value("text", std::string()).find(awaited) != std::string::npos)
                return true;
        }
        return failed;
    });
    if (came && !failed) {
        std::cout << "console: " << awaited << "\n";
        return 0;
    }
    std::cerr << "the runtime did not print \"" << awaited << "\"; it sent:\n";
    for (const auto& text : client.received())
        std::cerr << "  " << text << "\n";
    return 1;
}

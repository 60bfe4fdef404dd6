// yemt-vova-server: the live-coding runtime's server with the Lua runtime
// and the in-memory host API, for trying the browser client and for tests
// without the looper.
//
//   yemt-vova-server [port]      (default 17321; 0 picks a free port)
//
// Prints "listening on http://127.0.0.1:<port>/" once it accepts
// connections and runs until SIGINT or SIGTERM.
#include "vova/RuntimeServer.h"
#include "vova/RuntimeStartError.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <pthread.h>

namespace {

int parsePort(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 65535)
        return -1;
    return static_cast<int>(value);
}

} // namespace

int main(int argc, char** argv)
{
    const int port = argc > 1 ? parsePort(argv[1]) : 17321;
    if (argc > 2 || port < 0) {
        std::fprintf(stderr, "usage: %s [port 0..65535]\n", argv[0]);
        return 2;
    }

    // Block the stop signals before any thread starts, so that only the
    // sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        vova::RuntimeServer server(nullptr);
        server.start("127.0.0.1", port);
        std::printf("listening on http://127.0.0.1:%d/\n", server.boundPort());
        std::fflush(stdout);
        int received = 0;
        sigwait(&stopSignals, &received);
        server.stop();
        std::printf("stopped\n");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "yemt-vova-server: %s\n", error.what());
        return 1;
    }
}

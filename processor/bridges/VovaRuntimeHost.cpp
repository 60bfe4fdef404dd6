/*
 * Starts a runtime server on the first port of a search window that it can listen on, and tears it
 * down again. The environment is read at construction and again by each start that is not skipped;
 * the search then builds a new server, host API and call carrier per attempt and keeps them only
 * once the server has started. Stopping cancels the carrier before it stops the server, then
 * clears the bound address, from which the web address is made.
 */
#include "processor/bridges/VovaRuntimeHost.h"

#include "processor/bridges/JuceRuntimeHostApi.h"
#include "processor/bridges/RuntimeCallCarrier.h"
#include "vova/RuntimeServerHandle.h"

#include <cerrno>
#include <cstdlib>

namespace {

// A base-10 integer in [lowest, highest] that fills the whole text, read as
// strtol reads it (leading blanks and a sign taken); anything else falls back.
int readIntInRange(const char* name, int fallback, int lowest, int highest)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    // strtol leaves errno alone on success, so an ERANGE left by an earlier call would otherwise
    // reject a good value.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // With a range of 1 to 65535, "80x" fails because end stops at the x, "abc" because no digit
    // was read, and "70000" because it is over the limit; each gives the fallback.
    if (end == text || *end != '\0' || errno == ERANGE || value < lowest || value > highest)
        return fallback;
    return static_cast<int>(value);
}

juce::String messageOf(const std::exception& error)
{
    const juce::String text(error.what());
    return text.isEmpty() ? juce::String("Unknown exception") : text;
}

} // namespace

VovaRuntimeHost::VovaRuntimeHost(yemt::RuntimeLooper& owner) : looper(owner)
{
    // Read here too, so the configured values can be asked for before the first start.
    readEnvironment();
    juce::Logger::writeToLog("[lifecycle] [vova] host constructed");
}

VovaRuntimeHost::~VovaRuntimeHost()
{
    juce::Logger::writeToLog("[lifecycle] [vova] host destructor");
    // After an explicit stop this finds no server and only logs and clears again.
    stop();
}

void VovaRuntimeHost::readEnvironment()
{
    const char* hostText = std::getenv("YEMT_VOVA_RUNTIME_HOST");
    host = hostText != nullptr && *hostText != '\0' ? juce::String(hostText) : juce::String("127.0.0.1");
    basePort = readIntInRange("YEMT_VOVA_RUNTIME_PORT", 17321, 1, 65535);
    portSearchCount = readIntInRange("YEMT_VOVA_RUNTIME_PORT_SEARCH_COUNT", 32, 1, 256);
}

void VovaRuntimeHost::start()
{
    juce::Logger::writeToLog("[lifecycle] [vova] start requested (running=" + juce::String(running ? 1 : 0) + ")");
    // Returns before the environment is read, so the configured values of a running host stay as
    // they were.
    if (running) {
        juce::Logger::writeToLog("[lifecycle] [vova] start skipped: already running");
        return;
    }
    // Picks up changes made since construction, and replaces a host name that an earlier start
    // fell back to.
    readEnvironment();
    if (host != "127.0.0.1" && host != "localhost") {
        juce::Logger::writeToLog("[vova] runtime host must be 127.0.0.1 or localhost; falling back to 127.0.0.1");
        host = "127.0.0.1";
    }
    startOnFirstFreePort();
}

bool VovaRuntimeHost::startOnFirstFreePort()
{
    // The number of ports from the base up to 65535: a base of 65530 leaves 6, so a window of 32
    // shrinks to 6 attempts. The default base and count try 17321 to 17352.
    const int room = 65536 - basePort;
    if (room <= 0) {
        juce::Logger::writeToLog("[vova] runtime failed to start: invalid base port range");
        return false;
    }
    const int attempts = portSearchCount < 1 ? 1 : juce::jmin(portSearchCount, room);
    for (int port = basePort; port < basePort + attempts; ++port) {
        // Each attempt builds its own interpreter and host API; the carrier
        // lets stop release a call that waits for the message thread.
        auto carrier = std::make_shared<RuntimeCallCarrier>();
        std::unique_ptr<vova::RuntimeServerHandle> candidate;
        try {
            candidate =
                std::make_unique<vova::RuntimeServerHandle>(std::make_unique<JuceRuntimeHostApi>(looper, carrier));
            candidate->start(host.toStdString(), port);
        } catch (const vova::RuntimeStartError& e) {
            candidate.reset();
            // Only a busy port continues the search; every other failure ends it, whatever ports
            // are left.
            if (e.isAddressInUse())
                continue; // a busy port moves on, silently
            juce::Logger::writeToLog("[vova] runtime failed to start: " + messageOf(e));
            return false;
        } catch (const std::exception& e) {
            candidate.reset();
            juce::Logger::writeToLog("[vova] runtime failed to start: " + messageOf(e));
            return false;
        } catch (...) {
            candidate.reset();
            juce::Logger::writeToLog("[vova] runtime failed to start: unknown exception");
            return false;
        }
        // The members change only after start has returned, so a failed search leaves the host not
        // running and without a server.
        server = std::move(candidate);
        callCarrier = std::move(carrier);
        running = true;
        boundHost = host;
        boundPort = port;
        juce::Logger::writeToLog("[lifecycle] [vova] start success host=" + boundHost + " port=" + juce::String(port));
        juce::Logger::writeToLog("[vova] runtime listening on ws://" + boundHost + ":" + juce::String(port));
        // The address above is the socket's; this one is what a person opens.
        juce::Logger::writeToLog("[vova] live-coding editor at " + getWebUiUrl());
        return true;
    }
    juce::Logger::writeToLog("[vova] runtime failed to start: no available port in search window (base="
                             + juce::String(basePort) + ", attempts=" + juce::String(attempts) + ")");
    return false;
}

void VovaRuntimeHost::stop()
{
    juce::Logger::writeToLog("[lifecycle] [vova] stop requested (running=" + juce::String(running ? 1 : 0) + ")");
    if (server == nullptr) {
        running = false;
        boundHost.clear();
        boundPort = 0;
        juce::Logger::writeToLog("[lifecycle] [vova] stop no-op: no active server");
        return;
    }
    // A script call waiting for this (the message) thread would otherwise
    // keep the worker, and with it the stop, waiting.
    if (callCarrier != nullptr)
        callCarrier->cancelAll();
    // A std::exception from the server is logged and the teardown below still runs, so the host
    // ends up stopped either way.
    try {
        server->stop(); // closes every WebSocket (1001 "shutdown") and ends both threads
    } catch (const std::exception& e) {
        juce::Logger::writeToLog("[vova] runtime stop error: " + juce::String(e.what()));
    }
    server.reset();
    // A cancelled carrier refuses calls for good, so it is dropped here and a later start makes
    // its own.
    callCarrier.reset();
    running = false;
    boundHost.clear();
    boundPort = 0;
    juce::Logger::writeToLog("[lifecycle] [vova] stop complete");
}

juce::String VovaRuntimeHost::getWebUiUrl() const
{
    if (!running || boundPort <= 0)
        return {};
    const auto shownHost = boundHost.isEmpty() || boundHost == "0.0.0.0" ? juce::String("127.0.0.1") : boundHost;
    return "http://" + shownHost + ":" + juce::String(boundPort) + "/";
}

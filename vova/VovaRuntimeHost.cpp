/*
 * Runs at most one runtime server, on a loopback host and the first port from basePort that is not
 * in use. start() reads the settings afresh, restricts the host and leaves the port search to
 * record the server, running, boundHost and boundPort together. stop() clears those four again,
 * and getWebUiUrl() builds its answer from them. A server that fails to start is logged and not
 * reported to the caller.
 */
#include "vova/VovaRuntimeHost.h"

#if YEMT_HAVE_RUNTIME_SERVER
#include "vova/RuntimeServerHandle.h"
#else
namespace vova {
// Gives server.reset() a complete type in a build without the server.
class RuntimeServerHandle {};
}
#endif

namespace {

int readIntInRange(const char* name, int fallback, int lowest, int highest)
{
    const auto text = juce::SystemStats::getEnvironmentVariable(name, {}).trim();
    // Digits only, so a sign, a decimal point or an inner space selects the fallback.
    if (text.isEmpty() || !text.containsOnly("0123456789"))
        return fallback;
    // The range is checked at 64 bits, before narrowing: 4294967297 cast to int first would pass
    // as 1. A value out of range is not clamped, so port 70000 gives 17321, not 65535.
    const auto value = text.getLargeIntValue();
    return value >= lowest && value <= highest ? static_cast<int>(value) : fallback;
}

} // namespace

VovaRuntimeHost::VovaRuntimeHost(YEMTProcessor& owner)
    : processor(owner)
{
    readEnvironment();
    juce::Logger::writeToLog("[lifecycle] [vova] host constructed");
}

VovaRuntimeHost::~VovaRuntimeHost()
{
    juce::Logger::writeToLog("[lifecycle] [vova] host destructor");
    stop();
}

void VovaRuntimeHost::readEnvironment()
{
    host = juce::SystemStats::getEnvironmentVariable("YEMT_VOVA_RUNTIME_HOST", "127.0.0.1");
    basePort = readIntInRange("YEMT_VOVA_RUNTIME_PORT", 17321, 1, 65535);
    portSearchCount = readIntInRange("YEMT_VOVA_RUNTIME_PORT_SEARCH_COUNT", 32, 1, 256);
}

void VovaRuntimeHost::start()
{
    juce::Logger::writeToLog("[lifecycle] [vova] start requested (running=" + juce::String(running ? 1 : 0) + ")");
    if (running) {
        juce::Logger::writeToLog("[lifecycle] [vova] start skipped: already running");
        return;
    }
    // Picks up changes made since construction, and replaces a host that an earlier start() had
    // overwritten with the fallback.
    readEnvironment();
    // The match is exact: "LOCALHOST" or "::1" also falls back.
    if (host != "127.0.0.1" && host != "localhost") {
        juce::Logger::writeToLog("[vova] runtime host must be 127.0.0.1 or localhost; falling back to 127.0.0.1");
        host = "127.0.0.1";
    }
    try {
        if (!startOnFirstFreePort())
            return;
    } catch (const std::exception& e) {
        server.reset();
        juce::Logger::writeToLog("[vova] runtime failed to start: " + juce::String(e.what()));
        return;
    } catch (...) {
        server.reset();
        juce::Logger::writeToLog("[vova] runtime failed to start: unknown error");
        return;
    }
    juce::Logger::writeToLog("[lifecycle] [vova] start success host=" + boundHost + " port=" + juce::String(boundPort));
    juce::Logger::writeToLog("[vova] runtime listening on ws://" + boundHost + ":" + juce::String(boundPort));
}

bool VovaRuntimeHost::startOnFirstFreePort()
{
#if YEMT_HAVE_RUNTIME_SERVER
    // The last port is inclusive: 17321 with a count of 32 ends at 17352, while 65530 with the
    // same count is cut off at 65535.
    const int lastPort = juce::jmin(65535, basePort + portSearchCount - 1);
    for (int port = basePort; port <= lastPort; ++port) {
        // Scripts reach the looper through the host API the server's Lua
        // runtime owns; until the processor's own host API exists, the
        // server runs with the in-memory one.
        auto candidate = std::make_unique<vova::RuntimeServerHandle>(nullptr);
        try {
            candidate->start(host.toStdString(), port);
        } catch (const vova::RuntimeStartError& e) {
            if (e.isAddressInUse())
                continue;  // one server per try; only a busy port moves on
            throw;
        }
        // Ownership moves only after a successful start, so a failed try leaves server as it was
        // and its candidate is destroyed on leaving the loop body.
        server = std::move(candidate);
        running = true;
        boundHost = host;
        boundPort = server->boundPort();
        return true;
    }
    juce::Logger::writeToLog("[vova] runtime failed to start: no free port from " + juce::String(basePort) + " to "
                             + juce::String(lastPort));
    return false;
#else
    juce::Logger::writeToLog("[vova] runtime failed to start: runtime server not available in this build");
    return false;
#endif
}

void VovaRuntimeHost::stop()
{
    juce::Logger::writeToLog("[lifecycle] [vova] stop requested (running=" + juce::String(running ? 1 : 0) + ")");
    if (!running) {
        juce::Logger::writeToLog("[lifecycle] [vova] stop no-op: no active server");
        return;
    }
    // A std::exception is logged and the cleanup below still runs; otherwise running would stay
    // true and the next start() would be skipped.
    try {
#if YEMT_HAVE_RUNTIME_SERVER
        if (server != nullptr)
            server->stop();  // closes every WebSocket (1001 "shutdown") and joins the threads
#endif
    } catch (const std::exception& e) {
        juce::Logger::writeToLog("[vova] runtime stop error: " + juce::String(e.what()));
    }
    server.reset();
    running = false;
    boundHost.clear();
    boundPort = 0;
    juce::Logger::writeToLog("[lifecycle] [vova] stop complete");
}

juce::String VovaRuntimeHost::getWebUiUrl() const
{
    if (!running || boundPort <= 0)
        return {};
    // start() admits only two loopback names, so boundHost normally passes through unchanged; an
    // empty or wildcard host is shown as loopback because a browser needs a concrete destination.
    const auto shownHost = boundHost.isEmpty() || boundHost == "0.0.0.0" ? juce::String("127.0.0.1") : boundHost;
    return "http://" + shownHost + ":" + juce::String(boundPort) + "/";
}

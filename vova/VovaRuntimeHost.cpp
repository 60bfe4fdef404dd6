#include "vova/VovaRuntimeHost.h"

namespace {

int readIntInRange(const char* name, int fallback, int lowest, int highest)
{
    const auto text = juce::SystemStats::getEnvironmentVariable(name, {}).trim();
    if (text.isEmpty() || !text.containsOnly("0123456789"))
        return fallback;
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
    readEnvironment();
    if (host != "127.0.0.1" && host != "localhost") {
        juce::Logger::writeToLog("[vova] runtime host must be 127.0.0.1 or localhost; falling back to 127.0.0.1");
        host = "127.0.0.1";
    }
    // The runtime server is not part of this build yet; the host reports the
    // failure the way it reports any other start failure.
    juce::Logger::writeToLog("[vova] runtime failed to start: runtime server not available in this build");
}

void VovaRuntimeHost::stop()
{
    juce::Logger::writeToLog("[lifecycle] [vova] stop requested (running=" + juce::String(running ? 1 : 0) + ")");
    if (!running) {
        juce::Logger::writeToLog("[lifecycle] [vova] stop no-op: no active server");
        return;
    }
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

#pragma once
// Owns the live-coding runtime's lifetime for one processor: reads the host and
// port settings, starts the runtime server (with a host API on this
// processor) on the first free port of its search window and stops it.
// Message thread only. Failures are log lines, never exceptions.

#include <juce_core/juce_core.h>

#include <memory>

namespace yemt {
class RuntimeLooper;
}
class RuntimeCallCarrier;
namespace vova {
class RuntimeServerHandle;
}

class VovaRuntimeHost {
public:
    explicit VovaRuntimeHost(yemt::RuntimeLooper& looper);
    ~VovaRuntimeHost();

    void start();
    void stop();
    bool isRunning() const { return running; }
    // "http://host:port/" while running with a bound port, else empty.
    juce::String getWebUiUrl() const;

    // The settings as read from the environment (defaults 127.0.0.1, 17321, 32).
    juce::String configuredHost() const { return host; }
    int configuredBasePort() const { return basePort; }
    int configuredPortSearchCount() const { return portSearchCount; }

private:
    void readEnvironment();
    bool startOnFirstFreePort();

    yemt::RuntimeLooper& looper;
    juce::String host{"127.0.0.1"};
    int basePort = 17321;
    int portSearchCount = 32;
    bool running = false;
    juce::String boundHost;
    int boundPort = 0;
    std::unique_ptr<vova::RuntimeServerHandle> server;
    std::shared_ptr<RuntimeCallCarrier> callCarrier;
};

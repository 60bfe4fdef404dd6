#pragma once
// The bridge to the live-coding runtime: owns the runtime host (its server's
// I/O and worker threads) from the first start until the processor goes.
//
// Threads: message thread only. stop() joins the runtime's threads and closes
// every connection; the processor calls it first thing in its destructor, so
// no host API call reaches a half-destroyed processor.

#include <juce_core/juce_core.h>

#include <memory>

class VovaRuntimeHost;

namespace yemt {

class RuntimeLooper;

class RuntimeHostBridge {
public:
    RuntimeHostBridge();
    ~RuntimeHostBridge();

    // Creates the host for this processor when missing.
    void create(RuntimeLooper& looper);
    // Starts the host (a second start of a running host does nothing).
    void start();
    void stop();
    bool exists() const { return host != nullptr; }
    bool isRunning() const;
    // Empty unless the host runs.
    juce::String webUiUrl() const;

private:
    std::unique_ptr<VovaRuntimeHost> host;
};

} // namespace yemt

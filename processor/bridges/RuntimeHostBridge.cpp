/*
 * Keeps at most one runtime host and passes starts, stops and queries on to it. A start without a
 * prior create does nothing, and stop destroys the host, so starting again after it needs another
 * create.
 */
#include "processor/bridges/RuntimeHostBridge.h"

#include "processor/bridges/VovaRuntimeHost.h"

namespace yemt {

RuntimeHostBridge::RuntimeHostBridge() = default;

RuntimeHostBridge::~RuntimeHostBridge()
{
    stop();
}

void RuntimeHostBridge::create(RuntimeLooper& looper)
{
    if (host == nullptr)
        host = std::make_unique<VovaRuntimeHost>(looper);
}

void RuntimeHostBridge::start()
{
    if (host != nullptr)
        host->start();
}

void RuntimeHostBridge::stop()
{
    if (host == nullptr)
        return;
    host->stop();
    host.reset();
}

bool RuntimeHostBridge::isRunning() const
{
    return host != nullptr && host->isRunning();
}

juce::String RuntimeHostBridge::webUiUrl() const
{
    return isRunning() ? host->getWebUiUrl() : juce::String();
}

} // namespace yemt

/*
 * Opens the first listed port whose link reports a plausible grid size, then reads key events by
 * polling and passes LED levels to the link. deviceInfo is filled only after the size check and
 * reset by close. Keys reach the handler on the thread that calls poll. The stop flag is checked
 * between ports, between tries and during the pauses.
 */
#include "grid/SerialGridDevice.h"

#include "grid/platform/SerialPortDiscovery.h"

#include <chrono>
#include <thread>

namespace {

bool stopSet(const std::atomic<bool>* stopRequested)
{
    return stopRequested != nullptr && stopRequested->load(std::memory_order_acquire);
}

// Sleeps up to milliseconds, in short steps so that a stop request ends it.
void sleepUnlessStopped(int milliseconds, const std::atomic<bool>* stopRequested)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!stopSet(stopRequested)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return;
        // Sleeps the shorter of the time left and 5 ms: with 3 ms left it asks for 3, and a stop
        // is noticed after about one step.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(5)));
    }
}

} // namespace

SerialGridDevice::~SerialGridDevice()
{
    close();
}

std::vector<std::string> SerialGridDevice::listSerialPorts()
{
    return listPlatformSerialPorts();
}

bool SerialGridDevice::connectFirstAvailable(const std::atomic<bool>* stopRequested)
{
    for (const auto& port : listSerialPorts()) {
        if (stopSet(stopRequested))
            return false;
        if (open(port, stopRequested))
            return true;
    }
    return false;
}

// Tries up to 6 times with a pause of 100 ms after each failure, so a port that never opens costs
// about 600 ms of sleep. A port that opens with an implausible size is closed and not tried again.
bool SerialGridDevice::open(const std::string& portName, const std::atomic<bool>* stopRequested)
{
    close();
    bool opened = false;
    for (int attempt = 0; attempt < openTries && !opened; ++attempt) {
        if (stopSet(stopRequested))
            return false;
        opened = link.open(portName, stopRequested);
        if (!opened)
            sleepUnlessStopped(retrySleepMs, stopRequested);
    }
    if (!opened)
        return false;
    if (!isPlausibleGridSize(link.cols(), link.rows())) {
        link.close();
        return false;
    }
    GridDeviceInfo info;
    info.key = portName;
    info.id = link.serialNumber();
    info.type = link.friendlyName();
    info.backend = link.protocolName();
    info.rows = link.rows();
    info.cols = link.cols();
    deviceInfo = std::move(info);
    clearLeds();
    return true;
}

void SerialGridDevice::close()
{
    link.close();
    deviceInfo.reset();
}

// Passes the link's result on: above 0 an event was taken, 0 none is pending, below 0 the link
// failed. Without a handler events are still consumed.
int SerialGridDevice::handleNextEvent()
{
    GridDeviceMessage key;
    const int result = link.nextKeyEvent(key);
    if (result > 0 && keyHandler)
        keyHandler(key.x, key.y, key.down);
    return result;
}

// Looks for an event about once per millisecond until one comes or the time is up. Running out of
// time counts as success; only a closed or failing link gives false.
bool SerialGridDevice::poll(int timeoutMs)
{
    if (!link.isOpen())
        return false;
    const auto start = std::chrono::steady_clock::now();
    int result = handleNextEvent();
    while (result == 0) {
        if (timeoutMs == 0)
            return true;
        const auto elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // A negative timeout never passes this test, so the wait then ends only with an event or
        // an error.
        if (timeoutMs > 0 && elapsedMs >= timeoutMs)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        result = handleNextEvent();
    }
    // The first event ends the wait, and the rest are taken without sleeping. Ending on 0 means
    // the queue is empty, ending below 0 means the link failed after some keys were delivered.
    while (result > 0)
        result = handleNextEvent();
    return result == 0;
}

bool SerialGridDevice::sendLedLevelMap(int xOffset, int yOffset, const uint8_t* levels)
{
    if (!link.isOpen() || levels == nullptr)
        return false;
    return link.ledLevelMap(xOffset, yOffset, levels);
}

bool SerialGridDevice::clearLeds()
{
    if (!link.isOpen())
        return false;
    // Grids without brightness levels only know on and off.
    return link.ledLevelAll(0) || link.ledAll(false);
}

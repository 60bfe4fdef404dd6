#pragma once
// A monome grid on a serial port, driven directly when the serialosc service
// is not there: lists the ports, opens the first that holds a grid, reports
// keys through a handler and shows LED levels 8 x 8 keys at a time.
//
// Threads: every operation runs on the grid thread while MonomeRuntime runs;
// MonomeRuntime::stop calls clearLeds and close on the message thread only
// after the grid thread has ended.

#include "grid/GridTypes.h"
#include "grid/serial/SerialGridLink.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class SerialGridDevice {
public:
    using KeyHandler = std::function<void(unsigned x, unsigned y, bool down)>;

    static constexpr int openTries = 6;
    static constexpr int retrySleepMs = 100;

    SerialGridDevice() = default;
    ~SerialGridDevice();
    SerialGridDevice(const SerialGridDevice&) = delete;
    SerialGridDevice& operator=(const SerialGridDevice&) = delete;

    static std::vector<std::string> listSerialPorts();

    // Both give up early (false) once *stopRequested is set.
    bool connectFirstAvailable(const std::atomic<bool>* stopRequested = nullptr);
    bool open(const std::string& portName, const std::atomic<bool>* stopRequested = nullptr);
    void close();
    bool isConnected() const { return link.isOpen(); }
    const std::optional<GridDeviceInfo>& getDeviceInfo() const { return deviceInfo; }
    void setKeyHandler(KeyHandler handler) { keyHandler = std::move(handler); }

    // Handles every pending key event, waiting up to timeoutMs for the first
    // (0: no wait, negative: no limit); false on a hang-up or read error.
    bool poll(int timeoutMs);
    bool sendLedLevelMap(int xOffset, int yOffset, const uint8_t* levels);
    bool clearLeds();

private:
    int handleNextEvent();

    SerialGridLink link;
    std::optional<GridDeviceInfo> deviceInfo;
    KeyHandler keyHandler;
};

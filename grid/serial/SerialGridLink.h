#pragma once
// One grid on a serial port, spoken to in its own protocol: identifies the
// model when it opens, reads key events one at a time, writes LED messages.
// This is the layer that SerialGridDevice builds on.
//
// Threads: one thread at a time (the grid thread while the runtime runs).

#include "grid/platform/SerialPort.h"
#include "grid/serial/GridSerialCodec.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class SerialGridLink {
public:
    // How long a grid that must answer (extended protocol) is given to
    // report its identity and size before the port counts as no grid.
    static constexpr int probeTimeoutMs = 300;

    SerialGridLink() = default;
    SerialGridLink(const SerialGridLink&) = delete;
    SerialGridLink& operator=(const SerialGridLink&) = delete;

    // Opens the port and identifies the grid behind it. False when the port
    // does not open, no grid answers within the probe time, or *stopRequested
    // is set meanwhile.
    bool open(const std::string& portName, const std::atomic<bool>* stopRequested = nullptr);
    void close();
    bool isOpen() const { return port_.isOpen(); }

    // Reads at most one key event: 1 when one was read into key, 0 when
    // nothing is pending, -1 on a hang-up or a read error.
    int nextKeyEvent(GridDeviceMessage& key);

    bool ledLevelMap(int xOffset, int yOffset, const uint8_t* levels);
    bool ledLevelAll(uint8_t level); // false on grids without levels
    bool ledAll(bool on);

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    const std::string& serialNumber() const { return serialNumber_; }
    const std::string& friendlyName() const { return friendlyName_; }
    const char* protocolName() const;

private:
    bool probe(const std::atomic<bool>* stopRequested);
    int readMore(int timeoutMs);
    bool takeMessage(GridDeviceMessage& message);
    bool sendOutput();

    SerialPort port_;
    std::unique_ptr<GridSerialCodec> codec_;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> output_;
    int rows_ = 0;
    int cols_ = 0;
    std::string serialNumber_;
    std::string friendlyName_;
};

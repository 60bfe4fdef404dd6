#pragma once
// A stand-in for the serialosc service and the grids behind it, speaking OSC
// over UDP on 127.0.0.1 through liblo's encoder and decoder (independent of
// JUCE's). It answers /serialosc/list with the devices it announces and the
// /sys handshake of each device, records every message it receives, and sends
// keys, adds and removes on request.

#include "tests/support/HangLimit.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gridtest {

struct OscArg {
    char type = 'i';
    int32_t i = 0;
    float f = 0.0f;
    std::string s;
};

inline OscArg intArg(int32_t value)
{
    OscArg arg;
    arg.type = 'i';
    arg.i = value;
    return arg;
}
inline OscArg stringArg(std::string value)
{
    OscArg arg;
    arg.type = 's';
    arg.s = std::move(value);
    return arg;
}
inline OscArg floatArg(float value)
{
    OscArg arg;
    arg.type = 'f';
    arg.f = value;
    return arg;
}

struct OscPacket {
    int socketIndex = 0; // 0: the service; 1 + n: device n
    int senderPort = 0;
    std::string path;
    std::vector<OscArg> args;
};

struct FakeGridDevice {
    std::string id;
    std::string type = "monome 128";
    int32_t cols = 16;
    int32_t rows = 8;
    std::string prefix = "/monome";
    // How long after the size the prefix follows (a loaded machine stretches
    // serialosc's few milliseconds).
    int prefixDelayMs = 20;
    bool answersInfo = true;
    std::string idReply;   // empty: the device's own id
    bool announced = true; // listed in answers to /serialosc/list
};

class FakeSerialOsc {
public:
    FakeSerialOsc();
    ~FakeSerialOsc();

    int servicePort() const { return servicePort_; }
    // Adds a device with a socket of its own; returns its index.
    int addDevice(const FakeGridDevice& device);
    int devicePort(int deviceIndex) const;
    void setServiceSilent(bool silent);
    void setDeviceAnnounced(int deviceIndex, bool announced);

    // The port the client asked replies to go to (from /serialosc/list), 0
    // before it asked.
    int clientPort() const;

    // Sends a message to the client's receive port, from the service's socket
    // (deviceIndex -1) or a device's.
    void sendToClient(int deviceIndex, const std::string& path, const std::vector<OscArg>& args);
    void announce(int deviceIndex);
    void sendKey(int deviceIndex, int32_t x, int32_t y, int32_t state);

    std::vector<OscPacket> received() const;
    std::vector<OscPacket> receivedWithPath(const std::string& path) const;
    void clearReceived();
    bool waitFor(const std::function<bool(const std::vector<OscPacket>&)>& condition,
                 int timeoutMs = yemt::test::kHangLimitMs) const;

private:
    struct Endpoint {
        int fd = -1;
        int port = 0;
        FakeGridDevice device;
    };

    void serve();
    void handle(size_t endpointIndex, const OscPacket& packet);
    void sendFrom(int fd, int port, const std::string& path, const std::vector<OscArg>& args) const;
    int endpointFd(int deviceIndex) const;

    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::vector<Endpoint> endpoints; // [0] the service, then the devices
    std::vector<OscPacket> packets;
    int servicePort_ = 0;
    int serviceFd_ = -1;
    int clientPort_ = 0;
    bool serviceSilent = false;
    bool stopping = false;
    std::thread thread;
};

// Opens a UDP socket bound to 127.0.0.1 on an ephemeral port.
int openLoopbackUdpSocket(int& port);

} // namespace gridtest

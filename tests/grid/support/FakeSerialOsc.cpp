/*
 * Plays the serialosc service and its grids on loopback UDP sockets, one socket for the service
 * and one for each device. A background thread polls the sockets, records each packet it can
 * decode, wakes waiting tests and then answers list and info requests. Tests call the public
 * methods from their own thread, so the endpoints, the packets and the flags are shared under one
 * mutex. The service is endpoint 0, which puts device n at endpoint n + 1. A list or notify
 * request supplies the port that later sends to the client use, so it has to arrive before them.
 */
#include "tests/grid/support/FakeSerialOsc.h"

#include <lo/lo.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace gridtest {

// The caller owns the returned descriptor. A failed socket or bind call throws instead of
// returning an error value.
int openLoopbackUdpSocket(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so parallel tests do not collide; getsockname below
    // reads back which one it chose.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind failed");
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

namespace {

// Returns false when liblo cannot parse the bytes, and then leaves the packet's path and arguments
// untouched.
bool decode(const uint8_t* data, size_t size, OscPacket& packet)
{
    int result = 0;
    lo_message message = lo_message_deserialise(const_cast<uint8_t*>(data), size, &result);
    if (message == nullptr)
        return false;
    // The deserialised message does not carry the path, so it is taken from the start of the raw
    // bytes.
    packet.path = lo_get_path(const_cast<uint8_t*>(data), static_cast<ssize_t>(size));
    const char* types = lo_message_get_types(message);
    lo_arg** argv = lo_message_get_argv(message);
    const int count = lo_message_get_argc(message);
    for (int i = 0; i < count; ++i) {
        OscArg arg;
        // An argument of a type other than i, f or s keeps its type letter but default values, so
        // later arguments keep their positions.
        arg.type = types[i];
        // liblo's argument records are not always aligned for its union:
        // read them as bytes.
        const auto* raw = reinterpret_cast<const char*>(argv[i]);
        if (types[i] == 'i')
            std::memcpy(&arg.i, raw, sizeof arg.i);
        else if (types[i] == 'f')
            std::memcpy(&arg.f, raw, sizeof arg.f);
        else if (types[i] == 's')
            arg.s = raw;
        packet.args.push_back(arg);
    }
    // The strings were copied into the packet above, so nothing in it points into the message
    // freed here.
    lo_message_free(message);
    return true;
}

} // namespace

FakeSerialOsc::FakeSerialOsc()
{
    Endpoint service;
    service.fd = openLoopbackUdpSocket(service.port);
    // Both service fields are set before the thread starts and not changed afterwards, which is
    // why they are read without the mutex.
    servicePort_ = service.port;
    serviceFd_ = service.fd;
    endpoints.push_back(service);
    thread = std::thread([this] { serve(); });
}

FakeSerialOsc::~FakeSerialOsc()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    // The thread has to end before the sockets close, or it could poll and read closed
    // descriptors. The 10 ms poll timeout in serve lets it notice the flag even when no packet
    // comes.
    thread.join();
    for (auto& endpoint : endpoints)
        ::close(endpoint.fd);
}

int FakeSerialOsc::addDevice(const FakeGridDevice& device)
{
    Endpoint endpoint;
    endpoint.fd = openLoopbackUdpSocket(endpoint.port);
    endpoint.device = device;
    std::lock_guard<std::mutex> lock(mutex);
    endpoints.push_back(endpoint);
    // The service takes one entry: after the first device is added the size is 2 and the index
    // returned is 0.
    return static_cast<int>(endpoints.size()) - 2;
}

int FakeSerialOsc::devicePort(int deviceIndex) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return endpoints.at(static_cast<size_t>(deviceIndex) + 1).port;
}

int FakeSerialOsc::endpointFd(int deviceIndex) const
{
    if (deviceIndex < 0)
        return serviceFd_;
    std::lock_guard<std::mutex> lock(mutex);
    return endpoints.at(static_cast<size_t>(deviceIndex + 1)).fd;
}

void FakeSerialOsc::setServiceSilent(bool silent)
{
    std::lock_guard<std::mutex> lock(mutex);
    serviceSilent = silent;
}

void FakeSerialOsc::setDeviceAnnounced(int deviceIndex, bool announced)
{
    std::lock_guard<std::mutex> lock(mutex);
    endpoints.at(static_cast<size_t>(deviceIndex) + 1).device.announced = announced;
}

int FakeSerialOsc::clientPort() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return clientPort_;
}

// Takes no lock, so both the serving thread and the test's thread can call it with values they
// have already copied out.
void FakeSerialOsc::sendFrom(int fd, int port, const std::string& path, const std::vector<OscArg>& args) const
{
    lo_message message = lo_message_new();
    // A type other than i or f is sent as a string, taken from the argument's s field.
    for (const auto& arg : args) {
        if (arg.type == 'i')
            lo_message_add_int32(message, arg.i);
        else if (arg.type == 'f')
            lo_message_add_float(message, arg.f);
        else
            lo_message_add_string(message, arg.s.c_str());
    }
    size_t length = 0;
    // With no buffer given, liblo allocates one of the right size, which has to be released with
    // free.
    void* data = lo_message_serialise(message, path.c_str(), nullptr, &length);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<uint16_t>(port));
    ::sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    std::free(data);
    lo_message_free(message);
}

void FakeSerialOsc::sendToClient(int deviceIndex, const std::string& path, const std::vector<OscArg>& args)
{
    sendFrom(endpointFd(deviceIndex), clientPort(), path, args);
}

void FakeSerialOsc::announce(int deviceIndex)
{
    FakeGridDevice device;
    int port = 0;
    {
        // The mutex is not recursive and sendToClient locks it again, so the values are copied and
        // the lock released before sending.
        std::lock_guard<std::mutex> lock(mutex);
        device = endpoints.at(static_cast<size_t>(deviceIndex) + 1).device;
        port = endpoints.at(static_cast<size_t>(deviceIndex) + 1).port;
    }
    sendToClient(-1, "/serialosc/device", {stringArg(device.id), stringArg(device.type), intArg(port)});
}

void FakeSerialOsc::sendKey(int deviceIndex, int32_t x, int32_t y, int32_t state)
{
    std::string prefix;
    {
        std::lock_guard<std::mutex> lock(mutex);
        prefix = endpoints.at(static_cast<size_t>(deviceIndex) + 1).device.prefix;
    }
    sendToClient(deviceIndex, prefix + "/grid/key", {intArg(x), intArg(y), intArg(state)});
}

std::vector<OscPacket> FakeSerialOsc::received() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return packets;
}

std::vector<OscPacket> FakeSerialOsc::receivedWithPath(const std::string& path) const
{
    std::vector<OscPacket> matching;
    // Works on the copy that received() returns, so the mutex is not held during the comparison.
    for (const auto& packet : received())
        if (packet.path == path)
            matching.push_back(packet);
    return matching;
}

void FakeSerialOsc::clearReceived()
{
    std::lock_guard<std::mutex> lock(mutex);
    packets.clear();
}

// The condition is tested before any waiting, so packets that arrived earlier count; the result is
// false if it still fails at the timeout. It runs with the mutex held and so must not call methods
// of this object that lock it, such as received().
bool FakeSerialOsc::waitFor(const std::function<bool(const std::vector<OscPacket>&)>& condition, int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return condition(packets); });
}

void FakeSerialOsc::serve()
{
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        // The list is rebuilt each round, so a device added while the thread polls is picked up in
        // the next one. Polling happens without the lock, which keeps callers from waiting on it.
        std::vector<pollfd> fds;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
            for (const auto& endpoint : endpoints)
                fds.push_back({endpoint.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 10) <= 0)
            continue;
        // Endpoints are only ever appended, so a position in this snapshot still names the same
        // endpoint in handle.
        for (size_t index = 0; index < fds.size(); ++index) {
            if ((fds[index].revents & POLLIN) == 0)
                continue;
            sockaddr_in sender{};
            socklen_t senderSize = sizeof sender;
            const ssize_t size = ::recvfrom(fds[index].fd, buffer.data(), buffer.size(), 0,
                                            reinterpret_cast<sockaddr*>(&sender), &senderSize);
            OscPacket packet;
            packet.socketIndex = static_cast<int>(index);
            packet.senderPort = ntohs(sender.sin_port);
            if (size <= 0 || !decode(buffer.data(), static_cast<size_t>(size), packet))
                continue;
            // Recorded before it is answered, so that a client that has its
            // answer also finds its request here.
            {
                std::lock_guard<std::mutex> lock(mutex);
                packets.push_back(packet);
            }
            arrived.notify_all();
            handle(index, packet);
        }
    }
}

void FakeSerialOsc::handle(size_t endpointIndex, const OscPacket& packet)
{
    // A missing argument or one that is not an integer reads as 0 instead of failing.
    const auto intAt = [&](size_t i) {
        return i < packet.args.size() && packet.args[i].type == 'i' ? packet.args[i].i : 0;
    };
    if (endpointIndex == 0) {
        if (packet.path != "/serialosc/list" && packet.path != "/serialosc/notify")
            return;
        std::vector<std::pair<FakeGridDevice, int>> listed;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The reply port is the second argument of both requests. It is stored even when the
            // service is silent, so announce can still reach the client.
            clientPort_ = intAt(1);
            if (packet.path == "/serialosc/notify" || serviceSilent)
                return;
            // Starts at 1 to skip the service's own entry. The devices are copied so that the
            // sending below runs without the lock.
            for (size_t i = 1; i < endpoints.size(); ++i)
                if (endpoints[i].device.announced)
                    listed.emplace_back(endpoints[i].device, endpoints[i].port);
        }
        for (const auto& [device, port] : listed)
            sendFrom(serviceFd_, intAt(1), "/serialosc/device",
                     {stringArg(device.id), stringArg(device.type), intArg(port)});
        return;
    }

    // From here on the packet came in on a device's socket; other paths are already recorded and
    // need no answer.
    if (packet.path != "/sys/info")
        return;
    FakeGridDevice device;
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        device = endpoints[endpointIndex].device;
        fd = endpoints[endpointIndex].fd;
    }
    if (!device.answersInfo)
        return;
    // Unlike the list request, this one has its reply port as the first argument.
    const int replyPort = intAt(0);
    sendFrom(fd, replyPort, "/sys/id", {stringArg(device.idReply.empty() ? device.id : device.idReply)});
    sendFrom(fd, replyPort, "/sys/size", {intArg(device.cols), intArg(device.rows)});
    // As the service does, the prefix comes after the size; the gap makes a
    // client that stops listening at the size miss it every time.
    std::this_thread::sleep_for(std::chrono::milliseconds(device.prefixDelayMs));
    sendFrom(fd, replyPort, "/sys/prefix", {stringArg(device.prefix)});
}

} // namespace gridtest

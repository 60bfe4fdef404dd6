/*
 * Finds a grid through the serialosc service, takes it over and exchanges OSC messages with it on
 * the loopback interface. connect runs on the caller's thread: it binds a receiver, asks the
 * service for devices, waits for the choice to settle, then asks the chosen device for id, size
 * and prefix. Meanwhile receiveLoop decodes datagrams on its own thread, and oscMessageReceived
 * records them in state guarded by stateMutex, waking waiters through stateChanged. Afterwards
 * poll delivers queued keys on its caller's thread, and the LED methods send straight to the
 * device's port. disconnect stops the thread before it clears the state.
 */
#include "grid/serialosc/SerialOscGridRuntime.h"

#include "grid/serialosc/OscDatagramReader.h"

#include <algorithm>

namespace {

constexpr const char* loopbackHost = "127.0.0.1";
// Waits are cut into slices this long so that a stop request is seen quickly.
constexpr int stopCheckSliceMs = 10;

using Clock = std::chrono::steady_clock;

void log(const juce::String& line)
{
    juce::Logger::writeToLog(line);
}

bool isIntArgument(const juce::OSCMessage& message, int index)
{
    // The index is checked first, so a message with too few arguments is refused without reading
    // past its end.
    return index < message.size() && message[index].isInt32();
}

} // namespace

SerialOscGridRuntime::SerialOscGridRuntime(int daemonPortToUse) : daemonPort(daemonPortToUse) {}

SerialOscGridRuntime::~SerialOscGridRuntime()
{
    disconnect();
}

// The flag belongs to the caller of connect and has to stay alive while connect waits. With no
// flag given, the waits end only by success or by their time limits.
bool SerialOscGridRuntime::stopping() const
{
    return stopFlag != nullptr && stopFlag->load(std::memory_order_acquire);
}

void SerialOscGridRuntime::setKeyCallback(KeyCallback callback)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    keyCallback = std::move(callback);
}

bool SerialOscGridRuntime::isConnected() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return activeDevice.has_value();
}

size_t SerialOscGridRuntime::knownDeviceCount() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return devices.size();
}

// The caller must hold stateMutex. The key callback is left alone, so it stays in place across a
// reconnect.
void SerialOscGridRuntime::resetStateLocked()
{
    devices.clear();
    pendingKeys.clear();
    activeDevice.reset();
    selectedId.clear();
    selectedType.clear();
    selectedPort = 0;
    selectionFrozen = false;
    candidateSeenAt.reset();
    prefix = "/monome";
    reportedRows = 0;
    reportedCols = 0;
    listChanged = false;
    deviceRemoved = false;
    idReceived = false;
    sizeReceived = false;
    prefixReceived = false;
}

bool SerialOscGridRuntime::bindReceiver()
{
    // Bound to the loopback address only: key presses must not be accepted
    // from other hosts. JUCE makes its datagram sockets share their address,
    // and two such sockets bind one port on Linux, the newer one taking every
    // datagram sent there: a port another program (another looper, another
    // grid client) already listens on would seem free, and one it binds later
    // would take our keys and the service's notices. Not shared, a port in
    // use fails the bind and the next try is taken.
    juce::Random random;
    for (int attempt = 0; attempt < 64; ++attempt) {
        // Gives a port from 20000 to 59999. A port in use only costs one of the 64 attempts, each
        // of which starts with a new socket.
        const int port = 20000 + random.nextInt(40000);
        auto socket = std::make_unique<juce::DatagramSocket>(false);
        if (!socket->setEnablePortReuse(false) || !socket->bindToPort(port, loopbackHost))
            continue;
        // The socket must be stored and the stop flag cleared before the thread starts, because
        // receiveLoop reads both at once. A flag left set by an earlier stopReceiving would end
        // the new thread immediately.
        receiveSocket = std::move(socket);
        receiveStop.store(false);
        receiveThread = std::thread([this] { receiveLoop(); });
        receivePort.store(port);
        return true;
    }
    return false;
}

// Blocks until a grid is ready or the attempt has failed. Every failure after the receiver is
// bound goes through disconnect, so no thread, socket or half-filled state is left behind. On
// success activeDevice is set, which is what poll and the LED methods check.
bool SerialOscGridRuntime::connect(const std::atomic<bool>* stopRequested)
{
    disconnect();
    stopFlag = stopRequested;

    if (!bindReceiver()) {
        log("[monome] serialosc receiver bind failed");
        log("[monome] serialosc setup failed");
        return false;
    }

    sendSocket = std::make_unique<juce::DatagramSocket>(false);
    // A port the system picks for a shared socket may be one another shared
    // socket holds (see bindReceiver).
    if (!sendSocket->setEnablePortReuse(false) || !sendSocket->bindToPort(0, loopbackHost)
        || !sender.connectToSocket(*sendSocket, loopbackHost, daemonPort)) {
        log("[monome] serialosc sender connect failed");
        disconnect();
        log("[monome] serialosc setup failed");
        return false;
    }

    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // Done before the first request goes out, so that no reply to it can be wiped.
        resetStateLocked();
    }

    if (!sendNotifyRequest()) {
        log("[monome] serialosc notify request failed");
        disconnect();
        return false;
    }
    if (!sendListRequest()) {
        log("[monome] serialosc list request failed");
        disconnect();
        return false;
    }

    const auto discoveryStart = juce::Time::getMillisecondCounter();
    for (;;) {
        if (stopping()) {
            disconnect();
            return false;
        }
        // The unsigned difference stays right when the millisecond counter wraps: from 4294967290
        // to 10 it gives 16.
        if (juce::Time::getMillisecondCounter() - discoveryStart >= static_cast<juce::uint32>(discoveryLimitMs)) {
            log("[monome] serialosc discovery timed out");
            disconnect();
            return false;
        }
        if (waitForDevice(waitSliceMs))
            break;
        // UDP may lose a request or its reply, and the service may start later than this program,
        // so both requests are repeated after each slice until the discovery limit.
        sendNotifyRequest();
        sendListRequest();
    }

    {
        std::lock_guard<std::mutex> lock(stateMutex);
        log("[monome] serialosc discovered id=" + juce::String::fromUTF8(selectedId.c_str())
            + " type=" + juce::String::fromUTF8(selectedType.c_str()) + " port=" + juce::String(selectedPort));
        // Answers recorded before the choice may come from another device, so they are forgotten
        // here. Only what arrives from now on completes the handshake.
        idReceived = false;
        sizeReceived = false;
        prefixReceived = false;
        reportedRows = 0;
        reportedCols = 0;
        prefix = "/monome";
    }

    const auto handshakeStart = juce::Time::getMillisecondCounter();
    for (;;) {
        if (stopping()) {
            disconnect();
            return false;
        }
        // Host and port are sent ahead of the info request in each round, so that the device
        // directs its messages to this receiver. A failed send ends the attempt just as the time
        // limit does.
        if (juce::Time::getMillisecondCounter() - handshakeStart >= static_cast<juce::uint32>(handshakeLimitMs)
            || !sendHostAndPort() || !sendInfoRequest()) {
            log("[monome] serialosc info handshake timed out");
            disconnect();
            return false;
        }
        if (waitForDeviceInfo(waitSliceMs))
            break;
    }
    // serialosc answers /sys/info with the size before the prefix. The first
    // LED messages (the clear below, the runtime's first whole frame) must go
    // out under the address the device listens to, or they are lost and the
    // grid shows stale levels until they change: the prefix is waited for
    // within the handshake's own limit, asking again each slice, however late
    // a loaded machine delivers it. A device that never names one is driven
    // under "/monome" once the limit is reached.
    while (!waitForPrefix(waitSliceMs)) {
        if (stopping()) {
            disconnect();
            return false;
        }
        // The limit is counted from the start of the handshake, so the time already spent on id
        // and size is not granted again.
        if (juce::Time::getMillisecondCounter() - handshakeStart >= static_cast<juce::uint32>(handshakeLimitMs)) {
            log("[monome] serialosc device named no prefix; using /monome");
            break;
        }
        sendInfoRequest();
    }

    {
        std::unique_lock<std::mutex> lock(stateMutex);
        // Checked again under the lock because the receive thread keeps running: an implausible
        // /sys/size that arrives while the prefix is awaited sets the size back to 0.
        if (!isPlausibleGridSize(reportedCols, reportedRows) || selectedPort <= 0 || selectedId.empty()) {
            // disconnect takes stateMutex itself, and locking it twice on one thread would
            // deadlock.
            lock.unlock();
            disconnect();
            return false;
        }
        GridDeviceInfo info;
        info.key = "serialosc:" + selectedId;
        info.id = selectedId;
        info.type = selectedType;
        info.backend = "serialosc";
        info.rows = reportedRows;
        info.cols = reportedCols;
        activeDevice = std::move(info);
    }
    // Has to follow the block above: clearLeds does nothing until activeDevice is set, and it
    // takes the same mutex.
    clearLeds();
    return true;
}

// Waits for a candidate that has been around for selectionSettleMs, then fixes the choice. The
// time it was first seen is a member, so settling carries on over several calls and may be longer
// than one timeout. Further devices do not restart it; only the loss of every candidate does.
bool SerialOscGridRuntime::waitForDevice(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(stateMutex);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A choice made earlier is final, so no second search is done.
        if (selectionFrozen)
            return selectedPort > 0;
        const auto now = Clock::now();
        auto wakeAt = deadline;
        if (const auto* candidate = chooseGridDevice(devices)) {
            if (!candidateSeenAt)
                candidateSeenAt = now;
            const auto settledAt = *candidateSeenAt + std::chrono::milliseconds(selectionSettleMs);
            if (now >= settledAt) {
                // Chosen once, from every reply that came in while settling:
                // later replies must not move the grid being driven.
                selectedId = candidate->id;
                selectedType = candidate->type;
                selectedPort = candidate->port;
                selectionFrozen = true;
                return true;
            }
            wakeAt = std::min(wakeAt, settledAt);
        } else {
            candidateSeenAt.reset(); // the one seen was removed: settle afresh
        }
        if (now >= deadline || stopping())
            return false;
        // Wakes at the nearest of the deadline, the end of settling and the next stop check, since
        // setting the stop flag does not signal stateChanged.
        wakeAt = std::min(wakeAt, now + std::chrono::milliseconds(stopCheckSliceMs));
        // Waiting releases the mutex, which lets the receive thread add devices. The loop looks at
        // everything afresh after a wake-up, so a spurious one does no harm.
        stateChanged.wait_until(lock, wakeAt);
    }
}

// Returns true once both id and size have been recorded. An implausible size clears its flag
// again, so the wait goes on until a usable one arrives.
bool SerialOscGridRuntime::waitForDeviceInfo(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(stateMutex);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (idReceived && sizeReceived)
            return true;
        const auto now = Clock::now();
        if (now >= deadline || stopping())
            return false;
        stateChanged.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(stopCheckSliceMs)));
    }
}

bool SerialOscGridRuntime::waitForPrefix(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(stateMutex);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!prefixReceived && !stopping()) {
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        stateChanged.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(stopCheckSliceMs)));
    }
    // False covers both a timeout and a stop request; connect tells them apart by asking
    // stopping() itself.
    return prefixReceived;
}

bool SerialOscGridRuntime::sendToDaemon(const juce::OSCMessage& message)
{
    if (receivePort.load() <= 0 || sendSocket == nullptr)
        return false;
    return sender.sendToIPAddress(loopbackHost, daemonPort, message);
}

bool SerialOscGridRuntime::sendNotifyRequest()
{
    if (receivePort.load() <= 0)
        return false;
    // Tells the service where to send its notices about added and removed devices; without a bound
    // receiver there would be no port to name.
    return sendToDaemon(juce::OSCMessage("/serialosc/notify", juce::String(loopbackHost), receivePort.load()));
}

bool SerialOscGridRuntime::sendListRequest()
{
    if (receivePort.load() <= 0)
        return false;
    return sendToDaemon(juce::OSCMessage("/serialosc/list", juce::String(loopbackHost), receivePort.load()));
}

bool SerialOscGridRuntime::sendInfoRequest()
{
    if (receivePort.load() <= 0)
        return false;
    return sendToDevice(juce::OSCMessage("/sys/info", receivePort.load()));
}

bool SerialOscGridRuntime::sendHostAndPort()
{
    // The port is not sent when sending the host failed, and the caller sees a single failure.
    return sendToDevice(juce::OSCMessage("/sys/host", juce::String(loopbackHost)))
           && sendToDevice(juce::OSCMessage("/sys/port", receivePort.load()));
}

bool SerialOscGridRuntime::sendToDevice(const juce::OSCMessage& message)
{
    int32_t port = 0;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // The port is copied so that the mutex is free during the send and the receive thread is
        // not held up. Callers must not hold stateMutex here, as it would be locked twice.
        port = selectedPort;
    }
    if (port < 1 || sendSocket == nullptr)
        return false;
    return sender.sendToIPAddress(loopbackHost, port, message);
}

// A negative timeout waits without limit, 0 only collects what is there, and a positive one is the
// longest wait. False means there is no active device or the driven one was removed; in the second
// case the keys received before are still delivered first.
bool SerialOscGridRuntime::poll(int timeoutMs)
{
    bool listWasChanged = false;
    bool removed = false;
    {
        std::unique_lock<std::mutex> lock(stateMutex);
        if (!activeDevice)
            return false;
        // Testing the state inside the wait covers events that came before the call as well as
        // wake-ups without cause.
        const auto ready = [this] { return !pendingKeys.empty() || listChanged || deviceRemoved; };
        if (timeoutMs < 0)
            stateChanged.wait(lock, ready);
        else if (timeoutMs > 0)
            stateChanged.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeoutMs), ready);
        deliveredKeys.clear();
        // Swapping with the emptied list takes the whole queue at once, so the receive thread is
        // blocked only briefly and can queue new keys while these are delivered.
        std::swap(deliveredKeys, pendingKeys);
        listWasChanged = listChanged;
        listChanged = false;
        // Unlike listChanged this flag is not cleared, so later calls also report the removal
        // until the state is reset.
        removed = deviceRemoved;
    }

    if (listWasChanged) {
        // serialosc sends one notice per registration, so the client registers again after each
        // change or it would hear of no further ones.
        sendNotifyRequest();
        sendInfoRequest();
    }

    if (!deliveredKeys.empty()) {
        KeyCallback callback;
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            // Copied under the lock and called without it, so a callback may use methods that lock
            // stateMutex, such as setKeyCallback or sendLedLevelMap.
            callback = keyCallback;
        }
        if (callback)
            for (const auto& key : deliveredKeys)
                callback(key.x, key.y, key.pressed);
        deliveredKeys.clear();
    }
    return !removed;
}

// Sends one 8 x 8 block; levels must point to 64 values. False also covers the time before connect
// has succeeded and after disconnect.
bool SerialOscGridRuntime::sendLedLevelMap(int xOffset, int yOffset, const uint8_t* levels)
{
    if (levels == nullptr)
        return false;
    std::string address;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!activeDevice || selectedPort <= 0)
            return false;
        // With the prefix "/monome" this gives "/monome/grid/led/level/map". It is built under the
        // lock because the receive thread may replace the prefix.
        address = prefix + "/grid/led/level/map";
    }
    try {
        juce::OSCMessage message{juce::OSCAddressPattern(juce::String::fromUTF8(address.c_str()))};
        message.addInt32(xOffset);
        message.addInt32(yOffset);
        // OSC carries each level as an integer of its own, and values above 15 are cut to 15, so
        // 200 is sent as 15.
        for (int i = 0; i < 64; ++i)
            message.addInt32(std::min<int>(levels[i], 15));
        return sendToDevice(message);
    } catch (const juce::OSCFormatError&) {
        return false; // the device reported a prefix that is no OSC address
    }
}

// Sets every LED to level 0 with one message, whatever the size of the grid.
bool SerialOscGridRuntime::clearLeds()
{
    std::string address;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!activeDevice || selectedPort <= 0)
            return false;
        address = prefix + "/grid/led/level/all";
    }
    try {
        juce::OSCMessage message{juce::OSCAddressPattern(juce::String::fromUTF8(address.c_str()))};
        message.addInt32(0);
        return sendToDevice(message);
    } catch (const juce::OSCFormatError&) {
        return false;
    }
}

// The sender lets go of the socket before it is destroyed, and the receive thread is joined before
// the reset, or a late message could fill the state again. The mutex is taken only after the join:
// oscMessageReceived needs it, and holding it would keep the thread from finishing. For the same
// reason this must not run on the receive thread, which cannot join itself. It may be called when
// nothing is connected.
void SerialOscGridRuntime::disconnect()
{
    sender.disconnect();
    sendSocket.reset();
    stopReceiving();
    std::lock_guard<std::mutex> lock(stateMutex);
    resetStateLocked();
}

void SerialOscGridRuntime::receiveLoop()
{
    // The largest UDP payload: nothing a datagram declares can reach past it.
    std::vector<char> buffer(65535);
    std::vector<juce::OSCMessage> messages;
    while (!receiveStop.load(std::memory_order_acquire)) {
        // Waits at most 100 ms, so the stop flag is looked at regularly even when nothing arrives.
        // A negative result ends the thread, while 0 is only a timeout.
        const int ready = receiveSocket->waitUntilReady(true, 100);
        if (ready < 0)
            return;
        if (ready == 0)
            continue;
        const int bytesRead = receiveSocket->read(buffer.data(), static_cast<int>(buffer.size()), false);
        if (bytesRead < 0)
            return;
        if (bytesRead == 0)
            continue;
        // The list is reused for each datagram, and readOscDatagram appends, so old messages would
        // otherwise be handled twice.
        messages.clear();
        if (!readOscDatagram(buffer.data(), static_cast<size_t>(bytesRead), messages)) {
            // A malformed datagram is counted and dropped whole; the loop carries on with the next
            // one.
            droppedDatagramCount.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        for (const auto& message : messages)
            oscMessageReceived(message);
    }
}

void SerialOscGridRuntime::stopReceiving()
{
    // Set before the socket is shut down, so that a thread woken by the shutdown finds the flag
    // when it comes round to the loop condition.
    receiveStop.store(true, std::memory_order_release);
    // Closing the socket wakes the receive thread at once instead of after
    // its next 100 ms wait.
    if (receiveSocket != nullptr)
        receiveSocket->shutdown();
    if (receiveThread.joinable())
        receiveThread.join();
    // Destroyed only after the join, because receiveLoop uses the socket until it returns.
    receiveSocket.reset();
}

// Leaves text as it was when the argument is no string; the remove branch below relies on that to
// keep its id empty.
bool SerialOscGridRuntime::readStringArgument(const juce::OSCArgument& argument, std::string& text)
{
    if (!argument.isString())
        return false;
    text = argument.getString().toStdString();
    return true;
}

// Runs on the receive thread. Arguments are checked before the mutex is taken, so messages with
// the wrong arguments never hold up the other threads. Each branch that reaches the end must have
// locked: the shared unlock there throws on a lock that is not held. An early return wakes nobody,
// and the lock's destructor releases the mutex if it was taken.
void SerialOscGridRuntime::oscMessageReceived(const juce::OSCMessage& message)
{
    const auto address = message.getAddressPattern().toString().toStdString();
    std::unique_lock<std::mutex> lock(stateMutex, std::defer_lock);

    if (address == "/serialosc/device") {
        SerialOscDeviceInfo device;
        if (message.size() < 3 || !readStringArgument(message[0], device.id)
            || !readStringArgument(message[1], device.type) || !message[2].isInt32())
            return;
        device.port = message[2].getInt32();
        // Together with maxKnownDevices this bounds the memory that device replies can take up.
        if (device.id.size() > maxDeviceTextBytes || device.type.size() > maxDeviceTextBytes)
            return;
        lock.lock();
        // The choice is made once; later replies could only grow the map.
        if (selectionFrozen)
            return;
        // An id already in the map is updated even when the map is full; the limit applies to new
        // ids only.
        const auto known = devices.find(device.id);
        if (known != devices.end())
            known->second = std::move(device);
        else if (devices.size() < maxKnownDevices)
            devices.emplace(device.id, std::move(device));
        else
            return;
    } else if (address == "/serialosc/add") {
        lock.lock();
        // Nothing is added to the map here; poll sees the flag and registers for the next notice.
        listChanged = true;
    } else if (address == "/serialosc/remove") {
        std::string id;
        // A notice without a readable id still counts as a change of the list but removes no
        // device.
        if (message.size() >= 1)
            readStringArgument(message[0], id);
        lock.lock();
        listChanged = true;
        if (!id.empty()) {
            devices.erase(id);
            // Only the removal of the chosen grid ends the session; others merely leave the map.
            if (id == selectedId)
                deviceRemoved = true;
        }
    } else if (address == "/sys/id") {
        std::string id;
        if (message.size() < 1 || !readStringArgument(message[0], id))
            return;
        lock.lock();
        // Once a grid is chosen, an id from any other device is ignored and does not complete the
        // handshake.
        if (selectedId.empty() || selectedId == id) {
            selectedId = id;
            idReceived = true;
        }
    } else if (address == "/sys/size") {
        if (!isIntArgument(message, 0) || !isIntArgument(message, 1))
            return;
        const int32_t cols = message[0].getInt32();
        const int32_t rows = message[1].getInt32();
        // A size no grid has would size the frame buffers from any local
        // sender's whim: it counts as no size at all.
        const bool plausible = isPlausibleGridSize(cols, rows);
        lock.lock();
        reportedCols = plausible ? cols : 0;
        reportedRows = plausible ? rows : 0;
        // An implausible size also withdraws a good one received earlier, so the flag and the
        // stored size always agree.
        sizeReceived = plausible;
    } else if (address == "/sys/prefix") {
        std::string text;
        if (message.size() < 1 || !readStringArgument(message[0], text))
            return;
        lock.lock();
        prefix = normaliseOscPrefix(text);
        // Tells waitForPrefix that the stored prefix was named by a device and is not the default.
        prefixReceived = true;
    } else if (address == "/sys/rotation") {
        // The rotation is not stored; the lock is taken only because the unlock at the end needs
        // it.
        lock.lock();
    } else if (address == "/sys/host" || address == "/sys/port") {
        return;
    } else if (address.size() >= 9 && address.compare(address.size() - 9, 9, "/grid/key") == 0) {
        // Only the end of the address was compared, so a key counts under any prefix,
        // "/monome/grid/key" as well as "/other/grid/key".
        if (!isIntArgument(message, 0) || !isIntArgument(message, 1) || !isIntArgument(message, 2))
            return;
        const int32_t x = message[0].getInt32();
        const int32_t y = message[1].getInt32();
        const bool pressed = message[2].getInt32() != 0;
        lock.lock();
        // When the queue is full the new key is dropped and the older ones stay. Negative
        // coordinates become 0 before the cast, as -1 would otherwise turn into 4294967295.
        if (pendingKeys.size() < maxPendingKeys)
            pendingKeys.push_back(
                {static_cast<uint32_t>(std::max(x, 0)), static_cast<uint32_t>(std::max(y, 0)), pressed});
    } else {
        return;
    }
    // Unlocking before the notification lets a woken thread take the mutex at once instead of
    // blocking on it again.
    lock.unlock();
    stateChanged.notify_all();
}

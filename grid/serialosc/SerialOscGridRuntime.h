#pragma once
// A monome grid reached through the serialosc service over OSC/UDP on the
// loopback interface: discovery, choice of one grid, the /sys handshake, key
// events in and LED level maps out.
//
// Threads:
// - the grid thread (MonomeRuntime) calls every public operation; the message
//   thread calls clearLeds and disconnect only after the grid thread ended,
//   and the destructor;
// - the client's own receive thread reads each datagram, checks it
//   (OscDatagramReader) and calls oscMessageReceived, which only updates the
//   state under stateMutex and wakes the waiters. JUCE's OSC receiver is not
//   used: it trusts a datagram's declared blob sizes.
// stateMutex is never held while sending or while the key callback runs.

#include "grid/GridTypes.h"
#include "grid/serialosc/SerialOscSelection.h"

#include <juce_osc/juce_osc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct GridKeyEvent {
    uint32_t x = 0;
    uint32_t y = 0;
    bool pressed = false;
};

class SerialOscGridRuntime {
public:
    using KeyCallback = std::function<void(unsigned x, unsigned y, bool pressed)>;

    static constexpr int defaultDaemonPort = 12002;
    static constexpr int discoveryLimitMs = 2000;
    static constexpr int handshakeLimitMs = 2000;
    static constexpr int waitSliceMs = 250;
    // After the first grid is announced, further replies are collected this
    // long before the choice is made and frozen.
    static constexpr int selectionSettleMs = 100;
    // Keys queued between two polls beyond this are dropped.
    static constexpr size_t maxPendingKeys = 4096;
    // Device replies kept while choosing: any local process can send them,
    // so ids and types beyond these lengths, and devices beyond this count,
    // are ignored. Once the choice is made, device replies are ignored.
    static constexpr size_t maxKnownDevices = 64;
    static constexpr size_t maxDeviceTextBytes = 256;

    // daemonPort: where the serialosc service listens (12002 unless a test
    // stands in for it elsewhere).
    explicit SerialOscGridRuntime(int daemonPort = defaultDaemonPort);
    ~SerialOscGridRuntime();
    SerialOscGridRuntime(const SerialOscGridRuntime&) = delete;
    SerialOscGridRuntime& operator=(const SerialOscGridRuntime&) = delete;

    // Discovery, choice and handshake; gives up early (false, disconnected)
    // once *stopRequested is set.
    bool connect(const std::atomic<bool>* stopRequested = nullptr);
    bool poll(int timeoutMs);
    bool sendLedLevelMap(int xOffset, int yOffset, const uint8_t* levels);
    bool clearLeds();
    void disconnect();
    bool isConnected() const;
    // Read without locking: only connect and disconnect change it, on the
    // caller's own thread.
    const std::optional<GridDeviceInfo>& getActiveDevice() const { return activeDevice; }
    void setKeyCallback(KeyCallback callback);

    int getReceivePort() const { return receivePort.load(); }

    void oscMessageReceived(const juce::OSCMessage& message);
    size_t knownDeviceCount() const;
    // How many datagrams were dropped as malformed since construction.
    uint64_t droppedDatagrams() const { return droppedDatagramCount.load(std::memory_order_relaxed); }

private:
    bool bindReceiver();
    void receiveLoop();
    void stopReceiving();
    void resetStateLocked();
    bool waitForDevice(int timeoutMs);
    bool waitForDeviceInfo(int timeoutMs);
    bool waitForPrefix(int timeoutMs);
    bool sendNotifyRequest();
    bool sendListRequest();
    bool sendInfoRequest();
    bool sendHostAndPort();
    bool sendToDevice(const juce::OSCMessage& message);
    bool sendToDaemon(const juce::OSCMessage& message);
    bool stopping() const;
    static bool readStringArgument(const juce::OSCArgument& argument, std::string& text);

    const int daemonPort;

    mutable std::mutex stateMutex;
    std::condition_variable stateChanged;

    std::unique_ptr<juce::DatagramSocket> receiveSocket;
    std::unique_ptr<juce::DatagramSocket> sendSocket;
    juce::OSCSender sender;
    std::thread receiveThread;
    std::atomic<bool> receiveStop{false};
    std::atomic<uint64_t> droppedDatagramCount{0};
    const std::atomic<bool>* stopFlag = nullptr;

    KeyCallback keyCallback;
    SerialOscDeviceMap devices;
    std::vector<GridKeyEvent> pendingKeys;
    std::vector<GridKeyEvent> deliveredKeys; // grid thread: the batch being delivered
    std::string selectedId;
    std::string selectedType;
    int32_t selectedPort = 0;
    // Set once the choice is made; no later reply changes it until disconnect.
    bool selectionFrozen = false;
    std::optional<std::chrono::steady_clock::time_point> candidateSeenAt;
    std::string prefix = "/monome";
    int32_t reportedRows = 0;
    int32_t reportedCols = 0;
    bool listChanged = false;
    bool deviceRemoved = false;
    bool idReceived = false;
    bool sizeReceived = false;
    bool prefixReceived = false;
    std::optional<GridDeviceInfo> activeDevice;
    std::atomic<int32_t> receivePort{0};
};

#pragma once
// The grid controller: one grid thread per process that connects a monome
// grid (serialosc first, then a serial port), hands its keys to the owner's
// key callback, and shows an LED frame every 16 ms composed from key ripples
// and the owner's LED provider.
//
// Threads:
// - message thread: construction, start, stop, destruction, getDeviceSnapshot;
// - grid thread (the owner's only): the connection, polling, key handling,
//   both callbacks, every backend call while it runs, getDeviceSnapshot from
//   inside the key callback;
// - audio thread: getStatus only (one atomic load, no lock, no allocation).
// Neither mutex is held while a callback or a backend call runs. Stop joins
// the grid thread, so it is never called from inside the callbacks.

#include "grid/GridFrameClock.h"
#include "grid/GridLedFrame.h"
#include "grid/GridTypes.h"
#include "grid/PollFailureGrace.h"
#include "grid/SerialGridDevice.h"
#include "grid/serialosc/SerialOscGridRuntime.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

class MonomeRuntime {
public:
    using KeyCallback = std::function<void(unsigned x, unsigned y, bool down)>;
    using LedProvider = GridLedProvider;

    struct Options {
        // Where the serialosc service listens; tests stand in for it elsewhere.
        int serialOscPort = SerialOscGridRuntime::defaultDaemonPort;
    };

    MonomeRuntime(KeyCallback keyCallback, LedProvider ledProvider);
    MonomeRuntime(KeyCallback keyCallback, LedProvider ledProvider, Options options);
    ~MonomeRuntime();
    MonomeRuntime(const MonomeRuntime&) = delete;
    MonomeRuntime& operator=(const MonomeRuntime&) = delete;

    void start();
    void stop();

    GridRuntimeStatus getStatus() const { return unpackGridStatus(statusWord.load(std::memory_order_acquire)); }
    GridDeviceSnapshot getDeviceSnapshot() const;

private:
    void run();
    void connectionPhase();
    void frameLoop();
    void handleKey(unsigned x, unsigned y, bool down);
    void releaseHeldKeys();
    void setDeviceInfo(const std::optional<GridDeviceInfo>& info, GridBackend backend);
    void storeStatus(bool connected, GridBackend backend, int32_t cols, int32_t rows);
    bool pollFailed(const char* stage);
    void disconnectSequence();
    void idleUntilStopped();

    bool backendConnected() const;
    bool pollBackend(int timeoutMs);
    bool sendBlock(int xOffset, int yOffset, const uint8_t* levels);
    void endBackend(GridBackend backend);

    SerialGridDevice serialDevice;
    SerialOscGridRuntime serialOsc;
    KeyCallback keyCallback;
    LedProvider ledProvider;
    bool started = false;
    std::atomic<bool> stopRequested{false};
    // Wakes the idle grid thread at once when stop is requested.
    std::mutex wakeMutex;
    std::condition_variable wakeSignal;
    std::thread gridThread;
    mutable std::mutex deviceMutex;
    GridDeviceSnapshot deviceSnapshot;
    std::atomic<uint64_t> statusWord{0};
    GridLedFrame frame;
    int32_t cols = 0;
    int32_t rows = 0;
    GridBackend activeBackend = GridBackend::none;
    std::unordered_set<uint64_t> heldKeys;
    GridFrameClock frameClock;
    PollFailureGrace pollGrace;

    static std::mutex ownerMutex;
    static MonomeRuntime* owner;
};

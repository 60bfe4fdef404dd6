/*
 * Claims a process-wide owner slot, then runs one thread that connects a grid and alternates
 * between polling for keys and, when the frame clock says so, composing and sending LED blocks.
 * connectionPhase picks the backend and sizes the frame; the later grid-thread methods choose
 * their device by activeBackend. Keys arrive during a poll through handleKey, which feeds both the
 * ripples and the owner's callback. The connection phase runs once per start, so after
 * disconnectSequence the thread only idles until stop. Other threads see the result as a
 * mutex-guarded snapshot and one atomic status word.
 */
#include "grid/MonomeRuntime.h"

#include <juce_core/juce_core.h>

#include <chrono>

namespace {

constexpr auto idleWake = std::chrono::milliseconds(100);
// Without a backend nothing connects before the next start: the thread only
// waits for its stop, which wakes it (the timeout is only a safety net).
constexpr auto idleWithoutBackend = std::chrono::seconds(10);
// A failing poll can return at once, so this pause keeps the loop from spinning. With 2 ms pauses,
// at most about 125 failures fit into the 250 ms grace window.
constexpr auto failedPollRetry = std::chrono::milliseconds(2);

int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Packs a key position into one set entry, x in the upper 32 bits: x 3, y 5 gives
// 0x0000000300000005. The cast must come before the shift, because shifting a 32-bit unsigned by
// 32 is undefined. releaseHeldKeys unpacks it the same way.
uint64_t heldKeyId(unsigned x, unsigned y)
{
    return (static_cast<uint64_t>(x) << 32) | y;
}

} // namespace

// Static, so every instance in the process competes for the same slot; owner is read and written
// only under this mutex.
std::mutex MonomeRuntime::ownerMutex;
MonomeRuntime* MonomeRuntime::owner = nullptr;

MonomeRuntime::MonomeRuntime(KeyCallback keyCallbackToUse, LedProvider ledProviderToUse)
    : MonomeRuntime(std::move(keyCallbackToUse), std::move(ledProviderToUse), Options{})
{}

MonomeRuntime::MonomeRuntime(KeyCallback keyCallbackToUse, LedProvider ledProviderToUse, Options options)
    : serialOsc(options.serialOscPort), keyCallback(std::move(keyCallbackToUse)),
      ledProvider(std::move(ledProviderToUse))
{}

// Joins the thread through stop, since destroying a joinable std::thread ends the process.
MonomeRuntime::~MonomeRuntime()
{
    stop();
}

GridDeviceSnapshot MonomeRuntime::getDeviceSnapshot() const
{
    std::lock_guard<std::mutex> lock(deviceMutex);
    return deviceSnapshot;
}

// A second call while started does nothing. When another instance owns the grid, started stays
// false, so a later call tries the claim again.
void MonomeRuntime::start()
{
    if (started)
        return;
    {
        std::lock_guard<std::mutex> ownerLock(ownerMutex);
        if (owner == nullptr) {
            owner = this;
            juce::Logger::writeToLog("[monome] runtime owner claimed by processor instance");
        } else if (owner != this) {
            // The one place where both mutexes are held: ownerMutex first, then deviceMutex. Code
            // that needs both must keep this order, or two threads could deadlock.
            std::lock_guard<std::mutex> deviceLock(deviceMutex);
            deviceSnapshot = GridDeviceSnapshot{};
            statusWord.store(0, std::memory_order_release);
            juce::Logger::writeToLog("[monome] runtime already owned by another processor instance; skipping start");
            return;
        }
    }
    // Must be cleared before the thread exists; after an earlier stop the flag is still set and
    // the new thread would leave its loop at once.
    stopRequested.store(false, std::memory_order_release);
    started = true;
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        deviceSnapshot.available = true;
    }
    storeStatus(false, GridBackend::none, 0, 0);
    gridThread = std::thread([this] { run(); });
}

// Ends the thread, closes both devices, resets the state and gives up ownership, in that order. An
// instance that is not the owner never started a thread, so it only resets its own flag and
// status.
void MonomeRuntime::stop()
{
    bool isOwner = false;
    {
        std::lock_guard<std::mutex> ownerLock(ownerMutex);
        isOwner = owner == this;
    }
    if (!isOwner) {
        started = false;
        statusWord.store(0, std::memory_order_release);
        return;
    }

    {
        // The flag is set under the mutex the idle wait uses. Otherwise it could change between
        // the waiter's check and its sleep, the notification would be lost, and the join could
        // take up to 10 seconds.
        std::lock_guard<std::mutex> lock(wakeMutex);
        stopRequested.store(true, std::memory_order_release);
    }
    wakeSignal.notify_all();
    if (gridThread.joinable())
        gridThread.join();

    // The grid thread has been joined, so the devices can be used from this thread. run has
    // already ended the active backend; this covers both whichever was in use.
    serialOsc.clearLeds();
    serialOsc.disconnect();
    serialDevice.clearLeds();
    serialDevice.close();

    heldKeys.clear();
    cols = 0;
    rows = 0;
    frame.reset();

    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        deviceSnapshot = GridDeviceSnapshot{};
        deviceSnapshot.available = true;
        deviceSnapshot.backend = GridBackend::none;
        activeBackend = GridBackend::none;
    }
    storeStatus(false, GridBackend::none, 0, 0);
    started = false;

    // Ownership goes last, so another instance cannot claim it and open the same grid while this
    // one is still closing.
    std::lock_guard<std::mutex> ownerLock(ownerMutex);
    if (owner == this) {
        owner = nullptr;
        juce::Logger::writeToLog("[monome] runtime owner released");
    }
}

// Packs all fields into one word, so a reader never sees the columns of one grid with the rows of
// another. The status is always available here; the unavailable state is written elsewhere as a
// plain 0.
void MonomeRuntime::storeStatus(bool connected, GridBackend backend, int32_t colsToStore, int32_t rowsToStore)
{
    GridRuntimeStatus status;
    status.available = true;
    status.connected = connected;
    status.backend = backend;
    status.cols = colsToStore;
    status.rows = rowsToStore;
    statusWord.store(packGridStatus(status), std::memory_order_release);
}

// Publishes a device, or with nullopt clears every field, so no text of the previous grid remains.
// The snapshot changes first and the status word after the lock is released, so a reader can
// briefly see the two differ.
void MonomeRuntime::setDeviceInfo(const std::optional<GridDeviceInfo>& info, GridBackend backend)
{
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        deviceSnapshot.available = true;
        deviceSnapshot.backend = backend;
        deviceSnapshot.connected = info.has_value();
        deviceSnapshot.key = info ? info->key : std::string();
        deviceSnapshot.id = info ? info->id : std::string();
        deviceSnapshot.type = info ? info->type : std::string();
        deviceSnapshot.backendName = info ? info->backend : std::string();
        deviceSnapshot.rows = info ? info->rows : 0;
        deviceSnapshot.cols = info ? info->cols : 0;
    }
    storeStatus(info.has_value(), backend, info ? info->cols : 0, info ? info->rows : 0);
}

// Held keys are released before the backend ends, so the owner gets an up for each recorded down.
// After disconnectSequence the backend is already none and the last steps change nothing.
void MonomeRuntime::run()
{
    connectionPhase();
    frameLoop();
    releaseHeldKeys();
    endBackend(activeBackend);
    activeBackend = GridBackend::none;
}

void MonomeRuntime::connectionPhase()
{
    activeBackend = GridBackend::none;
    // serialosc has priority. The stop flag is tested again before the serial ports, because a
    // connect that failed on account of a stop must not lead to opening them.
    if (serialOsc.connect(&stopRequested))
        activeBackend = GridBackend::serialosc;
    else if (!stopRequested.load(std::memory_order_acquire) && serialDevice.connectFirstAvailable(&stopRequested))
        activeBackend = GridBackend::libmonome;

    if (activeBackend == GridBackend::none) {
        setDeviceInfo(std::nullopt, GridBackend::none);
        return;
    }

    const std::optional<GridDeviceInfo> info =
        activeBackend == GridBackend::serialosc ? serialOsc.getActiveDevice() : serialDevice.getDeviceInfo();
    // A backend that reports no device, or a size no grid has, is not driven:
    // the frame buffers are sized from it.
    if (!info || !isPlausibleGridSize(info->cols, info->rows)) {
        endBackend(activeBackend);
        activeBackend = GridBackend::none;
        setDeviceInfo(std::nullopt, GridBackend::none);
        return;
    }

    // The size must be set before a key handler is installed: handleKey drops keys outside it, and
    // with 0 columns it would drop all of them.
    cols = info->cols;
    rows = info->rows;
    heldKeys.clear();
    frame.resize(cols, rows);

    auto handler = [this](unsigned x, unsigned y, bool down) { handleKey(x, y, down); };
    if (activeBackend == GridBackend::serialosc) {
        serialOsc.clearLeds();
        serialOsc.setKeyCallback(handler);
    } else {
        serialDevice.clearLeds();
        serialDevice.setKeyHandler(handler);
    }
    setDeviceInfo(info, activeBackend);

    const juce::String suffix = activeBackend == GridBackend::libmonome ? " (serialosc unavailable)" : "";
    juce::Logger::writeToLog(juce::String("[monome] using ") + gridBackendName(activeBackend) + suffix + " "
                             + juce::String::fromUTF8(info->key.c_str()) + " (" + juce::String(cols) + "x"
                             + juce::String(rows) + ")");

    // Failures counted in an earlier run must not shorten the grace window of this connection.
    pollGrace.succeeded();
    frameClock.start(nowNanoseconds());
}

void MonomeRuntime::frameLoop()
{
    while (!stopRequested.load(std::memory_order_acquire)) {
        if (!backendConnected()) {
            idleUntilStopped();
            continue;
        }
        // This poll doubles as the wait for the next frame, with its timeout taken from the frame
        // clock.
        if (!pollBackend(frameClock.pollTimeoutMs(nowNanoseconds()))) {
            // When pollFailed returns true the backend is gone and the next pass idles, so the
            // short pause is needed only while the grace window is open.
            if (!pollFailed("wait"))
                std::this_thread::sleep_for(failedPollRetry);
            continue;
        }
        pollGrace.succeeded();
        const int64_t frameTime = nowNanoseconds();
        if (!frameClock.due(frameTime))
            continue;
        // Takes the keys that arrived since the waiting poll, without waiting again, so that their
        // ripples start before this frame is composed.
        if (!pollBackend(0)) {
            if (!pollFailed("drain"))
                std::this_thread::sleep_for(failedPollRetry);
            continue;
        }
        pollGrace.succeeded();
        // Uses the time that was tested for being due, not a new reading, so time spent draining
        // keys is not counted into this frame.
        const int64_t dt = frameClock.frameShown(frameTime);
        frame.compose(dt, ledProvider);
        frame.sendChangedBlocks(
            [this](int xOffset, int yOffset, const uint8_t* levels) { return sendBlock(xOffset, yOffset, levels); });
    }
}

// The predicate is checked before sleeping and after each wake, so a stop requested earlier
// returns at once and a spurious wake goes back to waiting.
void MonomeRuntime::idleUntilStopped()
{
    std::unique_lock<std::mutex> lock(wakeMutex);
    // A backend that lost its grid is asked again every 100 ms.
    wakeSignal.wait_for(lock, activeBackend == GridBackend::none ? idleWithoutBackend : idleWake,
                        [this] { return stopRequested.load(std::memory_order_acquire); });
}

// Counts a failure and disconnects once the window is exceeded; true means the backend has ended.
// Failures at 0, 2 and 4 ms are three but span only 4 ms, so the grid is kept; one at 250 ms ends
// it.
bool MonomeRuntime::pollFailed(const char* stage)
{
    const int64_t now = nowNanoseconds();
    if (!pollGrace.failed(now))
        return false;
    // Logged before disconnecting, because disconnectSequence resets the count.
    juce::Logger::writeToLog(juce::String("[monome] poll failures exceeded grace window; disconnecting (stage=") + stage
                             + " count=" + juce::String(pollGrace.count())
                             + " elapsed_ms=" + juce::String(pollGrace.elapsedMs(now)) + ")");
    disconnectSequence();
    return true;
}

// Returns the grid thread to the state without a device. The owner is told of the key releases
// first, while heldKeys still lists them.
void MonomeRuntime::disconnectSequence()
{
    releaseHeldKeys();
    endBackend(activeBackend);
    activeBackend = GridBackend::none;
    heldKeys.clear();
    cols = 0;
    rows = 0;
    frame.reset();
    setDeviceInfo(std::nullopt, GridBackend::none);
    juce::Logger::writeToLog("[monome] disconnected");
    pollGrace.succeeded();
}

// Runs inside a backend poll on the grid thread. A repeated down is stored once and so released
// once; an up without a recorded down still reaches the callback.
void MonomeRuntime::handleKey(unsigned x, unsigned y, bool down)
{
    // A negative size would become a huge unsigned limit, so it is raised to 0, which rejects
    // every key.
    if (x >= static_cast<unsigned>(std::max(cols, 0)) || y >= static_cast<unsigned>(std::max(rows, 0)))
        return;
    if (down) {
        frame.startRipple(x, y);
        heldKeys.insert(heldKeyId(x, y));
    } else {
        heldKeys.erase(heldKeyId(x, y));
    }
    if (keyCallback)
        keyCallback(x, y, down);
}

// Sends an up for each key still recorded as down, so nothing stays held at the owner when the
// grid goes away.
void MonomeRuntime::releaseHeldKeys()
{
    if (keyCallback)
        for (const uint64_t key : heldKeys)
            keyCallback(static_cast<unsigned>(key >> 32), static_cast<unsigned>(key & 0xffffffffu), false);
    heldKeys.clear();
}

bool MonomeRuntime::backendConnected() const
{
    switch (activeBackend) {
    case GridBackend::serialosc: return serialOsc.isConnected();
    case GridBackend::libmonome: return serialDevice.isConnected();
    case GridBackend::none: break;
    }
    return false;
}

bool MonomeRuntime::pollBackend(int timeoutMs)
{
    switch (activeBackend) {
    case GridBackend::serialosc: return serialOsc.poll(timeoutMs);
    case GridBackend::libmonome: return serialDevice.poll(timeoutMs);
    case GridBackend::none: break;
    }
    return false;
}

bool MonomeRuntime::sendBlock(int xOffset, int yOffset, const uint8_t* levels)
{
    switch (activeBackend) {
    case GridBackend::serialosc: return serialOsc.sendLedLevelMap(xOffset, yOffset, levels);
    case GridBackend::libmonome: return serialDevice.sendLedLevelMap(xOffset, yOffset, levels);
    case GridBackend::none: break;
    }
    return false;
}

// LEDs are cleared first, because a closed serial device refuses the command. For none it does
// nothing, so callers need not check.
void MonomeRuntime::endBackend(GridBackend backend)
{
    if (backend == GridBackend::serialosc) {
        serialOsc.clearLeds();
        serialOsc.disconnect();
    } else if (backend == GridBackend::libmonome) {
        serialDevice.clearLeds();
        serialDevice.close();
    }
}

// The grid runtime with real peers: a serialosc stand-in on 127.0.0.1 and a
// grid behind a pseudo-terminal. Process-wide ownership, the connection
// phase, keys and ripples, changed-block frames, disconnects that release
// held keys, the status word read from another thread, and prompt stops.
#include "grid/MonomeRuntime.h"
#include "grid/platform/SerialPortDiscovery.h"
#include "tests/grid/support/FakeSerialOsc.h"
#include "tests/grid/support/LogCapture.h"
#include "tests/grid/support/PtyGrid.h"
#include "tests/grid/support/ScopedSerialPorts.h"
#include "tests/grid/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace monome_runtime_concurrency_test {

using namespace gridtest;
using namespace std::chrono_literals;

struct KeyEvent {
    unsigned x;
    unsigned y;
    bool down;
    bool disconnectLoggedBefore;
};

FakeGridDevice fakeGrid(int cols, int rows, std::string id = "m1000123")
{
    FakeGridDevice device;
    device.id = std::move(id);
    device.type = "monome " + std::to_string(cols * rows);
    device.cols = cols;
    device.rows = rows;
    return device;
}

int levelAt(const OscPacket& map, int x, int y)
{
    const int xOffset = map.args.at(0).i;
    const int yOffset = map.args.at(1).i;
    if (x < xOffset || x >= xOffset + 8 || y < yOffset || y >= yOffset + 8)
        return -1;
    return map.args.at(static_cast<size_t>(2 + (y - yOffset) * 8 + (x - xOffset))).i;
}

class RuntimeTest : public ::testing::Test {
protected:
    // JUCE's OSC receiver is a message listener: JUCE stays initialised while
    // the test runs (no display is needed for that).
    juce::ScopedJuceInitialiser_GUI juce;
    LogCapture log;
    FakeSerialOsc service;
    std::mutex keysMutex;
    std::vector<KeyEvent> keys;
    // Key (litX, litY) shows this brightness; every other key is dark.
    std::atomic<float> brightness{0.0f};
    std::atomic<int> litX{-1};
    std::atomic<int> litY{-1};
    // Frames the runtime has composed (it asks the provider once a frame).
    std::atomic<int> framesComposed{0};

    MonomeRuntime::KeyCallback keyCallback()
    {
        return [this](unsigned x, unsigned y, bool down) {
            std::lock_guard<std::mutex> lock(keysMutex);
            keys.push_back({x, y, down, log.contains("[monome] disconnected")});
        };
    }
    MonomeRuntime::LedProvider ledProvider()
    {
        return [this](int cols, int rows, std::vector<float>& levels) {
            framesComposed.fetch_add(1);
            levels.assign(static_cast<size_t>(cols * rows), 0.0f);
            const int x = litX.load();
            const int y = litY.load();
            if (x >= 0 && y >= 0 && x < cols && y < rows)
                levels[static_cast<size_t>(y * cols + x)] = brightness.load();
        };
    }
    std::unique_ptr<MonomeRuntime> makeRuntime()
    {
        MonomeRuntime::Options options;
        options.serialOscPort = service.servicePort();
        return std::make_unique<MonomeRuntime>(keyCallback(), ledProvider(), options);
    }
    std::vector<KeyEvent> keysSoFar()
    {
        std::lock_guard<std::mutex> lock(keysMutex);
        return keys;
    }
    std::vector<OscPacket> levelMaps() { return service.receivedWithPath("/monome/grid/led/level/map"); }
    // Waits for `count` more frames however slowly a loaded machine runs
    // them, so that what they would have sent is there to be seen.
    bool waitForFrames(int count)
    {
        const int from = framesComposed.load();
        return waitUntil([&] { return framesComposed.load() >= from + count; });
    }
};

TEST_F(RuntimeTest, ANewRuntimeReportsNothing)
{
    auto runtime = makeRuntime();
    const auto status = runtime->getStatus();
    EXPECT_FALSE(status.available);
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(status.backend, GridBackend::none);
    EXPECT_FALSE(runtime->getDeviceSnapshot().available);
    runtime->stop();
    EXPECT_FALSE(runtime->getStatus().available) << "stopping a runtime that never started leaves the word 0";
}

TEST_F(RuntimeTest, ConnectsThroughSerialOscAndStopsBackToAvailable)
{
    service.addDevice(fakeGrid(16, 8));
    auto runtime = makeRuntime();
    runtime->start();
    runtime->start(); // no effect
    ASSERT_TRUE(waitUntil([&] { return runtime->getStatus().connected; }));
    const auto status = runtime->getStatus();
    EXPECT_TRUE(status.available);
    EXPECT_EQ(status.backend, GridBackend::serialosc);
    EXPECT_EQ(status.cols, 16);
    EXPECT_EQ(status.rows, 8);
    const auto snapshot = runtime->getDeviceSnapshot();
    EXPECT_TRUE(snapshot.connected);
    EXPECT_EQ(snapshot.key, "serialosc:m1000123");
    EXPECT_EQ(snapshot.id, "m1000123");
    EXPECT_EQ(snapshot.type, "monome 128");
    EXPECT_EQ(snapshot.backendName, "serialosc");
    // The line follows the status by a moment.
    EXPECT_TRUE(waitUntil([&] { return log.contains("[monome] using serialosc serialosc:m1000123 (16x8)"); }));
    EXPECT_EQ(log.count("[monome] runtime owner claimed by processor instance"), 1);

    runtime->stop();
    const auto stopped = runtime->getStatus();
    EXPECT_TRUE(stopped.available);
    EXPECT_FALSE(stopped.connected);
    EXPECT_EQ(stopped.backend, GridBackend::none);
    EXPECT_EQ(stopped.cols, 0);
    EXPECT_EQ(stopped.rows, 0);
    EXPECT_FALSE(runtime->getDeviceSnapshot().connected);
    EXPECT_TRUE(log.contains("[monome] runtime owner released"));
}

TEST_F(RuntimeTest, FirstFrameSendsEveryBlockAndLaterFramesOnlyChangedOnes)
{
    service.addDevice(fakeGrid(16, 16));
    auto runtime = makeRuntime();
    runtime->start();
    ASSERT_TRUE(service.waitFor([](const auto& packets) {
        int maps = 0;
        for (const auto& p : packets)
            maps += p.path == "/monome/grid/led/level/map";
        return maps >= 4;
    }));
    ASSERT_TRUE(waitForFrames(12)); // a dozen frames of a still grid
    auto maps = levelMaps();
    ASSERT_EQ(maps.size(), 4u) << "a still grid sends nothing after the first frame";
    const std::pair<int, int> order[] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::make_pair(maps[i].args[0].i, maps[i].args[1].i), order[i]);

    brightness = 1.0f;
    litY = 9;
    litX = 10;
    ASSERT_TRUE(waitUntil([&] { return levelMaps().size() >= 5; }));
    ASSERT_TRUE(waitForFrames(6));
    maps = levelMaps();
    ASSERT_EQ(maps.size(), 5u);
    EXPECT_EQ(maps[4].args[0].i, 8);
    EXPECT_EQ(maps[4].args[1].i, 8);
    EXPECT_EQ(levelAt(maps[4], 10, 9), 15);
}

TEST_F(RuntimeTest, AKeyPressReachesTheCallbackAndRipplesOutOnTheLeds)
{
    const int device = service.addDevice(fakeGrid(16, 8));
    auto runtime = makeRuntime();
    runtime->start();
    ASSERT_TRUE(waitUntil([&] { return levelMaps().size() >= 2; }));
    service.sendKey(device, 16, 0, 1); // outside the grid: ignored
    service.sendKey(device, 3, 2, 1);
    service.sendKey(device, 3, 2, 0);
    ASSERT_TRUE(waitUntil([&] { return keysSoFar().size() >= 2; }));
    const auto pressed = keysSoFar();
    ASSERT_EQ(pressed.size(), 2u);
    EXPECT_EQ(pressed[0].x, 3u);
    EXPECT_EQ(pressed[0].y, 2u);
    EXPECT_TRUE(pressed[0].down);
    EXPECT_FALSE(pressed[1].down);

    // The pressed key lights at level 5 at once, then the ring moves out:
    // about 0.2 s later its neighbours are brighter than the key itself.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& map : levelMaps())
            if (levelAt(map, 3, 2) == 5)
                return true;
        return false;
    }));
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& map : levelMaps())
            if (levelAt(map, 4, 2) >= 3 && levelAt(map, 3, 2) <= 2)
                return true;
        return false;
    }));
    // At the end of its 1.6 s life the ripple has faded out completely: the
    // latest map of each block is dark (a starved grid thread sends it later).
    ASSERT_TRUE(waitUntil([&] {
        const auto maps = levelMaps();
        for (int xOffset : {0, 8}) {
            const OscPacket* latest = nullptr;
            for (const auto& map : maps)
                if (map.args[0].i == xOffset)
                    latest = &map;
            if (latest == nullptr)
                return false;
            for (size_t i = 2; i < latest->args.size(); ++i)
                if (latest->args[i].i != 0)
                    return false;
        }
        return true;
    }));
}

TEST_F(RuntimeTest, RemovalReleasesHeldKeysBeforeTheDisconnectAndAStartAfterStopFindsTheGridAgain)
{
    const int device = service.addDevice(fakeGrid(16, 8));
    auto runtime = makeRuntime();
    runtime->start();
    ASSERT_TRUE(waitUntil([&] { return runtime->getStatus().connected; }));
    service.sendKey(device, 1, 1, 1);
    service.sendKey(device, 5, 6, 1);
    ASSERT_TRUE(waitUntil([&] { return keysSoFar().size() == 2; }));

    service.sendToClient(-1, "/serialosc/remove", {stringArg("m1000123")});
    ASSERT_TRUE(waitUntil([&] { return log.contains("[monome] disconnected"); }));
    const auto events = keysSoFar();
    ASSERT_EQ(events.size(), 4u);
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_FALSE(events[i].down);
        EXPECT_FALSE(events[i].disconnectLoggedBefore) << "releases come before the disconnect";
    }
    EXPECT_TRUE(log.contains("[monome] poll failures exceeded grace window; disconnecting (stage="));
    const auto status = runtime->getStatus();
    EXPECT_TRUE(status.available);
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(status.cols, 0);

    // Nothing to wait for: a moment in which a runtime that reconnected on its
    // own would have (a slow machine only makes the check weaker, never red).
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(runtime->getStatus().connected) << "no reconnection on its own";
    runtime->stop();
    runtime->start();
    EXPECT_TRUE(waitUntil([&] { return runtime->getStatus().connected; }));
}

TEST_F(RuntimeTest, ASecondRuntimeStaysUnavailableUntilTheOwnerStops)
{
    service.addDevice(fakeGrid(8, 8));
    auto first = makeRuntime();
    auto second = makeRuntime();
    first->start();
    second->start();
    second->start();
    EXPECT_EQ(log.count("[monome] runtime already owned by another processor instance; skipping start"), 2);
    EXPECT_EQ(second->getStatus().available, false);
    EXPECT_FALSE(second->getDeviceSnapshot().available);
    ASSERT_TRUE(waitUntil([&] { return first->getStatus().connected; }));
    EXPECT_FALSE(second->getStatus().connected);

    second->stop(); // not the owner: nothing to release
    EXPECT_TRUE(first->getStatus().connected);
    first->stop();
    second->start();
    EXPECT_TRUE(second->getStatus().available);
    EXPECT_TRUE(waitUntil([&] { return second->getStatus().connected; }));
    EXPECT_EQ(log.count("[monome] runtime owner claimed by processor instance"), 2);
}

TEST_F(RuntimeTest, TheStatusWordIsWholeWhenReadFromAnotherThreadWhileTheGridComesAndGoes)
{
    const int device = service.addDevice(fakeGrid(16, 8));
    auto runtime = makeRuntime();
    std::atomic<bool> reading{true};
    std::atomic<int> torn{0};
    std::atomic<int> connectedReads{0};
    std::thread reader([&] {
        while (reading) {
            const auto status = runtime->getStatus();
            if (status.connected) {
                ++connectedReads;
                if (!status.available || status.backend != GridBackend::serialosc || status.cols != 16
                    || status.rows != 8)
                    ++torn;
            } else if (status.cols != 0 || status.rows != 0 || status.backend != GridBackend::none) {
                ++torn;
            }
            const auto snapshot = runtime->getDeviceSnapshot();
            if (snapshot.connected != !snapshot.key.empty())
                ++torn;
        }
    });
    for (int round = 0; round < 2; ++round) {
        runtime->start();
        ASSERT_TRUE(waitUntil([&] { return runtime->getStatus().connected; }));
        service.sendKey(device, 2, 3, 1);
        service.sendToClient(-1, "/serialosc/remove", {stringArg("m1000123")});
        ASSERT_TRUE(waitUntil([&] { return !runtime->getStatus().connected; }));
        runtime->stop();
    }
    reading = false;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(connectedReads.load(), 0);
}

TEST_F(RuntimeTest, StopReturnsPromptlyDuringTheConnectionPhase)
{
    // A silent service makes discovery wait out its whole limit, and a
    // silent grid makes the serial search probe it again and again: stop cuts
    // either short where it is. Each case stops once its phase is seen under
    // way, and then nothing more of the phase happens (stop joins the grid
    // thread, so whatever it would still do, it does before stop returns).
    service.setServiceSilent(true);
    PtyGrid silentPort(PtyGridKind::silent, 8, 8);
    ScopedSerialPorts ports(silentPort.path());
    {
        SCOPED_TRACE("stopped during the serialosc discovery");
        const std::string timedOut = "[monome] serialosc discovery timed out";
        auto runtime = makeRuntime();
        runtime->start();
        ASSERT_TRUE(service.waitFor([](const auto& packets) {
            return std::any_of(packets.begin(), packets.end(),
                               [](const OscPacket& p) { return p.path == "/serialosc/list"; });
        }));
        const int timeoutsBefore = log.count(timedOut);
        runtime->stop();
        EXPECT_EQ(log.count(timedOut), timeoutsBefore) << "the discovery ran to its limit";
        EXPECT_FALSE(runtime->getStatus().connected);
    }
    {
        SCOPED_TRACE("stopped during the serial search");
        // Every probe starts with the system query.
        const auto probes = [&] {
            const auto messages = silentPort.messages();
            return std::count_if(messages.begin(), messages.end(),
                                 [](const std::vector<uint8_t>& m) { return !m.empty() && m[0] == 0x00; });
        };
        silentPort.clearMessages();
        auto runtime = makeRuntime();
        runtime->start();
        ASSERT_TRUE(waitUntil([&] { return probes() > 0; }));
        const auto probesBefore = probes();
        runtime->stop();
        EXPECT_LE(probes(), probesBefore + 1)
            << "the search went on probing after stop (at most " << SerialGridDevice::openTries << " probes a port)";
        EXPECT_FALSE(runtime->getStatus().connected);
    }
}

TEST_F(RuntimeTest, AGridOnASerialPortIsDrivenWhenSerialOscIsAbsentAndItsHangUpDisconnects)
{
    service.setServiceSilent(true);
    PtyGrid grid(PtyGridKind::mext, 16, 8);
    ScopedSerialPorts ports(grid.path());
    auto runtime = makeRuntime();
    runtime->start();
    ASSERT_TRUE(waitUntil([&] { return runtime->getStatus().connected; }));
    EXPECT_EQ(runtime->getStatus().backend, GridBackend::libmonome);
    EXPECT_EQ(runtime->getDeviceSnapshot().backendName, "mext");
    // The line follows the status by a moment.
    EXPECT_TRUE(waitUntil(
        [&] { return log.contains("[monome] using libmonome (serialosc unavailable) " + grid.path() + " (16x8)"); }));
    EXPECT_TRUE(log.contains("[monome] serialosc discovery timed out"));

    ASSERT_TRUE(grid.waitFor([](const auto& messages) {
        int maps = 0;
        for (const auto& m : messages)
            maps += !m.empty() && m[0] == 0x1a;
        return maps >= 2;
    })) << "the first frame sends both blocks";

    grid.sendKey(7, 7, true);
    ASSERT_TRUE(waitUntil([&] { return keysSoFar().size() == 1; }));
    grid.hangUp();
    ASSERT_TRUE(waitUntil([&] { return log.contains("[monome] disconnected"); }));
    const auto events = keysSoFar();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[1].down) << "the held key is released";
    EXPECT_FALSE(runtime->getStatus().connected);
    runtime->stop();
}

} // namespace monome_runtime_concurrency_test

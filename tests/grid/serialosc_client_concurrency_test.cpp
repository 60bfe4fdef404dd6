// The serialosc client against a stand-in service on 127.0.0.1 (liblo's OSC,
// not JUCE's): discovery, choice, handshake, keys, LED messages, removal, and
// peers that are silent or hostile.
#include "grid/serialosc/SerialOscGridRuntime.h"
#include "tests/grid/support/FakeSerialOsc.h"
#include "tests/grid/support/LogCapture.h"
#include "tests/grid/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <tuple>

namespace serialosc_client_concurrency_test {

using namespace gridtest;

// A key event as the callback reported it. Equality lets tests compare the whole list at once, so
// an extra, missing or swapped key fails as surely as a wrong coordinate.
struct Key {
    unsigned x;
    unsigned y;
    bool pressed;
    bool operator==(const Key& other) const
    {
        return std::tie(x, y, pressed) == std::tie(other.x, other.y, other.pressed);
    }
};

// A 16 by 8 grid with the other fields left at their defaults. Tests change the returned value,
// for instance to keep it from answering, before they hand it to addDevice.
FakeGridDevice grid128(std::string id, std::string prefix = "/monome")
{
    FakeGridDevice device;
    device.id = std::move(id);
    device.type = "monome 128";
    device.cols = 16;
    device.rows = 8;
    device.prefix = std::move(prefix);
    return device;
}

// Socket 0 is the service and the device with index n listens on socket n + 1, so the first device
// added is socket 1. Both socket and path must match, which lets a test tell a message sent to the
// right grid from the same message sent to another.
int countPacketsOn(const std::vector<OscPacket>& packets, int socketIndex, const std::string& path)
{
    int count = 0;
    for (const auto& packet : packets)
        count += packet.socketIndex == socketIndex && packet.path == path ? 1 : 0;
    return count;
}

bool hasPacketOn(const std::vector<OscPacket>& packets, int socketIndex, const std::string& path)
{
    return countPacketsOn(packets, socketIndex, path) > 0;
}

// A connection attempt on a thread of its own, stopped on request: a test
// waits for what the client did instead of for the client's own time limits.
class StoppableConnect {
public:
    // The thread starts inside the constructor and keeps a pointer to this object and a reference
    // to the client, so the client must outlive the attempt. A std::thread that is still joinable
    // when destroyed ends the program, so stopAndJoin has to run before the object goes out of
    // scope, and only once.
    explicit StoppableConnect(SerialOscGridRuntime& client)
        : thread([this, &client] { connected = client.connect(&stop); })
    {}
    // Stops the attempt and returns whether it had connected.
    bool stopAndJoin()
    {
        stop = true;
        thread.join();
        return connected;
    }

private:
    // Both members are declared before the thread because members are initialised in that order:
    // the thread may touch them as soon as it exists. The stop flag is atomic since two threads
    // use it at once; the result is plain because it is read only after join.
    std::atomic<bool> stop{false};
    bool connected = false;
    std::thread thread;
};

class SerialOscClientTest : public ::testing::Test {
protected:
    // JUCE's OSC receiver is a message listener: JUCE stays initialised while
    // the test runs (no display is needed for that).
    juce::ScopedJuceInitialiser_GUI juce;
    LogCapture log;
    FakeSerialOsc service;
    std::vector<Key> keys;
    std::unique_ptr<SerialOscGridRuntime> client;

    void SetUp() override
    {
        client = std::make_unique<SerialOscGridRuntime>(service.servicePort());
        // The callback appends without a lock, so the tests rely on keys being delivered on the
        // thread that calls poll, not on the one that receives datagrams.
        client->setKeyCallback([this](unsigned x, unsigned y, bool pressed) { keys.push_back({x, y, pressed}); });
    }
    // The client goes first, while the service, the key list, the log and JUCE are all still
    // alive.
    void TearDown() override { client.reset(); }
};

// An empty prefix becomes the default, a missing leading slash is added and trailing slashes are
// dropped. A prefix made of slashes alone keeps one: "/m//" gives "/m", but "//" gives "/".
TEST(SerialOscRules, PrefixIsNormalised)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "/monome"}, {"grid", "/grid"}, {"/m//", "/m"}, {"/", "/"}, {"monome/", "/monome"}, {"//", "/"},
    };
    for (const auto& [reported, expected] : cases)
        EXPECT_EQ(normaliseOscPrefix(reported), expected) << "reported '" << reported << "'";
}

// The type is judged by exclusion: a word such as "something" passes, while blank types and those
// naming an arc in either case do not. The port must fit a UDP port number, so 0, -5 and 70000
// fail.
TEST(SerialOscRules, OnlyGridsOnUsablePortsAreCandidatesAndTheSmallestIdWins)
{
    const std::tuple<const char*, int, bool> cases[] = {
        {"monome 128", 15000, true},    {"a grid", 15000, true}, {"something", 15000, true},
        {"monome arc 4", 15000, false}, {"ARC", 15000, false},   {"", 15000, false},
        {"   ", 15000, false},          {"monome 64", 0, false}, {"monome 64", -5, false},
        {"monome 64", 70000, false},
    };
    for (const auto& [type, port, candidate] : cases)
        EXPECT_EQ(isGridCandidate({"m1", type, port}), candidate) << "type '" << type << "' port " << port;

    SerialOscDeviceMap devices;
    devices["m1000123"] = {"m1000123", "monome 128", 15001};
    devices["m0000456"] = {"m0000456", "monome 64", 15002};
    // This arc has the smallest id of the three. The choice must filter before it compares, and so
    // ends at m0000456.
    devices["m0000001"] = {"m0000001", "monome arc", 15003};
    ASSERT_NE(chooseGridDevice(devices), nullptr);
    EXPECT_EQ(chooseGridDevice(devices)->id, "m0000456");
}

TEST_F(SerialOscClientTest, ConnectsThroughDiscoveryAndTheInfoHandshake)
{
    // The prefix is reported as "grid/", without a leading slash and with a trailing one. It
    // becomes "/grid", which is why the clear is expected at "/grid/grid/led/level/all".
    const int device = service.addDevice(grid128("m1000123", "grid/"));
    ASSERT_TRUE(client->connect());

    const auto& info = client->getActiveDevice();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->key, "serialosc:m1000123");
    EXPECT_EQ(info->id, "m1000123");
    EXPECT_EQ(info->type, "monome 128");
    EXPECT_EQ(info->backend, "serialosc");
    EXPECT_EQ(info->cols, 16);
    EXPECT_EQ(info->rows, 8);
    EXPECT_TRUE(client->isConnected());

    const int receivePort = client->getReceivePort();
    EXPECT_GE(receivePort, 20000);
    EXPECT_LT(receivePort, 60000);
    ASSERT_TRUE(
        service.waitFor([](const auto& packets) { return hasPacketOn(packets, 1, "/grid/grid/led/level/all"); }));
    // The copy is taken after the clear has arrived, since the clear comes at the end of the
    // handshake and the earlier requests are then behind it.
    const auto packets = service.received();
    // Returns a pointer into the local copy of the packets, which is const and lives to the end of
    // the test.
    const auto find = [&](int socket, const std::string& path) -> const OscPacket* {
        for (const auto& packet : packets)
            if (packet.socketIndex == socket && packet.path == path)
                return &packet;
        return nullptr;
    };
    for (const char* path : {"/serialosc/notify", "/serialosc/list"}) {
        const auto* request = find(0, path);
        ASSERT_NE(request, nullptr) << path;
        ASSERT_EQ(request->args.size(), 2u);
        EXPECT_EQ(request->args[0].s, "127.0.0.1");
        // The client sends from one port and listens on another, so each request has to name the
        // listening port; a reply to the sender's port would miss the receiver.
        EXPECT_EQ(request->args[1].i, receivePort);
    }
    const auto* host = find(device + 1, "/sys/host");
    const auto* port = find(device + 1, "/sys/port");
    const auto* infoRequest = find(device + 1, "/sys/info");
    ASSERT_TRUE(host && port && infoRequest);
    EXPECT_EQ(host->args.at(0).s, "127.0.0.1");
    EXPECT_EQ(port->args.at(0).i, receivePort);
    EXPECT_EQ(infoRequest->args.at(0).i, receivePort);
    const auto clears = service.receivedWithPath("/grid/grid/led/level/all");
    ASSERT_EQ(clears.size(), 1u) << "one clear, under the reported prefix";
    EXPECT_EQ(clears[0].args.at(0).i, 0);
    EXPECT_TRUE(log.contains("[monome] serialosc discovered id=m1000123 type=monome 128 port="
                             + std::to_string(service.devicePort(device))));
}

TEST_F(SerialOscClientTest, APrefixThatComesLateStillCarriesTheFirstClear)
{
    // The prefix follows the size by 150 ms or by 600 ms (more than two of
    // the handshake's slices, so the info request goes out again meanwhile).
    for (const int delayMs : {150, 600}) {
        SCOPED_TRACE("prefix " + std::to_string(delayMs) + " ms after the size");
        // A service of its own for each delay, so that the count of exactly one clear does not
        // include packets from the run before.
        FakeSerialOsc late;
        auto device = grid128("m1000123", "/late");
        device.prefixDelayMs = delayMs;
        const int index = late.addDevice(device);
        SerialOscGridRuntime lateClient(late.servicePort());
        ASSERT_TRUE(lateClient.connect());
        ASSERT_TRUE(late.waitFor(
            [&](const auto& packets) { return hasPacketOn(packets, index + 1, "/late/grid/led/level/all"); }));
        uint8_t levels[64] = {};
        EXPECT_TRUE(lateClient.sendLedLevelMap(0, 0, levels));
        // Once the level map has arrived, a clear sent earlier to the same grid should be there
        // too, so the counts below are not taken too soon.
        ASSERT_TRUE(late.waitFor(
            [&](const auto& packets) { return hasPacketOn(packets, index + 1, "/late/grid/led/level/map"); }));
        EXPECT_EQ(late.receivedWithPath("/late/grid/led/level/all").size(), 1u);
        EXPECT_TRUE(late.receivedWithPath("/monome/grid/led/level/all").empty())
            << "the clear went out under an address the device ignores";
        EXPECT_TRUE(late.receivedWithPath("/monome/grid/led/level/map").empty());
        lateClient.disconnect();
    }
}

TEST_F(SerialOscClientTest, TheSmallestIdIsChosenWhateverTheOrderOfReplies)
{
    service.addDevice(grid128("m1000123"));
    // The smaller id is added second, so a client that took the first grid it heard of would pick
    // the wrong one.
    const int lower = service.addDevice(grid128("m0000456"));
    ASSERT_TRUE(client->connect());
    EXPECT_EQ(client->getActiveDevice()->id, "m0000456");
    EXPECT_FALSE(hasPacketOn(service.received(), 1, "/sys/info")) << "the other grid is never asked";
    EXPECT_TRUE(hasPacketOn(service.received(), lower + 1, "/sys/info"));
}

TEST_F(SerialOscClientTest, ALateDeviceReplyNeverMovesTheChoiceDuringTheHandshakeOrWhileConnected)
{
    auto first = grid128("m1000123");
    first.answersInfo = false; // the test answers the handshake itself, after the late reply
    const int chosen = service.addDevice(first);
    auto second = grid128("m0000001");
    second.announced = false;
    const int late = service.addDevice(second);

    // Written by the connecting thread and read only after join, so it needs no atomic.
    bool connected = false;
    std::thread connecting([&] { connected = client->connect(); });
    ASSERT_TRUE(service.waitFor([&](const auto& packets) { return hasPacketOn(packets, chosen + 1, "/sys/info"); }));
    // A smaller id, announced in the middle of the handshake. The client reads
    // one socket, and datagrams on the loopback reach it in the order they were
    // sent: the announcement is read before the replies that end the handshake.
    service.announce(late);
    service.sendToClient(chosen, "/sys/id", {stringArg("m1000123")});
    // No prefix is sent here, so the client falls back to the default and the map is expected
    // under /monome.
    service.sendToClient(chosen, "/sys/size", {intArg(16), intArg(8)});
    connecting.join();
    ASSERT_TRUE(connected);
    EXPECT_EQ(client->getActiveDevice()->id, "m1000123");

    service.announce(late); // and again while connected
    // Gives the client time to read the second announcement. The poll must also return true: news
    // of another grid is no reason to fail.
    ASSERT_TRUE(client->poll(50));
    uint8_t levels[64] = {};
    EXPECT_TRUE(client->sendLedLevelMap(0, 0, levels));
    ASSERT_TRUE(service.waitFor(
        [&](const auto& packets) { return hasPacketOn(packets, chosen + 1, "/monome/grid/led/level/map"); }));
    for (const auto& packet : service.received())
        EXPECT_NE(packet.socketIndex, late + 1) << "nothing goes to the other grid: " << packet.path;

    // Removing the grid in use is still seen.
    service.sendToClient(-1, "/serialosc/remove", {stringArg("m1000123")});
    EXPECT_TRUE(waitUntil([&] { return !client->poll(5); }));
}

// A negative coordinate is clamped to 0, as -3 shows, and a state other than 0 counts as pressed,
// as 7 shows. The prefix is not compared, so /other/grid/key is accepted from a grid whose prefix
// is /monome.
TEST_F(SerialOscClientTest, KeysArriveInOrderClampedAndUnderAnyPrefix)
{
    const int device = service.addDevice(grid128("m1000123"));
    ASSERT_TRUE(client->connect());
    service.sendKey(device, 3, 2, 1);
    service.sendKey(device, -3, 5, 0);
    service.sendToClient(device, "/other/grid/key", {intArg(1), intArg(1), intArg(7)});
    service.sendToClient(device, "/monome/grid/key", {floatArg(1.0f), intArg(1), intArg(1)}); // wrong type: ignored
    service.sendToClient(device, "/monome/grid/key", {intArg(1), intArg(1)});                 // too short: ignored
    // Sent after the two malformed messages, so a key wrongly made from either would come before
    // this one and upset the comparison below.
    service.sendKey(device, 4, 4, 0);
    ASSERT_TRUE(waitUntil([&] {
        client->poll(10);
        return keys.size() >= 4;
    }));
    const std::vector<Key> expected{{3, 2, true}, {0, 5, false}, {1, 1, true}, {4, 4, false}};
    EXPECT_EQ(keys, expected);
}

TEST_F(SerialOscClientTest, PollWithKeysQueuedReturnsWithoutWaiting)
{
    const int device = service.addDevice(grid128("m1000123"));
    ASSERT_TRUE(client->connect());
    service.sendKey(device, 1, 1, 1);
    ASSERT_TRUE(waitUntil([&] {
        // poll(0) looks only at what has already been received, so it is repeated until the
        // datagram has made its way through the loopback.
        client->poll(0);
        return !keys.empty();
    }));
    EXPECT_FALSE(SerialOscGridRuntime(service.servicePort()).poll(5)) << "not connected: false at once";
}

TEST_F(SerialOscClientTest, LevelMapCarriesOffsetsAndLevelsCappedAt15)
{
    const int device = service.addDevice(grid128("m1000123", "/m"));
    ASSERT_TRUE(client->connect());
    uint8_t levels[64];
    for (int i = 0; i < 64; ++i)
        levels[i] = static_cast<uint8_t>(i % 16);
    // Too large for a level, and placed last so that the cap is checked at the far end of the
    // message.
    levels[63] = 200;
    EXPECT_TRUE(client->sendLedLevelMap(8, 0, levels));
    EXPECT_FALSE(client->sendLedLevelMap(0, 0, nullptr));
    ASSERT_TRUE(service.waitFor(
        [&](const auto& packets) { return hasPacketOn(packets, device + 1, "/m/grid/led/level/map"); }));
    const auto maps = service.receivedWithPath("/m/grid/led/level/map");
    ASSERT_EQ(maps.size(), 1u);
    // Two offsets and 64 levels make 66 arguments, with level i at argument 2 + i. The last one,
    // argument 65, carries the 200 cut to 15.
    ASSERT_EQ(maps[0].args.size(), 66u);
    EXPECT_EQ(maps[0].args[0].i, 8);
    EXPECT_EQ(maps[0].args[1].i, 0);
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(maps[0].args[static_cast<size_t>(2 + i)].i, i % 16);
    EXPECT_EQ(maps[0].args[65].i, 15);
}

TEST_F(SerialOscClientTest, APrefixThatIsNoOscAddressRefusesLedMessagesWithoutThrowing)
{
    // A space and a hash sign are not allowed in an OSC address, and JUCE throws when asked to
    // build one from them. Connecting sends a clear as well, so connect too must survive such a
    // prefix.
    const int device = service.addDevice(grid128("m1000123", "/bad prefix#"));
    ASSERT_TRUE(client->connect());
    uint8_t levels[64] = {};
    EXPECT_FALSE(client->sendLedLevelMap(0, 0, levels));
    EXPECT_FALSE(client->clearLeds());
    // Keys go on working: they are accepted under any valid prefix.
    service.sendToClient(device, "/monome/grid/key", {intArg(1), intArg(2), intArg(1)});
    EXPECT_TRUE(waitUntil([&] {
        client->poll(5);
        return !keys.empty();
    }));
}

TEST_F(SerialOscClientTest, RemovalOfTheChosenGridFailsEveryPollAfterDeliveringQueuedKeys)
{
    const int device = service.addDevice(grid128("m1000123"));
    ASSERT_TRUE(client->connect());
    service.sendKey(device, 2, 2, 1);
    // The press is taken out first, so only the release is still under way when the removal is
    // sent and the final count of two is unambiguous.
    ASSERT_TRUE(waitUntil([&] {
        client->poll(5);
        return !keys.empty();
    }));
    service.sendKey(device, 2, 2, 0); // read before the removal sent after it
    service.sendToClient(-1, "/serialosc/remove", {stringArg("m1000123")});
    // The poll that sees the removal hands over the queued keys before it returns false. A caller
    // that drops the connection on false would otherwise never learn of the release and would keep
    // the key held.
    ASSERT_TRUE(waitUntil([&] { return !client->poll(5); }));
    EXPECT_EQ(keys.size(), 2u) << "the release queued before the removal is delivered";
    // The failure lasts: later polls have nothing new to read and must still return false.
    EXPECT_FALSE(client->poll(0));
    EXPECT_FALSE(client->poll(0));
}

TEST_F(SerialOscClientTest, AnAddedDeviceMakesTheNextPollAskAgain)
{
    const int device = service.addDevice(grid128("m1000123"));
    ASSERT_TRUE(client->connect());
    // Forgets the packets of the handshake, so a /sys/info found below can only be a new request.
    service.clearReceived();
    service.sendToClient(-1, "/serialosc/add", {stringArg("m2000000")});
    ASSERT_TRUE(waitUntil([&] {
        client->poll(5);
        return hasPacketOn(service.received(), device + 1, "/sys/info");
    }));
    // serialosc reports only one change for each notify request, so the client must ask again
    // after every change or it would miss the next one.
    EXPECT_TRUE(hasPacketOn(service.received(), 0, "/serialosc/notify"));
    EXPECT_TRUE(client->isConnected());
}

TEST_F(SerialOscClientTest, ASilentServiceOrGridTimesOutWithItsLogLine)
{
    service.setServiceSilent(true);
    EXPECT_FALSE(client->connect());
    EXPECT_TRUE(log.contains("[monome] serialosc discovery timed out"));
    EXPECT_FALSE(client->isConnected());

    // The same client tries again after its first failure, so a failed discovery must leave
    // nothing behind that spoils the next one. This time the grid is found, and only the info
    // requests go unanswered.
    service.setServiceSilent(false);
    auto mute = grid128("m1000123");
    mute.answersInfo = false;
    service.addDevice(mute);
    EXPECT_FALSE(client->connect());
    EXPECT_TRUE(log.contains("[monome] serialosc info handshake timed out"));
    EXPECT_FALSE(client->getActiveDevice().has_value());
}

TEST_F(SerialOscClientTest, AnArcOrABlankTypeIsNeverChosen)
{
    auto arc = grid128("m0000001");
    arc.type = "monome arc 4";
    service.addDevice(arc);
    auto blank = grid128("m0000002");
    blank.type = " ";
    service.addDevice(blank);
    StoppableConnect connecting(*client);
    // A candidate would be chosen 0.1 s after its reply; discovery asks the
    // service again every 0.25 s while it has none.
    const bool askedAgain =
        service.waitFor([](const auto& packets) { return countPacketsOn(packets, 0, "/serialosc/list") >= 3; });
    // The attempt is joined before the wait's result is checked, so the thread has ended whatever
    // the outcome. The third list request comes about 0.5 s after the first, long after an
    // accepted candidate would have been chosen.
    EXPECT_FALSE(connecting.stopAndJoin());
    EXPECT_TRUE(askedAgain);
    EXPECT_FALSE(log.contains("[monome] serialosc discovered"));
    EXPECT_FALSE(client->getActiveDevice().has_value());
}

TEST_F(SerialOscClientTest, AnImpossibleSizeFailsTheHandshakeInsteadOfSizingBuffersFromIt)
{
    // 257 is one past the largest side accepted and 0 is below the smallest. 100000 by 100000 is
    // ten thousand million keys, a product that no longer fits in a 32-bit int, so each side has
    // to be checked before they are multiplied.
    const std::pair<int, int> sizes[] = {{100000, 100000}, {257, 8}, {0, 8}};
    for (const auto& [cols, rows] : sizes) {
        FakeSerialOsc hostile;
        auto device = grid128("m1000123");
        device.cols = cols;
        device.rows = rows;
        const int index = hostile.addDevice(device);
        SerialOscGridRuntime victim(hostile.servicePort());
        StoppableConnect connecting(victim);
        // Every info request is answered at once with the size; a client that
        // took it would stop asking.
        const bool askedAgain = hostile.waitFor(
            [index](const auto& packets) { return countPacketsOn(packets, index + 1, "/sys/info") >= 3; });
        EXPECT_FALSE(connecting.stopAndJoin()) << cols << " x " << rows;
        EXPECT_TRUE(askedAgain) << cols << " x " << rows;
        EXPECT_FALSE(victim.getActiveDevice().has_value());
    }
}

TEST_F(SerialOscClientTest, AGridOf256By256IsAccepted)
{
    auto device = grid128("m1000123");
    // The largest size still accepted. With the refused 257 it pins the limit from both sides.
    device.cols = 256;
    device.rows = 256;
    service.addDevice(device);
    ASSERT_TRUE(client->connect());
    EXPECT_EQ(client->getActiveDevice()->cols, 256);
}

TEST_F(SerialOscClientTest, NoOtherSocketCanTakeTheClientsPortsAndItsKeys)
{
    // JUCE's datagram sockets share their address by default; two of them on
    // one port split its datagrams, the newer taking them. A socket bound
    // after the client, as another program's would be, must fail on both of
    // the client's ports, and the keys must still reach the client.
    const int device = service.addDevice(grid128("m1000123"));
    ASSERT_TRUE(client->connect());
    const int receivePort = client->getReceivePort();
    int sendPort = -1;
    // The client has no call that tells its sending port, so it is read from the sender address of
    // a packet the grid received.
    for (const auto& packet : service.received())
        if (packet.path == "/sys/info")
            sendPort = packet.senderPort;
    ASSERT_GT(sendPort, 0);
    for (const int port : {receivePort, sendPort}) {
        juce::DatagramSocket intruder(false); // shares its address, as JUCE makes it
        EXPECT_FALSE(intruder.bindToPort(port, "127.0.0.1")) << "port " << port << " could be bound again";
    }
    service.sendKey(device, 2, 3, 1);
    ASSERT_TRUE(waitUntil([&] {
        client->poll(10);
        return !keys.empty();
    }));
    EXPECT_EQ(keys.front(), (Key{2, 3, true}));
}

TEST_F(SerialOscClientTest, TheReceiverListensOnLoopbackOnly)
{
    service.addDevice(grid128("m1000123"));
    ASSERT_TRUE(client->connect());
    char expectedLocal[32];
    std::snprintf(expectedLocal, sizeof expectedLocal, "0100007F:%04X", client->getReceivePort());
    std::ifstream table("/proc/net/udp");
    ASSERT_TRUE(table.good());
    std::string line;
    bool found = false;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        // The heading line has no colon in its second field and is skipped here, before stoi would
        // throw on it.
        const auto colon = local.find(':');
        if (colon == std::string::npos)
            continue;
        // Rows are picked by port alone. A socket on this port bound to every interface therefore
        // reaches the address check and fails it, instead of being passed over as somebody else's.
        if (std::stoi(local.substr(colon + 1), nullptr, 16) != client->getReceivePort())
            continue;
        EXPECT_EQ(local, expectedLocal) << "bound to another address than 127.0.0.1";
        found = true;
    }
    EXPECT_TRUE(found);
}

TEST_F(SerialOscClientTest, AStopRequestEndsDiscoveryEarly)
{
    service.setServiceSilent(true);
    StoppableConnect connecting(*client);
    // Waits until the first list request is out, so the stop falls in the middle of discovery and
    // not before it has begun.
    ASSERT_TRUE(service.waitFor([](const auto& packets) { return hasPacketOn(packets, 0, "/serialosc/list"); }));
    EXPECT_FALSE(connecting.stopAndJoin());
    // Stopped, not run out: discovery alone lasts 2 s and then says so.
    EXPECT_FALSE(log.contains("[monome] serialosc discovery timed out"));
    EXPECT_FALSE(client->isConnected());
}

// One datagram, byte for byte, from a socket of its own: what no OSC library
// would send.
void sendRawDatagram(int port, const std::vector<unsigned char>& bytes)
{
    // The fatal assertions used here need a function that returns void, and they leave only this
    // helper, not the calling test. Binding to port 0 lets the system pick a free port.
    juce::DatagramSocket socket(false);
    ASSERT_TRUE(socket.bindToPort(0, "127.0.0.1"));
    ASSERT_EQ(socket.write("127.0.0.1", port, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
}

// Builds a key message with a blob argument added, whose declared size is free while its data is
// always one word of four bytes. Even a declared size of 8 is therefore more than the datagram
// holds. The three integers before it would make a valid press at 1, 1, so a message that slipped
// through would show up as a key.
std::vector<unsigned char> keyMessageWithBlob(uint32_t declaredBlobSize)
{
    std::vector<unsigned char> bytes;
    const auto text = [&](const std::string& value) {
        bytes.insert(bytes.end(), value.begin(), value.end());
        // An OSC string ends in at least one zero and is padded to a multiple of four. The
        // 16-character address thus takes 20 bytes and the 5-character type text 8. Padding by the
        // length of the whole buffer works because each part starts on such a boundary.
        bytes.push_back(0);
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
    };
    text("/monome/grid/key");
    text(",iiib");
    // OSC numbers are big-endian, so the highest byte goes first: 0x7ffffffd is written as 7f ff
    // ff fd.
    for (uint32_t word : {1u, 1u, 1u, declaredBlobSize, 0u})
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<unsigned char>((word >> shift) & 0xff));
    return bytes;
}

TEST_F(SerialOscClientTest, ABlobLargerThanItsDatagramIsDroppedAndLaterKeysStillArrive)
{
    const int device = service.addDevice(grid128("m1000123"));
    ASSERT_TRUE(client->connect());
    // Sizes near 2^31 overflowed a signed int inside JUCE's own OSC reader.
    for (uint32_t declared : {0x7ffffffdu, 0x7fffffffu, 0xfffffffcu, 8u})
        sendRawDatagram(client->getReceivePort(), keyMessageWithBlob(declared));
    // No poll runs during this wait, so the receiving side must drop and count the datagrams by
    // itself. Reaching four also means that all of them have been dealt with before the real key
    // is sent.
    ASSERT_TRUE(waitUntil([&] { return client->droppedDatagrams() == 4; }));
    service.sendKey(device, 2, 3, 1);
    ASSERT_TRUE(waitUntil([&] {
        client->poll(10);
        return !keys.empty();
    }));
    EXPECT_EQ(keys, (std::vector<Key>{{2, 3, true}})) << "the hostile datagrams delivered nothing";
}

TEST_F(SerialOscClientTest, DeviceRepliesAreBoundedWhileChoosingAndIgnoredOnceChosen)
{
    // Before any choice: a flood of distinct ids keeps at most the bound.
    for (int i = 0; i < 1000; ++i)
        client->oscMessageReceived(juce::OSCMessage("/serialosc/device", juce::String("flood") + juce::String(i),
                                                    juce::String("monome 128"), 14000));
    EXPECT_EQ(client->knownDeviceCount(), SerialOscGridRuntime::maxKnownDevices);
    client->oscMessageReceived(
        juce::OSCMessage("/serialosc/device", juce::String("flood1"), juce::String("monome 64"), 14001));
    EXPECT_EQ(client->knownDeviceCount(), SerialOscGridRuntime::maxKnownDevices) << "a known id is updated in place";

    // Connected: replies from any local sender no longer reach the map.
    const int device = service.addDevice(grid128("m1000123"));
    // The flood ids begin with 'f', which sorts before 'm', and their type and port would pass as
    // a grid. Connecting to m1000123 therefore requires that entries from before the attempt take
    // no part in the choice.
    ASSERT_TRUE(client->connect());
    const auto chosenCount = client->knownDeviceCount();
    for (int i = 0; i < 100; ++i)
        service.sendToClient(-1, "/serialosc/device",
                             {stringArg("late" + std::to_string(i)), stringArg("monome 128"), intArg(14000 + i)});
    // A key sent after the flood is read after it (one receiving socket, in
    // order); it is sent again in case the flood filled the socket's buffer.
    ASSERT_TRUE(waitUntil([&] {
        // Each round sends the key again, so it may be delivered more than once; the test asks
        // only that one got through.
        service.sendKey(device, 5, 5, 1);
        client->poll(10);
        return !keys.empty();
    }));
    EXPECT_EQ(client->knownDeviceCount(), chosenCount);
    EXPECT_EQ(client->getActiveDevice()->id, "m1000123");
}

} // namespace serialosc_client_concurrency_test

// The serial grid: the three protocol codecs, the model table, port listing,
// and a grid played behind a pseudo-terminal (probe, size, keys, LED bytes,
// the clear fallback of grids without levels, hang-up, silent ports).
#include "grid/SerialGridDevice.h"
#include "grid/platform/SerialPortDiscovery.h"
#include "grid/serial/GridModelTable.h"
#include "grid/serial/GridSerialCodec.h"
#include "tests/grid/support/PtyGrid.h"
#include "tests/grid/support/ScopedSerialPorts.h"
#include "tests/grid/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <tuple>

namespace serial_grid_test {

using namespace gridtest;

using Bytes = std::vector<uint8_t>;

// One key event as the handler reported it. The equality operator lets whole vectors be compared,
// so a test checks order and count as well as values. The type sits in this file's own namespace
// because another test file defines a different Key; at one shared scope the two would clash at
// link time.
struct Key {
    unsigned x;
    unsigned y;
    bool down;
    bool operator==(const Key& other) const { return std::tie(x, y, down) == std::tie(other.x, other.y, other.down); }
};

// Compares whole messages, so {0x19, 0x00} matches neither the same command with another level nor
// a longer message that begins with those bytes.
bool hasMessage(const std::vector<Bytes>& messages, const Bytes& wanted)
{
    return std::find(messages.begin(), messages.end(), wanted) != messages.end();
}

// The result points into the caller's vector and is good only while that vector lives unchanged.
// Callers that read through it therefore keep the messages in a local first. Empty messages are
// skipped before their first byte is read.
const Bytes* findMessageStartingWith(const std::vector<Bytes>& messages, uint8_t first)
{
    for (const auto& message : messages)
        if (!message.empty() && message[0] == first)
            return &message;
    return nullptr;
}

// Keys arrive as three bytes in mext and as two in the others, where one byte holds both
// coordinates: 0x35 is x 3 in the high half and y 5 in the low half. A leading 0x00 means down in
// series but up in fortyH, so the bytes alone cannot tell the protocols apart and the codec has to
// be chosen beforehand.
TEST(GridSerialCodec, DecodesKeysOfEachProtocol)
{
    struct Case {
        GridSerialProtocol protocol;
        Bytes bytes;
        Key key;
    };
    const Case cases[] = {
        {GridSerialProtocol::mext, {0x21, 12, 7}, {12, 7, true}},
        {GridSerialProtocol::mext, {0x20, 0, 15}, {0, 15, false}},
        {GridSerialProtocol::series, {0x00, 0x35}, {3, 5, true}},
        {GridSerialProtocol::series, {0x10, 0xf0}, {15, 0, false}},
        {GridSerialProtocol::fortyH, {0x01, 0x72}, {7, 2, true}},
        {GridSerialProtocol::fortyH, {0x00, 0x72}, {7, 2, false}},
    };
    for (const auto& c : cases) {
        const auto codec = makeGridSerialCodec(c.protocol);
        GridDeviceMessage message;
        // One byte short, decode must report 0 bytes used. The caller can then keep the partial
        // message and try again when the rest has arrived.
        EXPECT_EQ(codec->decode(c.bytes.data(), c.bytes.size() - 1, message), 0u) << "incomplete";
        ASSERT_EQ(codec->decode(c.bytes.data(), c.bytes.size(), message), c.bytes.size());
        ASSERT_EQ(message.kind, GridDeviceMessage::Kind::key) << gridSerialProtocolName(c.protocol);
        EXPECT_EQ((Key{message.x, message.y, message.down}), c.key) << gridSerialProtocolName(c.protocol);
    }
}

TEST(GridSerialCodec, ExtendedProtocolReportsSizeAndIdAndSkipsWhatItDoesNotUse)
{
    const auto codec = makeGridSerialCodec(GridSerialProtocol::mext);
    GridDeviceMessage message;
    const Bytes size{0x03, 16, 8};
    ASSERT_EQ(codec->decode(size.data(), size.size(), message), 3u);
    EXPECT_EQ(message.kind, GridDeviceMessage::Kind::size);
    EXPECT_EQ(message.cols, 16);
    EXPECT_EQ(message.rows, 8);

    // An id message is one command byte and 32 characters, 33 bytes in all. The unused tail is
    // zero, and the id ends at the first zero, which leaves "m42".
    Bytes id(33, 0);
    id[0] = 0x01;
    id[1] = 'm';
    id[2] = '4';
    id[3] = '2';
    ASSERT_EQ(codec->decode(id.data(), id.size(), message), 33u);
    EXPECT_EQ(message.kind, GridDeviceMessage::Kind::id);
    EXPECT_EQ(message.id, "m42");

    // A known message of no interest is still consumed whole, with kind none, so the reader lands
    // on the start of the next message.
    const Bytes query{0x00, 0x01, 0x01};
    EXPECT_EQ(codec->decode(query.data(), query.size(), message), 3u);
    EXPECT_EQ(message.kind, GridDeviceMessage::Kind::none);
    // Only the unknown byte goes. Skipping more would swallow the key message 0x21, 1, 1 right
    // behind it.
    const Bytes noise{0xee, 0x21, 1, 1};
    EXPECT_EQ(codec->decode(noise.data(), noise.size(), message), 1u) << "an unknown byte is skipped alone";
}

TEST(GridSerialCodec, EncodesLevelMapsAndClears)
{
    uint8_t levels[64];
    for (int i = 0; i < 64; ++i)
        levels[i] = static_cast<uint8_t>(i % 16);
    // A level above 15 does not fit in the four bits a key gets. It has to be capped, or it would
    // spill into its neighbour's half of the byte.
    levels[1] = 200;

    Bytes out;
    const auto mext = makeGridSerialCodec(GridSerialProtocol::mext);
    ASSERT_TRUE(mext->encodeLevelMap(8, 0, levels, out));
    // Three header bytes and 64 levels at two a byte make 3 + 32 = 35. The first pair, 0 and the
    // capped 200, packs to 0x0f, and the next pair, 2 and 3, to 0x23.
    ASSERT_EQ(out.size(), 35u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x1a, 8, 0, 0x0f}));
    EXPECT_EQ(out[4], 0x23);
    out.clear();
    EXPECT_TRUE(mext->encodeLevelAll(0, out));
    EXPECT_EQ(out, (Bytes{0x19, 0}));

    // Grids without levels: the upper half of the range lights.
    const auto series = makeGridSerialCodec(GridSerialProtocol::series);
    out.clear();
    ASSERT_TRUE(series->encodeLevelMap(8, 8, levels, out));
    // One command byte, which also carries the quadrant, and one byte for each of eight rows. In
    // the first row only column 1 reaches the upper half, so only bit 1 is set; the second row
    // holds 8 to 15 and lights completely.
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[0], 0x83);
    EXPECT_EQ(out[1], 0x02) << "levels 8..15 light, 200 counts as 15";
    EXPECT_EQ(out[2], 0xff);
    out.clear();
    // False tells the caller that the protocol has no levels, so it must clear with encodeAll
    // instead.
    EXPECT_FALSE(series->encodeLevelAll(0, out));
    series->encodeAll(false, out);
    EXPECT_EQ(out, (Bytes{0x90}));
    EXPECT_FALSE(series->encodeLevelMap(16, 0, levels, out)) << "a 256 has four quadrants only";

    const auto fortyH = makeGridSerialCodec(GridSerialProtocol::fortyH);
    out.clear();
    EXPECT_FALSE(fortyH->encodeLevelMap(8, 0, levels, out));
    ASSERT_TRUE(fortyH->encodeLevelMap(0, 0, levels, out));
    EXPECT_EQ(out.size(), 16u);
    EXPECT_EQ(out[0], 0x70);
}

// Old serial numbers settle protocol and size without asking the grid. A serial that matches none
// of them, or an empty one, gives mext with size 0 by 0 and identifiedBySerial false: the size
// then has to come from the grid itself.
TEST(GridModelTable, SerialNumbersNameTheModel)
{
    struct Case {
        const char* serial;
        GridSerialProtocol protocol;
        int cols;
        int rows;
        bool bySerial;
    };
    const Case cases[] = {
        {"m40h0012", GridSerialProtocol::fortyH, 8, 8, true},   {"m64-0042", GridSerialProtocol::series, 8, 8, true},
        {"m128-0042", GridSerialProtocol::series, 16, 8, true}, {"m256-0042", GridSerialProtocol::series, 16, 16, true},
        {"m1000123", GridSerialProtocol::mext, 0, 0, false},    {"", GridSerialProtocol::mext, 0, 0, false},
    };
    for (const auto& c : cases) {
        const auto model = gridModelForSerialNumber(c.serial);
        EXPECT_EQ(model.protocol, c.protocol) << c.serial;
        EXPECT_EQ(model.cols, c.cols) << c.serial;
        EXPECT_EQ(model.rows, c.rows) << c.serial;
        EXPECT_EQ(model.identifiedBySerial, c.bySerial) << c.serial;
    }
}

TEST(SerialPortListing, ExtraPortsJoinSortedByteWiseWithoutDuplicates)
{
    // Entries are separated by colons and may carry a serial number after an equals sign. COM4
    // appears twice to test the removal of duplicates. Byte-wise order puts COM10 before COM3
    // because '1' is less than '3'.
    ScopedSerialPorts ports("/tmp/yemt-COM4:/tmp/yemt-COM10=m64-0001::/tmp/yemt-COM3:/tmp/yemt-COM4");
    const auto listed = SerialGridDevice::listSerialPorts();
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
    EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
    std::vector<std::string> extra;
    // The listing may also hold real ports of the machine running the test, so only names with the
    // test's own prefix are compared exactly.
    std::copy_if(listed.begin(), listed.end(), std::back_inserter(extra),
                 [](const std::string& name) { return name.rfind("/tmp/yemt-", 0) == 0; });
    EXPECT_EQ(extra, (std::vector<std::string>{"/tmp/yemt-COM10", "/tmp/yemt-COM3", "/tmp/yemt-COM4"}));
    EXPECT_EQ(readSerialNumberForPort("/tmp/yemt-COM10"), "m64-0001");
    EXPECT_EQ(readSerialNumberForPort("/tmp/yemt-COM3"), "");
}

// The key handler appends to a plain vector without a lock, and the tests read it between polls.
// This holds only as long as the device calls the handler on the thread that polls.
class SerialGridDeviceTest : public ::testing::Test {
protected:
    SerialGridDevice device;
    std::vector<Key> keys;

    void SetUp() override
    {
        device.setKeyHandler([this](unsigned x, unsigned y, bool down) { keys.push_back({x, y, down}); });
    }
};

TEST_F(SerialGridDeviceTest, ExtendedGridIsProbedForItsSizeAndId)
{
    PtyGrid grid(PtyGridKind::mext, 16, 8, "m1000123");
    ASSERT_TRUE(device.open(grid.path()));
    ASSERT_TRUE(device.isConnected());
    const auto& info = device.getDeviceInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->key, grid.path());
    EXPECT_EQ(info->id, "m1000123");
    EXPECT_EQ(info->type, "monome 128");
    EXPECT_EQ(info->backend, "mext");
    EXPECT_EQ(info->cols, 16);
    EXPECT_EQ(info->rows, 8);
    // The clear travels through the pseudo-terminal and is recorded on the other side, so it may
    // show up a little after open has returned.
    EXPECT_TRUE(grid.waitFor([](const auto& messages) {
        return hasMessage(messages, {0x19, 0x00});
    })) << "opening clears the LEDs at level 0";
}

TEST_F(SerialGridDeviceTest, PendingKeysAreAllDeliveredByOnePoll)
{
    PtyGrid grid(PtyGridKind::mext, 16, 16);
    ASSERT_TRUE(device.open(grid.path()));
    grid.sendKey(3, 2, true);
    grid.sendKey(15, 15, true);
    grid.sendKey(3, 2, false);
    // poll(0) does not wait, so all nine bytes must be on the line first; otherwise a slow write
    // could look like a key left behind by the poll.
    ASSERT_TRUE(grid.waitUntilUnread(3 * 3)) << "three key messages of three bytes reach the line";
    EXPECT_TRUE(device.poll(0));
    const std::vector<Key> expected{{3, 2, true}, {15, 15, true}, {3, 2, false}};
    EXPECT_EQ(keys, expected);

    const auto started = std::chrono::steady_clock::now();
    // With nothing pending, poll uses up its timeout and still returns true: silence is not a
    // failure.
    EXPECT_TRUE(device.poll(5));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5)) << "waits for the first key";
    EXPECT_EQ(keys.size(), 3u);
}

TEST_F(SerialGridDeviceTest, LevelMapReachesTheGridPackedTwoKeysABytes)
{
    PtyGrid grid(PtyGridKind::mext, 16, 16);
    ASSERT_TRUE(device.open(grid.path()));
    uint8_t levels[64] = {};
    levels[0] = 15;
    levels[1] = 4;
    levels[63] = 9;
    ASSERT_TRUE(device.sendLedLevelMap(8, 8, levels));
    ASSERT_TRUE(grid.waitFor([](const auto& messages) { return findMessageStartingWith(messages, 0x1a) != nullptr; }));
    const auto messages = grid.messages();
    const Bytes* map = findMessageStartingWith(messages, 0x1a);
    ASSERT_EQ(map->size(), 35u);
    EXPECT_EQ((*map)[1], 8);
    EXPECT_EQ((*map)[2], 8);
    // Levels 15 and 4 share the first data byte, the earlier key in the high half: 0xf4. Key 63 is
    // the low half of the last byte, at index 3 + 31 = 34.
    EXPECT_EQ((*map)[3], 0xf4);
    EXPECT_EQ((*map)[34], 0x09);
    EXPECT_FALSE(device.sendLedLevelMap(0, 0, nullptr));
}

TEST_F(SerialGridDeviceTest, SeriesGridIsKnownByItsSerialNumberAndClearsWithoutLevels)
{
    PtyGrid grid(PtyGridKind::series, 16, 8);
    // Must be in place before open, which looks up the serial number of the port to find protocol
    // and size.
    ScopedSerialPorts ports(grid.path() + "=m128-0042");
    ASSERT_TRUE(device.open(grid.path()));
    const auto& info = device.getDeviceInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->backend, "series");
    EXPECT_EQ(info->type, "monome 128");
    EXPECT_EQ(info->id, "m128-0042");
    EXPECT_EQ(info->cols, 16);
    EXPECT_EQ(info->rows, 8);

    grid.clearMessages();
    EXPECT_TRUE(device.clearLeds()) << "falls back to switching every LED off";
    EXPECT_TRUE(grid.waitFor([](const auto& messages) { return hasMessage(messages, {0x90}); }));

    uint8_t levels[64] = {};
    // Levels are stored row by row, so the index is 8 * row + column. Column offset 8 selects
    // quadrant 1, hence 0x81; level 12 is in the upper half and sets bit 1 of the second row byte,
    // 0x02.
    levels[8 + 1] = 12; // row 1, column 1
    ASSERT_TRUE(device.sendLedLevelMap(8, 0, levels));
    EXPECT_TRUE(grid.waitFor([](const auto& messages) {
        return hasMessage(messages, {0x81, 0x00, 0x02, 0, 0, 0, 0, 0, 0});
    }));

    grid.sendKey(9, 3, true);
    grid.sendKey(9, 3, false);
    // The two keys may arrive in separate reads, so one poll need not deliver both.
    ASSERT_TRUE(waitUntil([&] {
        device.poll(5);
        return keys.size() >= 2;
    }));
    EXPECT_EQ(keys, (std::vector<Key>{{9, 3, true}, {9, 3, false}}));
}

TEST_F(SerialGridDeviceTest, HangUpMakesPollFail)
{
    PtyGrid grid(PtyGridKind::mext, 8, 8);
    ASSERT_TRUE(device.open(grid.path()));
    EXPECT_TRUE(device.poll(0));
    grid.hangUp();
    EXPECT_TRUE(waitUntil([&] { return !device.poll(5); }));
}

TEST_F(SerialGridDeviceTest, SecondOpenClosesTheFirstGrid)
{
    PtyGrid first(PtyGridKind::mext, 8, 8, "m0000001");
    PtyGrid second(PtyGridKind::mext, 16, 16, "m0000002");
    ASSERT_TRUE(device.open(first.path()));
    // The opening clear must have arrived before the messages are emptied below. If it came later,
    // it would be taken for a write to the closed grid.
    ASSERT_TRUE(first.waitFor([](const auto& messages) { return hasMessage(messages, {0x19, 0x00}); }));
    ASSERT_TRUE(device.open(second.path()));
    EXPECT_EQ(device.getDeviceInfo()->id, "m0000002");
    first.clearMessages();
    uint8_t levels[64] = {};
    EXPECT_TRUE(device.sendLedLevelMap(0, 0, levels));
    EXPECT_TRUE(
        second.waitFor([](const auto& messages) { return findMessageStartingWith(messages, 0x1a) != nullptr; }));
    EXPECT_TRUE(first.messages().empty());
}

// One device object goes through all three failures, so each refused open must leave it closed and
// fit for the next try. The last path cannot exist, because /dev/null is not a directory.
TEST_F(SerialGridDeviceTest, PortsWithoutAGridAreRefusedAfterABoundedProbe)
{
    PtyGrid silent(PtyGridKind::silent, 8, 8);
    PtyGrid noSize(PtyGridKind::mext, 0, 8);
    EXPECT_FALSE(device.open(silent.path()));
    EXPECT_FALSE(device.open(noSize.path())) << "a grid of 0 columns is no grid";
    EXPECT_FALSE(device.open("/dev/null/not-a-port"));
    EXPECT_FALSE(device.isConnected());
    EXPECT_FALSE(device.getDeviceInfo().has_value());
    EXPECT_FALSE(device.poll(0));
    EXPECT_FALSE(device.clearLeds());
}

TEST_F(SerialGridDeviceTest, ConnectFirstAvailableSkipsSilentPortsAndHonoursAStopRequest)
{
    PtyGrid silent(PtyGridKind::silent, 8, 8);
    PtyGrid grid(PtyGridKind::mext, 16, 8);
    // Whichever of the two sorts first, the silent one is passed over.
    ScopedSerialPorts ports(silent.path() + ":" + grid.path());
    ASSERT_TRUE(device.connectFirstAvailable());
    EXPECT_EQ(device.getDeviceInfo()->key, grid.path());
    device.close();

    ScopedSerialPorts onlySilent(silent.path());
    silent.clearMessages();
    std::atomic<bool> stop{false};
    // A plain variable is enough: the stopper writes it and the test reads it only after join.
    std::size_t writtenAtStop = 0;
    std::thread stopper([&] {
        // The stop comes while the port is being probed: once its first
        // identification request is in.
        EXPECT_TRUE(silent.waitFor([](const auto& messages) { return !messages.empty(); }));
        // The flag is set before the count is taken. The other way round, requests written between
        // the two steps would be missing from the count and could break the limit below.
        stop = true;
        writtenAtStop = silent.messages().size();
    });
    EXPECT_FALSE(device.connectFirstAvailable(&stop));
    stopper.join();
    // Counted, not timed: no new try follows the stop (six tries of a silent
    // port each write their requests); one request may have been on its way.
    EXPECT_LE(silent.messages().size(), writtenAtStop + 1);
}

} // namespace serial_grid_test

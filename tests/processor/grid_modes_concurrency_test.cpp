// The whole road of a tile key through a real processor: a monome grid behind
// a stand-in serialosc service (liblo, UDP on 127.0.0.1) sends its keys, the
// grid runtime's thread queues them, the blocks this thread renders dispatch
// them in every tile mode, and the LED frames the runtime's thread renders
// meanwhile come back as the level maps the service receives.
#include "tests/grid/support/FakeSerialOsc.h"
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

namespace grid_modes_concurrency_test {

using namespace yemt;
using namespace yemt::test;

constexpr int kCols = 16;
constexpr int kRows = 8;

class GridModesRoadTest : public ::testing::Test {
protected:
    ProcessorHarness harness;
    gridtest::FakeSerialOsc service;
    int device = service.addDevice([] {
        gridtest::FakeGridDevice d;
        d.id = "m1000123";
        d.cols = kCols;
        d.rows = kRows;
        return d;
    }());
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(256);
    BlockRunner runner{256};
    VoiceHandle loop = *processor->findLoopIdByNumber(1);

    void SetUp() override
    {
        processor->getGridController().restartWithSerialOscPort(service.servicePort());
        ASSERT_TRUE(runUntil([&] { return processor->getGridStatus().connected; }));
        // A recorded take of one second, playing.
        setUnityGains(*processor);
        useShortWindow(*processor, loop, 0.0, 1.0);
        processor->startRecording(loop);
        renderBlocks(*processor, 0, 48000, 256, takeSample);
        processor->stopRecording(loop);
    }

    // Renders blocks (this thread stands for the audio thread) until the
    // condition holds; the deadline only turns a hang into a failure.
    template <typename Condition>
    bool runUntil(Condition&& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            runner.run(*processor);
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    void key(int x, int y, bool down) { service.sendKey(device, x, y, down ? 1 : 0); }
    void tap(int x, int y)
    {
        key(x, y, true);
        key(x, y, false);
    }

    // The grid's LEDs as the maps and fills the service received left them.
    std::array<int, kCols * kRows> leds() const
    {
        std::array<int, kCols * kRows> levels{};
        for (const auto& packet : service.received()) {
            if (packet.path == "/monome/grid/led/level/all" && !packet.args.empty())
                levels.fill(packet.args[0].i);
            if (packet.path != "/monome/grid/led/level/map" || packet.args.size() != 66)
                continue;
            const int ox = packet.args[0].i;
            const int oy = packet.args[1].i;
            for (int i = 0; i < 64; ++i) {
                const int x = ox + i % 8;
                const int y = oy + i / 8;
                if (x >= 0 && x < kCols && y >= 0 && y < kRows)
                    levels[static_cast<std::size_t>(x + y * kCols)] = packet.args[static_cast<std::size_t>(2 + i)].i;
            }
        }
        return levels;
    }
    int led(int x, int y) const { return leds()[static_cast<std::size_t>(x + y * kCols)]; }
    LoopState state() const { return processor->getEngine().loopState(loop); }
    bool noteSounds(std::uint8_t note) const
    {
        for (const auto& head : processor->getEngine().headSnapshots(loop).heads)
            if (head.kind == kNoteHead && head.note == note && head.releasing == 0)
                return true;
        return false;
    }
};

TEST_F(GridModesRoadTest, KeysPlayEveryModeAndTheLedsShowIt)
{
    // The keyboard: the corner lit, the loop plays, C keys dim (36 at (1, 7)).
    ASSERT_TRUE(runUntil([&] { return led(0, 0) == 15 && led(0, 7) == 15 && led(1, 7) == 4; }));

    // A held key sounds its note and lights with the note's envelope.
    key(3, 4, true);
    ASSERT_TRUE(runUntil([&] { return noteSounds(52); }));
    ASSERT_TRUE(runUntil([&] { return led(3, 4) >= 8; })) << "two seconds of attack light it";
    key(3, 4, false);
    ASSERT_TRUE(runUntil([&] { return !noteSounds(52); }));

    // Slices: the mode key, and a tap jumps to 24/55 of the take (stopped,
    // so that the position stays where the jump put it).
    tap(0, 1);
    ASSERT_TRUE(runUntil([&] { return led(0, 1) == 15 && led(0, 0) < 15; }));
    processor->getEngine().applyTransport(loop, TransportAction::Stop);
    ASSERT_TRUE(runUntil([&] { return state().playing == 0; }));
    tap(4, 3);
    ASSERT_TRUE(runUntil([&] { return std::abs(state().contentPhase - 24.0 / 55.0) < 1e-3; }));
    ASSERT_TRUE(runUntil([&] { return led(4, 3) == 15; })) << "the play position's slice";
    // Hold (1, 0) (key 0), tap (4, 1) (key 10): the window spans them.
    key(1, 0, true);
    tap(4, 1);
    ASSERT_TRUE(runUntil([&] {
        const auto window = processor->getEngine().loopWindowInContent(loop);
        return std::abs(window.end - 10.0 / 55.0) < 1e-4;
    }));
    // Released alone, the held key jumps to the start: the window's keys 0
    // to 10 dim, the first lit by the play position.
    key(1, 0, false);
    ASSERT_TRUE(runUntil([&] { return std::abs(state().contentPhase) < 1e-3; }));
    ASSERT_TRUE(runUntil([&] {
        for (int k = 1; k <= 10; ++k)
            if (led(k % 7 + 1, k / 7) != 4)
                return false;
        return led(1, 0) == 15 && led(5, 1) == 0 && led(4, 3) == 0;
    }));

    // The mix pad: hard left at +6 dB lights (1, 0) once the ramp got there.
    tap(0, 2);
    tap(1, 0);
    ASSERT_TRUE(runUntil([&] { return state().targetPan == -1.0; }));
    ASSERT_TRUE(runUntil([&] { return led(0, 2) == 15 && led(1, 0) == 15 && led(4, 2) < 15; }));

    // The rate pad: rate 2 from (7, 0).
    tap(0, 3);
    tap(7, 0);
    ASSERT_TRUE(runUntil([&] { return state().setRate == 2.0; }));
    ASSERT_TRUE(runUntil([&] { return led(0, 3) == 15 && led(7, 0) == 15; }));

    // A corner tap returns the tile to the keyboard.
    tap(0, 0);
    ASSERT_TRUE(runUntil([&] { return led(0, 0) == 15 && led(0, 3) < 15 && led(1, 7) == 4; }));
    EXPECT_EQ(processor->getGridController().input().dropped(), 0u);
}

TEST_F(GridModesRoadTest, AGridThatGoesStopsThePadSweepsAndReturnsEveryTileToTheKeyboard)
{
    const auto controls = [&] {
        runUntilPublished(*processor, runner);
        return *processor->getPublishedLoopControlState(loop);
    };
    // The rate pad: hold (1, 0), tap (7, 0): a sweep between 0 and 2.
    tap(0, 3);
    key(1, 0, true);
    tap(7, 0);
    ASSERT_TRUE(runUntil([&] { return controls().lfos[ControlParamId::playbackRate].enabled; }));
    key(1, 0, false);

    service.sendToClient(-1, "/serialosc/remove", {gridtest::stringArg("m1000123")});
    ASSERT_TRUE(runUntil([&] { return !processor->getGridStatus().connected; }));
    ASSERT_TRUE(runUntil([&] { return !controls().lfos[ControlParamId::playbackRate].enabled; }));
    EXPECT_EQ(processor->getGridController().state().mode(0), grid::GridTileMode::isoKeyboard);
}

TEST_F(GridModesRoadTest, ANoteEndsOnTheLoopItStartedOnAfterTheTileMovedToAnother)
{
    const auto second = processor->createNewLoop();
    ASSERT_TRUE(second);
    ASSERT_EQ(processor->getLoopNumber(*second), 2);
    const auto sounding = [&](VoiceHandle voice, std::uint8_t note) {
        for (const auto& head : processor->getEngine().headSnapshots(voice).heads)
            if (head.kind == kNoteHead && head.note == note && head.releasing == 0)
                return true;
        return false;
    };

    key(3, 4, true); // note 52 on tile 0's loop 1, held
    ASSERT_TRUE(runUntil([&] { return sounding(loop, 52); }));
    // Hold the corner into assign mode and give the tile loop 2.
    key(0, 0, true);
    ASSERT_TRUE(runUntil([&] { return processor->getGridController().state().assignModeTile() == 0u; }));
    tap(1, kRows - 1);
    ASSERT_TRUE(runUntil([&] { return processor->getGridController().state().assignedLoop(0) == 2u; }));
    key(0, 0, false);
    ASSERT_TRUE(runUntil([&] { return !processor->getGridController().state().assignModeTile(); }));

    key(3, 4, false);
    ASSERT_TRUE(runUntil([&] { return !sounding(loop, 52); })) << "the note ends on loop 1";
    EXPECT_FALSE(sounding(*second, 52));
    // The next press plays the tile's new loop.
    tap(3, 4);
    ASSERT_TRUE(runUntil([&] {
        for (const auto& head : processor->getEngine().headSnapshots(*second).heads)
            if (head.kind == kNoteHead && head.note == 52)
                return true;
        return false;
    }));
}

} // namespace grid_modes_concurrency_test

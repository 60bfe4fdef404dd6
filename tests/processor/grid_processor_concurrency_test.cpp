// A real processor driven block by block with a monome grid reached through a
// stand-in serialosc service (liblo, on 127.0.0.1): the status text, the
// corner-key menu, assignment, loops created and deleted from the grid with
// the audio thread neither allocating nor pausing the loop that plays, and
// the order in which the keys of one block take effect.
#include "processor/bridges/grid/GridLedRenderer.h"
#include "tests/grid/support/FakeSerialOsc.h"
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/HangLimit.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace grid_processor_concurrency_test {

using namespace yemt;
using namespace yemt::test;

gridtest::FakeGridDevice grid128()
{
    gridtest::FakeGridDevice device;
    device.id = "m1000123";
    device.type = "monome 128";
    device.cols = 16;
    device.rows = 8;
    return device;
}

template <typename Condition>
bool runUntil(YEMTProcessor& processor, BlockRunner& runner, Condition&& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        runner.run(processor);
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

class GridProcessorTest : public ::testing::Test {
protected:
    ProcessorHarness harness;
    gridtest::FakeSerialOsc service;
    int device = service.addDevice(grid128());
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(256);
    BlockRunner runner{256};

    void SetUp() override
    {
        processor->getGridController().restartWithSerialOscPort(service.servicePort());
        ASSERT_TRUE(runUntil(*processor, runner, [&] { return processor->getGridStatus().connected; }));
    }

    void key(int x, int y, bool down) { service.sendKey(device, x, y, down ? 1 : 0); }
    std::optional<VoiceHandle> loop(int number) const { return processor->findLoopIdByNumber(number); }
    const grid::GridState& gridState() const { return processor->getGridController().state(); }
};

TEST_F(GridProcessorTest, TheStatusTextFollowsTheConnection)
{
    const auto connected = processor->getGridStatus();
    EXPECT_EQ(connected.columns, 16);
    EXPECT_EQ(connected.rows, 8);
    EXPECT_EQ(connected.text, "monome 16x8 | monome 128 | serial=m1000123");

    // A second looper in the same process: the grid belongs to the first.
    auto other = ProcessorHarness::makePrepared(256);
    EXPECT_FALSE(other->getGridStatus().connected);
    EXPECT_EQ(other->getGridStatus().text, "monome: owned by another instance");
    other.reset();

    // The grid goes away: the runtime stays, disconnected, and the tiles
    // and the hold it left behind are reset.
    processor->queueGridInput(0, 2, true); // tile 0 to the mix pad
    processor->queueGridInput(8, 0, true); // tile 1's corner, held
    ASSERT_TRUE(runUntil(*processor, runner, [&] { return gridState().assignModeTile() == 1u; }));
    ASSERT_EQ(gridState().mode(0), grid::GridTileMode::mixPad);
    service.sendToClient(-1, "/serialosc/remove", {gridtest::stringArg("m1000123")});
    ASSERT_TRUE(runUntil(*processor, runner, [&] { return !processor->getGridStatus().connected; }));
    runner.run(*processor);
    EXPECT_EQ(gridState().mode(0), grid::GridTileMode::isoKeyboard);
    EXPECT_FALSE(gridState().assignModeTile());
    EXPECT_EQ(processor->getGridStatus().text, "monome: disconnected");
    EXPECT_EQ(processor->getGridStatus().columns, 0);
}

TEST_F(GridProcessorTest, AssignModeCreatesAssignsAndDeletesLoopsWhileTheOtherLoopPlaysOn)
{
    // Loop 1 plays a recorded half second over and over.
    const auto first = loop(1);
    ASSERT_TRUE(first);
    setUnityGains(*processor);
    useShortWindow(*processor, *first, 0.0, 0.5);
    processor->startRecording(*first);
    renderBlocks(*processor, 0, 24000, 256, takeSample);
    processor->stopRecording(*first);
    renderSilence(*processor, 24000);
    ASSERT_FALSE(loop(5));

    // The message thread serves the grid's loop buffers meanwhile.
    std::atomic<bool> serving{true};
    std::thread messageThread([&] {
        while (serving.load()) {
            processor->getGridController().serviceHandoff();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    // Only the blocks are counted: the keys go out from this thread too.
    int silentBlocks = 0;
    long blocks = 0;
    RealtimeCounts counts;
    RealtimeGuard guard;
    const auto play = [&](auto&& condition) {
        // A step takes 4-6 s under ThreadSanitizer on a loaded machine.
        const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            guard.reset();
            runner.run(*processor);
            counts += guard.counts();
            ++blocks;
            float peak = 0.0f;
            for (int i = 0; i < runner.buffer.getNumSamples(); ++i)
                peak = std::max(peak, std::abs(runner.buffer.getSample(0, i)));
            if (peak < 0.05f)
                ++silentBlocks;
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };

    key(0, 0, true); // the corner of tile 0, held
    ASSERT_TRUE(play([&] { return gridState().assignModeTile() == 0u; }));

    key(4, 7, true); // bottom row, column 4: loop 5, which does not exist yet
    ASSERT_TRUE(play([&] { return loop(5).has_value() && gridState().assignedLoop(0) == 5u; }));
    key(4, 7, false);
    const auto created = *loop(5);
    const auto window = processor->getEngine().loopWindowSeconds(created);
    EXPECT_NEAR(window.start, 10.0, 1e-6);
    EXPECT_NEAR(window.end - window.start, 60.0, 1e-6);
    EXPECT_EQ(processor->getGridController().loadLoops().numberOfVoice(created), 5u);

    // Released after a short hold: nothing is deleted.
    key(4, 7, true);
    ASSERT_TRUE(play([&] { return true; }));
    key(4, 7, false);
    const auto releasedAt = blocks;
    ASSERT_TRUE(play([&] { return blocks > releasedAt + 20; }));
    EXPECT_TRUE(loop(5));

    // Held for two seconds: loop 5 goes, and the tile falls back to loop 1.
    key(4, 7, true);
    ASSERT_TRUE(play([&] { return !loop(5).has_value(); }));
    EXPECT_EQ(gridState().assignedLoop(0), 0u);
    EXPECT_EQ(processor->getGridController().loadLoops().count, 1u);
    EXPECT_EQ(gridState().assignModeTile(), 0u) << "the hold stays long after the delete";
    key(4, 7, false);
    key(0, 0, false);
    ASSERT_TRUE(play([&] { return !gridState().assignModeTile(); }));

    serving = false;
    messageThread.join();
    EXPECT_EQ(silentBlocks, 0) << "loop 1 played through every block";
    if (RealtimeGuard::available())
        EXPECT_TRUE(counts.clean()) << counts.allocations << " allocations, " << counts.deallocations << " releases, "
                                    << counts.lockWaits << " lock waits, " << counts.spinWaits
                                    << " spin waits on the audio thread";
}

// Grid keys make and delete loops on the audio thread. It never waits there:
// not while every control snapshot is pinned by readers (what the loop
// operation would publish goes out at the first block after one is free),
// and not while another thread keeps the control queue busy.
TEST_F(GridProcessorTest, GridMadeAndDeletedLoopsNeverWaitWithEverySnapshotPinnedOrTheQueueBusy)
{
    std::atomic<bool> serving{true};
    std::thread messageThread([&] {
        while (serving.load()) {
            processor->getGridController().serviceHandoff();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The editor's and the scripts' control changes, queued without a pause.
    std::thread producer([&] {
        const auto first = processor->findLoopIdByNumber(1);
        while (serving.load()) {
            processor->setGlobalControlState(processor->getPublishedGlobalControls());
            if (first)
                processor->setActiveLoop(YEMTProcessor::ActiveLoop{*first, true});
        }
    });

    std::vector<std::shared_ptr<const YEMTProcessor::PublishedControlState>> pins;
    const auto pinEverySnapshot = [&] {
        pins.push_back(processor->loadPublishedControlState());
        while (processor->publishControlState())
            pins.push_back(processor->loadPublishedControlState());
    };

    RealtimeCounts counts;
    RealtimeGuard guard;
    const auto play = [&](auto&& condition) {
        const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            guard.reset();
            runner.run(*processor);
            counts += guard.counts();
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    const auto published = [&](VoiceHandle id) { return processor->getPublishedLoopControlState(id).has_value(); };

    key(0, 0, true); // the corner of tile 0, held
    ASSERT_TRUE(play([&] { return gridState().assignModeTile() == 0u; }));

    pinEverySnapshot();
    key(4, 7, true); // bottom row, column 4: loop 5 is made
    ASSERT_TRUE(play([&] { return loop(5).has_value(); }));
    key(4, 7, false);
    const auto created = *loop(5);
    EXPECT_FALSE(published(created)) << "no snapshot was free to carry it";
    pins.clear();
    ASSERT_TRUE(play([&] { return published(created); })) << "published once a snapshot is free";

    pinEverySnapshot();
    key(4, 7, true); // held for two seconds: loop 5 goes
    ASSERT_TRUE(play([&] { return !loop(5).has_value(); }));
    key(4, 7, false);
    key(0, 0, false);
    EXPECT_TRUE(published(created)) << "the snapshots still pinned hold it";
    pins.clear();
    ASSERT_TRUE(play([&] { return !published(created) && !gridState().assignModeTile(); }));

    serving = false;
    producer.join();
    messageThread.join();
    if (RealtimeGuard::available())
        EXPECT_TRUE(counts.cleanAndAwake())
            << counts.allocations << " allocations, " << counts.deallocations << " releases, " << counts.lockWaits
            << " lock waits, " << counts.spinWaits << " spin waits, " << counts.sleeps
            << " sleeps or yields on the audio thread";
}

// Bottom-row presses for missing loops while another is still being made:
// each press makes its loop (a repeated one makes it once), and the tile ends
// on the loop pressed last.
TEST_F(GridProcessorTest, BottomRowPressesForMissingLoopsQueueWhileOneIsBeingMade)
{
    const struct {
        std::vector<int> presses; // loop numbers, in order
        std::vector<int> made;
        int assigned;
    } cases[] = {{{5, 6}, {5, 6}, 6}, {{5, 5}, {5}, 5}, {{6, 5, 6}, {5, 6}, 6}, {{7, 3, 4, 5}, {3, 4, 5, 7}, 5}};
    processor->queueGridInput(0, 0, true); // the corner of tile 0, held
    ASSERT_TRUE(runUntil(*processor, runner, [&] { return gridState().assignModeTile() == 0u; }));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "presses ending on loop " << c.assigned);
        for (const int number : c.presses) {
            processor->queueGridInput(static_cast<unsigned>(number - 1), 7, true);
            processor->queueGridInput(static_cast<unsigned>(number - 1), 7, false);
        }
        // The presses are dispatched together, in the first block whose grid
        // pass runs (the LED thread may hold the grid state through one);
        // the buffers are made between blocks, as the message thread would.
        ASSERT_TRUE(runUntil(*processor, runner, [&] {
            processor->getGridController().serviceHandoff();
            return gridState().assignedLoop(0) == static_cast<std::uint32_t>(c.assigned)
                   && processor->getLoopCount() == 1 + static_cast<int>(c.made.size());
        }));
        for (int i = 0; i < 4; ++i)
            runner.run(*processor); // nothing more arrives
        for (const int number : c.made)
            EXPECT_TRUE(loop(number).has_value()) << number;
        EXPECT_EQ(processor->getLoopCount(), 1 + static_cast<int>(c.made.size()));
        EXPECT_EQ(gridState().assignedLoop(0), static_cast<std::uint32_t>(c.assigned));
        for (const int number : c.made)
            processor->deleteLoop(*loop(number));
        processor->getGridController().serviceHandoff(); // frees nothing the test needs; keeps the trash empty
    }
    processor->queueGridInput(0, 0, false);
    runner.run(*processor);
}

TEST_F(GridProcessorTest, KeysOfOneBlockTakeEffectInTheOrderTheyCame)
{
    struct Key {
        std::uint32_t x, y;
        bool down;
    };
    const struct {
        const char* name;
        std::vector<Key> keys;
        grid::GridTileMode mode;
        int playToggles;
    } cases[] = {
        {"mode, then a corner tap resets it",
         {{0, 2, true}, {0, 2, false}, {0, 0, true}, {0, 0, false}},
         grid::GridTileMode::isoKeyboard,
         0},
        {"a corner tap, then the mode", {{0, 0, true}, {0, 0, false}, {0, 2, true}}, grid::GridTileMode::mixPad, 0},
        {"slices, then the rate pad", {{0, 1, true}, {0, 3, true}}, grid::GridTileMode::ratePad, 0},
        {"a menu key's release does nothing", {{0, 1, false}, {0, 7, false}}, grid::GridTileMode::isoKeyboard, 0},
        {"play pressed twice toggles twice",
         {{0, 7, true}, {0, 7, false}, {0, 7, true}},
         grid::GridTileMode::isoKeyboard,
         2},
        {"the other tile's menu leaves tile 0 alone", {{8, 2, true}, {8, 7, true}}, grid::GridTileMode::isoKeyboard, 0},
    };
    const auto first = *loop(1);
    for (const auto& c : cases) {
        // Back to a known state: tile 0 on the keyboard.
        // A block whose grid pass finds the grid state held by the LED thread
        // leaves the keys queued; the next block that takes them takes all.
        const auto dispatched = [&] {
            return runUntil(*processor, runner, [&] { return !processor->getGridController().input().pending(); });
        };
        for (const auto& k : {Key{0, 0, true}, Key{0, 0, false}})
            processor->queueGridInput(k.x, k.y, k.down);
        ASSERT_TRUE(dispatched());
        const auto playingBefore = processor->getEngine().loopState(first).playing;

        for (const auto& k : c.keys)
            processor->queueGridInput(k.x, k.y, k.down);
        ASSERT_TRUE(dispatched()); // one take dispatches them all
        EXPECT_EQ(gridState().mode(0), c.mode) << c.name;
        const auto playingAfter = processor->getEngine().loopState(first).playing;
        EXPECT_EQ(playingAfter != playingBefore, c.playToggles % 2 == 1) << c.name;
    }
    EXPECT_EQ(processor->getGridController().input().dropped(), 0u);
}

TEST_F(GridProcessorTest, LedFramesShowTheMenuColumnsAndTheAssignOverlay)
{
    const auto first = *loop(1);
    grid::GridState state;
    grid::GridEnvelopeBindings bindings;
    const grid::EngineLedSource source(processor->getEngine());
    std::vector<float> levels;
    const auto at = [&](int x, int y) { return levels[static_cast<std::size_t>(x + y * 16)]; };
    const auto loops = processor->getGridController().loadLoops();
    const auto playing = processor->getEngine().loopState(first).playing != 0;

    // Tile display on a 16 x 8 grid: tile 0 plays loop 1 and is on the
    // keyboard (its corner lit); tile 1 has no loop, only its mode key.
    ASSERT_TRUE(state.setMode(1, grid::GridTileMode::ratePad));
    grid::renderGridLeds(16, 8, levels, 100.0, state, loops, bindings, source);
    ASSERT_EQ(levels.size(), 128u);
    EXPECT_EQ(at(0, 0), 1.0f);
    EXPECT_EQ(at(0, 7), playing ? 1.0f : 0.0f);
    EXPECT_EQ(at(8, 3), 1.0f);
    EXPECT_EQ(at(8, 0), 0.0f);
    EXPECT_EQ(at(8, 7), 0.0f);

    // Assign mode, tile 0 held: loop 1 at pan 0, 0 dB is a 2 x 2 block at
    // columns 7 to 8, rows 3 to 4, fully lit as the held tile's loop; the
    // bottom row names loop 1 only.
    grid::GridInputEvent corner;
    corner.pressed = true;
    corner.timeSeconds = 100.0;
    state.cornerKey(corner);
    grid::renderGridLeds(16, 8, levels, 100.5, state, loops, bindings, source);
    ASSERT_TRUE(state.assignModeTile());
    const auto loopState = processor->getEngine().loopState(first);
    const int c = grid::gridColumnForPan(16, loopState.pan);
    const int r = grid::gridRowForVolumeDb(8, loopState.volumeDb);
    float sum = 0.0f;
    for (float level : levels)
        sum += level;
    EXPECT_EQ(at(c, r), 1.0f);
    EXPECT_EQ(at(c + 1, r + 1), 1.0f);
    EXPECT_EQ(at(0, 7), 1.0f);
    EXPECT_EQ(at(1, 7), 0.0f);
    EXPECT_FLOAT_EQ(sum, 5.0f) << "the block and the bottom-row key, nothing else";

    // The delete hold of loop 1 blinks its key at 6 Hz for two seconds.
    ASSERT_TRUE(state.assignFromBottomRow(0, 1, true, 101.0, loops.existingLoopBits()));
    grid::renderGridLeds(16, 8, levels, 101.0 + 1.0 / 24.0, state, loops, bindings, source);
    EXPECT_EQ(at(0, 7), 1.0f);
    grid::renderGridLeds(16, 8, levels, 101.0 + 3.0 / 24.0, state, loops, bindings, source);
    EXPECT_EQ(at(0, 7), 0.0f);
    grid::renderGridLeds(16, 8, levels, 103.5, state, loops, bindings, source);
    EXPECT_EQ(at(0, 7), 1.0f);

    grid::renderGridLeds(0, 8, levels, 104.0, state, loops, bindings, source);
    EXPECT_TRUE(levels.empty());
}

TEST_F(GridProcessorTest, ANoteHeldWhenAssignModeBeginsEndsWhenItsKeyIsReleased)
{
    const auto first = *loop(1);
    const auto sounding = [&](std::uint8_t note) {
        const auto heads = processor->getEngine().headSnapshots(first);
        for (const auto& head : heads.heads)
            if (head.note == note && head.releasing == 0 && head.kind == yemt::kNoteHead)
                return true;
        return false;
    };
    const auto note = grid::gridIsoNote(3, 4);
    ASSERT_EQ(note, 52);
    processor->queueGridInput(3, 4, true);
    runner.run(*processor);
    ASSERT_TRUE(sounding(note));

    processor->queueGridInput(0, 0, true);
    ASSERT_TRUE(runUntil(*processor, runner, [&] { return gridState().assignModeTile() == 0u; }));
    processor->queueGridInput(3, 4, false); // released while the grid assigns loops
    runner.run(*processor);
    EXPECT_FALSE(sounding(note));
    processor->queueGridInput(0, 0, false);
    runner.run(*processor);

    // Notes still held when the grid goes away end in the next block.
    processor->queueGridInput(4, 4, true);
    runner.run(*processor);
    ASSERT_TRUE(sounding(grid::gridIsoNote(4, 4)));
    service.sendToClient(-1, "/serialosc/remove", {gridtest::stringArg("m1000123")});
    ASSERT_TRUE(runUntil(*processor, runner, [&] { return !processor->getGridStatus().connected; }));
    runner.run(*processor);
    EXPECT_FALSE(sounding(grid::gridIsoNote(4, 4)));
}

// In assign mode a key's release plays nothing: a pick key that lands on the
// note another finger holds leaves it sounding and records nothing into the
// pattern being recorded; only the key that started the note ends it.
TEST_F(GridProcessorTest, AReleaseInAssignModeEndsOnlyTheNoteItsOwnKeyStarted)
{
    const auto first = *loop(1);
    const auto sounding = [&](std::uint8_t note) {
        for (const auto& head : processor->getEngine().headSnapshots(first).heads)
            if (head.note == note && head.releasing == 0 && head.kind == yemt::kNoteHead)
                return true;
        return false;
    };
    const auto recorded = [&] { return processor->getGridController().patterns().eventsOf(0); };
    const auto held = grid::gridIsoNote(1, 2);
    ASSERT_EQ(held, 45);
    ASSERT_EQ(grid::gridIsoNote(2, 5), held);

    processor->queueGridInput(0, 4, true); // tile 0 records
    processor->queueGridInput(1, 2, true); // and plays note 45, held
    runner.run(*processor);
    ASSERT_TRUE(sounding(held));
    ASSERT_EQ(recorded().size(), 1u);
    processor->queueGridInput(0, 0, true);
    ASSERT_TRUE(runUntil(*processor, runner, [&] { return gridState().assignModeTile() == 0u; }));

    const struct {
        const char* what;
        std::uint32_t x, y;
    } picks[] = {{"a key of the held note", 2, 5}, {"a key of another note", 5, 5}, {"the menu column", 0, 3}};
    for (const auto& pick : picks) {
        processor->queueGridInput(pick.x, pick.y, true);
        processor->queueGridInput(pick.x, pick.y, false);
        runner.run(*processor);
        EXPECT_TRUE(sounding(held)) << pick.what;
        EXPECT_EQ(recorded().size(), 1u) << pick.what;
    }

    processor->queueGridInput(1, 2, false); // the note's own key
    runner.run(*processor);
    EXPECT_FALSE(sounding(held));
    const auto events = recorded();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].action.type, static_cast<std::uint8_t>(grid::GridEventType::noteOff));
    EXPECT_EQ(events[1].action.midiNote, held);
    processor->queueGridInput(0, 0, false);
    runner.run(*processor);
    EXPECT_FALSE(gridState().assignModeTile());
}

TEST_F(GridProcessorTest, APatternRecordedOnTheRightTileReplaysOnItsLoopAndItsMenuKeysLight)
{
    // Tile 1 (the right half) plays loop 2.
    ASSERT_TRUE(processor->createNewLoop().has_value());
    const auto second = *loop(2);
    const auto note = grid::gridIsoNote(1, 7);
    const auto sounding = [&] {
        for (const auto& head : processor->getEngine().headSnapshots(second).heads)
            if (head.kind == kNoteHead && head.note == note && head.releasing == 0)
                return true;
        return false;
    };
    // The key at (x, y) in the newest LED map of the right tile.
    const auto ledLevel = [&](const std::vector<gridtest::OscPacket>& packets, int x, int y) {
        for (auto p = packets.rbegin(); p != packets.rend(); ++p)
            if (p->path == "/monome/grid/led/level/map" && p->args.size() == 66u && p->args[0].i == 8
                && p->args[1].i == 0)
                return p->args[static_cast<std::size_t>(2 + (x - 8) + y * 8)].i;
        return -1;
    };
    const auto& patterns = processor->getGridController().patterns();

    key(8, 4, true); // row 4 of tile 1: record
    ASSERT_TRUE(runUntil(*processor, runner, [&] { return patterns.status(1).recording; }));
    key(9, 7, true); // the keyboard's lowest note, held for 50 ms of the grid clock
    ASSERT_TRUE(runUntil(*processor, runner, [&] { return sounding(); }));
    const double pressed = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE(
        runUntil(*processor, runner, [&] { return juce::Time::getMillisecondCounterHiRes() - pressed > 50.0; }));
    key(9, 7, false);
    key(8, 5, true); // row 5: play
    ASSERT_TRUE(runUntil(*processor, runner, [&] { return patterns.status(1).playing; }));
    const auto events = patterns.eventsOf(1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].action.type, static_cast<std::uint8_t>(grid::GridEventType::noteOn));
    EXPECT_EQ(events[1].action.type, static_cast<std::uint8_t>(grid::GridEventType::noteOff));
    EXPECT_TRUE(patterns.eventsOf(0).empty()) << "tile 0 recorded nothing";
    ASSERT_TRUE(runUntil(*processor, runner, [&] { return sounding(); })) << "the pattern plays loop 2";

    // The grid shows it: row 5 lit, row 4 dark (once the presses' ripples are gone).
    service.clearReceived();
    ASSERT_TRUE(service.waitFor(
        [&](const auto& packets) { return ledLevel(packets, 8, 5) == 15 && ledLevel(packets, 8, 4) == 0; }));

    key(8, 5, true); // row 5 again: stop, and the note ends
    ASSERT_TRUE(runUntil(*processor, runner, [&] { return !patterns.status(1).playing; }));
    runner.run(*processor);
    EXPECT_FALSE(sounding());
    service.clearReceived();
    ASSERT_TRUE(service.waitFor([&](const auto& packets) { return ledLevel(packets, 8, 5) == 0; }));
}

// The grid deletes loops on the audio thread and hands their buffers to the
// message thread to free. While that thread does not come round, every loop
// there can be deleted, and as many more made and deleted again, without the
// audio thread freeing a byte; a delete beyond that waits for the message
// thread instead of freeing on the audio thread.
TEST(GridLoopDisposal, LoopsDeletedWhileTheMessageThreadStallsAreNeverFreedOnTheAudioThread)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(256);
    // This thread renders the blocks, so it deletes as the audio thread does.
    BlockRunner runner(256);
    runner.run(*processor);
    const auto loop = [&](int number) { return processor->findLoopIdByNumber(number); };
    const auto makeLoop = [&](int number) {
        return processor->createLoop(4800, nullptr, std::nullopt, std::nullopt, number).has_value();
    };

    RealtimeCounts counts;
    RealtimeGuard guard;
    const auto deleteFromGrid = [&](int number) {
        const auto voice = loop(number);
        if (!voice)
            return false;
        guard.reset();
        const bool deleted = processor->deleteLoopFromGrid(*voice);
        counts += guard.counts();
        return deleted;
    };

    for (int round = 0; round < 2; ++round) {
        for (int number = 1; number <= 16; ++number)
            ASSERT_TRUE(loop(number) || makeLoop(number)) << number;
        for (int number = 1; number <= 16; ++number) {
            EXPECT_TRUE(deleteFromGrid(number)) << "round " << round << ", loop " << number;
            EXPECT_FALSE(loop(number));
        }
    }
    ASSERT_TRUE(makeLoop(3));
    EXPECT_FALSE(deleteFromGrid(3)) << "no room left to hand its buffers out";
    EXPECT_TRUE(loop(3)) << "the loop stays whole";

    processor->getGridController().serviceHandoff();
    EXPECT_TRUE(deleteFromGrid(3));
    EXPECT_FALSE(loop(3));
    if (RealtimeGuard::available())
        EXPECT_TRUE(counts.clean()) << counts.allocations << " allocations, " << counts.deallocations << " releases, "
                                    << counts.lockWaits << " lock waits, " << counts.spinWaits
                                    << " spin waits where the grid deleted loops";
}

} // namespace grid_processor_concurrency_test

// The audio thread never waits on the grid's spin locks: while another thread
// holds the grid state or the pattern store, or pushes keys, blocks still
// complete without a spin, and the grid work they skip happens in the next
// block with nothing lost or doubled (keys arrive, pattern events fire once).
#include "processor/bridges/grid/GridInputQueue.h"
#include "processor/bridges/grid/GridLock.h"
#include "processor/bridges/grid/GridState.h"
#include "processor/bridges/grid/GridTrace.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/HangLimit.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace grid_locks_concurrency_test {

using namespace yemt;
using namespace yemt::test;

// Holds a lock on its own thread from construction until release().
class ForeignHolder {
public:
    explicit ForeignHolder(grid::GridLock& lock)
        : thread([this, &lock] {
              lock.enter();
              held.store(true);
              while (!done.load())
                  std::this_thread::yield();
              lock.exit();
          })
    {
        while (!held.load())
            std::this_thread::yield();
    }
    ~ForeignHolder() { release(); }
    void release()
    {
        done.store(true);
        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    std::thread thread;
};

// A pattern on tile 0 of 32 notes 0.01 s apart, exactly 60 blocks of 256
// frames at 48 kHz long.
constexpr int kBlock = 256;
constexpr int kPatternBlocks = 60;
constexpr int kPatternEvents = 32;

juce::var patternJson()
{
    juce::String json =
        "{\"0\": {\"durationSeconds\": " + juce::String(kPatternBlocks * kBlock / 48000.0, 12) + ", \"events\": [";
    for (int i = 0; i < kPatternEvents; ++i)
        json << (i == 0 ? "" : ",") << "{\"timeSeconds\": " << juce::String(i * 0.01, 6) << ", \"type\": " << (i % 2)
             << ", \"midiNote\": 60}";
    return juce::JSON::parse(json + "]}}");
}

std::map<std::string, int> firedEvents(const LogCapture& log)
{
    drainGridPatternDebug(); // the trace reaches the log on the message thread
    std::map<std::string, int> fired;
    for (const auto& line : log.lines())
        if (const auto at = line.find("playback_apply"); at != std::string::npos)
            ++fired[line.substr(line.find("evt=", at))];
    return fired;
}

// A prepared looper with a second loop and the grid's debug trace on, one
// block rendered.
class GridLocksConcurrencyTraced : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(processor->createNewLoop().has_value());
        runner.run(*processor);
    }

    const ScopedEnv trace{"YEMT_DEBUG_MONOME_PATTERN", "1"};
    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(kBlock);
    BlockRunner runner{kBlock};
};

TEST(GridLock, TriesWithoutWaitingAndNestsForItsOwner)
{
    grid::GridLock lock;
    ASSERT_TRUE(lock.tryEnter());
    ASSERT_TRUE(lock.tryEnter()); // nested by the owner
    lock.exit();
    std::thread([&] { EXPECT_FALSE(lock.tryEnter()); }).join();
    lock.exit();
    std::thread([&] {
        EXPECT_TRUE(lock.tryEnter());
        lock.exit();
    }).join();

    const auto before = grid::GridLock::spinWaitsOnThisThread();
    {
        ForeignHolder holder(lock);
        EXPECT_FALSE(lock.tryEnter());
        EXPECT_FALSE(lock.heldByThisThread());
    }
    lock.enter(); // free again: no spin
    lock.exit();
    EXPECT_EQ(grid::GridLock::spinWaitsOnThisThread(), before);
}

TEST_F(GridLocksConcurrencyTraced, HeldGridStateDefersKeysToTheBlockAfterItsRelease)
{

    const auto spinsBefore = grid::GridLock::spinWaitsOnThisThread();
    {
        ForeignHolder holder(processor->getGridController().state().sharedLock());
        // Record a note on tile 0 and play it: four keys queued while held.
        processor->queueGridInput(0, 4, true);
        processor->queueGridInput(3, 3, true);
        processor->queueGridInput(3, 3, false);
        processor->queueGridInput(0, 5, true);
        RealtimeGuard guard;
        for (int i = 0; i < 10; ++i)
            runner.run(*processor);
        EXPECT_REALTIME_CLEAN(guard);
        EXPECT_FALSE(processor->getGridController().patterns().status(0).playing);
        EXPECT_TRUE(processor->getGridController().patterns().eventsOf(0).empty());
    }
    EXPECT_EQ(grid::GridLock::spinWaitsOnThisThread(), spinsBefore);
    runner.run(*processor);
    EXPECT_TRUE(processor->getGridController().patterns().status(0).playing);
    EXPECT_EQ(processor->getGridController().patterns().eventsOf(0).size(), 2u); // the note's on and off
}

TEST(GridLocksConcurrency, HeldPatternStoreDelaysPlaybackButEveryEventFiresOnce)
{
    const ScopedEnv trace("YEMT_DEBUG_MONOME_PATTERN", "1");
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(kBlock);
    ASSERT_TRUE(processor->createNewLoop().has_value());
    processor->setGridPatternsFromVar(patternJson());
    BlockRunner runner(kBlock);
    runner.run(*processor);

    LogCapture log;
    processor->queueGridInput(0, 5, true); // play: the first block advances it
    const auto spinsBefore = grid::GridLock::spinWaitsOnThisThread();
    for (int block = 0; block < 20; ++block)
        runner.run(*processor);
    const auto firedBefore = firedEvents(log).size();
    {
        ForeignHolder holder(processor->getGridController().patterns().sharedLock());
        RealtimeGuard guard;
        for (int block = 20; block < 30; ++block)
            runner.run(*processor);
        EXPECT_REALTIME_CLEAN(guard);
    }
    EXPECT_EQ(firedEvents(log).size(), firedBefore); // nothing fired while held
    for (int block = 30; block < kPatternBlocks; ++block)
        runner.run(*processor);
    EXPECT_EQ(grid::GridLock::spinWaitsOnThisThread(), spinsBefore);

    // One pass of the pattern in 60 blocks: each event once, none twice.
    const auto fired = firedEvents(log);
    EXPECT_EQ(fired.size(), static_cast<std::size_t>(kPatternEvents));
    for (const auto& [event, times] : fired)
        EXPECT_EQ(times, 1) << event;
}

TEST(GridLocksConcurrency, KeysQueuedWhileTheAudioThreadTakesArriveOnceInOrderWithoutASpin)
{
    grid::GridInputQueue queue;
    constexpr std::uint32_t kKeys = 200000;
    std::atomic<bool> pushing{true};
    std::thread gridThread([&] {
        for (std::uint32_t i = 0; i < kKeys; ++i) {
            grid::GridInputEvent event;
            event.x = i;
            while (!queue.push(event))
                std::this_thread::yield(); // full: the audio side catches up
        }
        pushing.store(false);
    });
    std::uint32_t next = 0;
    bool inOrder = true;
    const auto spinsBefore = grid::GridLock::spinWaitsOnThisThread();
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while ((pushing.load() || queue.pending() || next < kKeys) && std::chrono::steady_clock::now() < deadline) {
        for (const auto& event : queue.take())
            inOrder = inOrder && event.x == next++;
        std::this_thread::yield();
    }
    gridThread.join();
    EXPECT_EQ(next, kKeys);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(grid::GridLock::spinWaitsOnThisThread(), spinsBefore);
}

// A session load restores the tile assignments on the message thread while
// the grid creates and deletes loops on the audio thread (as its hold and
// bottom-row keys do, inside the block's grid pass). The restore never reads
// the loop records the audio thread changes, and no assignment outlives its
// loop.
TEST(GridLocksConcurrency, AssignmentsRestoredWhileTheGridDeletesLoopsNeverKeepADeletedLoop)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(kBlock);
    ASSERT_TRUE(processor->createNewLoop().has_value()); // loop 1 stays
    BlockRunner runner(kBlock);
    const auto assignments = juce::JSON::parse(R"({"0": 2, "1": 1, "2": 2, "3": 2})");

    std::atomic<bool> running{true};
    std::atomic<int> cycles{0};
    std::thread audio([&] {
        auto& lock = processor->getGridController().state().sharedLock();
        while (running.load()) {
            runner.run(*processor);
            if (!lock.tryEnter())
                continue; // as the block's grid pass: the next block then
            if (const auto loop = processor->findLoopIdByNumber(2))
                processor->deleteLoopFromGrid(*loop);
            else
                processor->createLoop(4800, nullptr, std::nullopt, std::nullopt, 2);
            lock.exit();
            cycles.fetch_add(1);
        }
    });
    int restores = 0;
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while ((restores < 300 || cycles.load() < 300) && std::chrono::steady_clock::now() < deadline) {
        processor->setMonomeLoopAssignmentsFromVar(assignments);
        ++restores;
        std::this_thread::yield();
    }
    running.store(false);
    audio.join();

    const bool loopTwo = processor->findLoopIdByNumber(2).has_value();
    for (std::uint32_t tile = 0; tile < 4; ++tile) {
        const auto loopNumber = processor->getGridController().state().assignedLoop(tile);
        EXPECT_TRUE(loopNumber == 0 || loopNumber == 1 || (loopNumber == 2 && loopTwo))
            << "tile " << tile << " keeps loop " << loopNumber;
    }
    EXPECT_EQ(processor->getGridController().state().assignedLoop(1), 1u);
    EXPECT_GE(cycles.load(), 300);
}

// A publication of the loop list on a thread that finds the grid state held
// (by an LED frame, say) does not wait: the assignments of the loops it no
// longer has read as none at once and are dropped by the next writer, which
// also keeps that older loop set from touching an assignment made after it.
TEST(GridLocksConcurrency, PruningTheAssignmentsNeverWaitsForAThreadHoldingTheState)
{
    grid::GridState state;
    state.assign(0, 2);
    state.assign(1, 1);
    std::atomic<bool> pruned{false};
    std::uint64_t spins = 0;
    {
        ForeignHolder holder(state.sharedLock());
        std::thread publisher([&] {
            const auto before = grid::GridLock::spinWaitsOnThisThread();
            state.pruneAssignments(0b1); // only loop 1 is left
            spins = grid::GridLock::spinWaitsOnThisThread() - before;
            pruned.store(true);
        });
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        while (!pruned.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_TRUE(pruned.load()) << "the prune waited for the thread holding the grid state";
        holder.release();
        publisher.join();
    }
    EXPECT_EQ(spins, 0u);
    EXPECT_EQ(state.assignedLoop(0), 0u);
    EXPECT_EQ(state.assignedLoop(1), 1u);
    state.assign(2, 2); // loop 2 exists again
    EXPECT_EQ(state.assignedLoop(2), 2u);
    EXPECT_EQ(state.assignedLoop(0), 0u);
}

// With the debug trace on, every line the audio thread writes (dispatch, the
// keyboard, pattern recording, its events, playback, the menu) is formatted
// without the heap or a wait, and reaches the log in order once drained.
TEST_F(GridLocksConcurrencyTraced, TheDebugTraceOnTheAudioThreadNeverAllocatesAndReachesTheLogWhenDrained)
{
    LogCapture log;
    drainGridPatternDebug();
    log.clear();

    // Tile 0: record a pattern of one note, stop it, play it, toggle the take.
    const std::pair<std::uint32_t, std::uint32_t> presses[] = {{0, 4}, {3, 3}, {0, 4}, {0, 5}, {0, 6}};
    RealtimeCounts audio; // the blocks only: queueing is the grid thread's part
    const auto block = [&] {
        RealtimeGuard guard;
        runner.run(*processor);
        audio += guard.counts();
    };
    for (const auto& [x, y] : presses) {
        processor->queueGridInput(x, y, true);
        if (x != 0)
            processor->queueGridInput(x, y, false);
        block();
    }
    for (int i = 0; i < 20; ++i)
        block();
    EXPECT_TRUE(audio.clean()) << "allocations " << audio.allocations << ", frees " << audio.deallocations
                               << ", lock waits " << audio.lockWaits << ", spin waits " << audio.spinWaits;

    drainGridPatternDebug();
    const auto lines = log.lines();
    const char* const expected[] = {"dispatch_events count=1",
                                    "menu start_pattern_record tile=0 t=",
                                    "live_iso tile=0 down note_on note=",
                                    "record_action tile=0 note_on note=",
                                    "live_iso tile=0 up note_off note=",
                                    "record_stop tile=0 keep=1 events=2 duration=",
                                    "record_event tile=0 idx=1 t=",
                                    "menu stop_pattern_record tile=0 events=2 duration=",
                                    "menu toggle_pattern_playback tile=0 playback=1 recording=0 events=2",
                                    "menu toggle_record tile=0 t=",
                                    "playback_queue tile=0 note_on note=",
                                    "playback_apply tile=0 note_on note="};
    std::size_t at = 0;
    for (const auto* text : expected) {
        while (at < lines.size() && lines[at].find(text) == std::string::npos)
            ++at;
        EXPECT_LT(at, lines.size()) << "no line with \"" << text << "\" in order";
    }
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind("[MONOME_PATTERN] ", 0), 0u) << line;
}

} // namespace grid_locks_concurrency_test

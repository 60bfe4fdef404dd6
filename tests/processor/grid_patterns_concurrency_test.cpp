// Grid patterns with three threads at once, as a session load during a set
// has them: the audio thread records and replays patterns block by block, a
// grid thread queues menu and keyboard keys and reads the tiles' pattern
// flags for its LEDs, and the message thread saves and replaces every
// pattern and assignment. Nothing races, the audio thread neither allocates
// nor waits on a lock, and once everything stops no note is left sounding.
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace grid_patterns_concurrency_test {

using namespace yemt;
using namespace yemt::test;

// Dense patterns on two tiles: a note every 1/64 s.
juce::String densePatterns()
{
    juce::String json = "{";
    for (int tile = 0; tile < 2; ++tile) {
        json << (tile == 0 ? "" : ",") << "\"" << tile << "\": {\"durationSeconds\": 1, \"events\": [";
        for (int i = 0; i < 64; ++i)
            json << (i == 0 ? "" : ",") << "{\"timeSeconds\": " << (i / 64.0) << ", \"type\": " << (i % 2)
                 << ", \"midiNote\": " << (48 + (i / 2) % 12) << "}";
        json << "]}";
    }
    return json + "}";
}

TEST(GridPatternsConcurrency, RecordingReplayAndReplacementRunTogetherWithoutStuckNotes)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(256);
    ASSERT_TRUE(processor->createNewLoop().has_value());
    const auto loops = processor->getVoiceHandles();
    const auto dense = juce::JSON::parse(densePatterns());
    processor->setGridPatternsFromVar(dense);
    BlockRunner runner(256);

    std::atomic<bool> running{true};
    std::atomic<long> blocks{0};
    RealtimeCounts counts;
    std::thread audio([&] {
        while (running.load()) {
            RealtimeGuard guard;
            runner.run(*processor);
            counts += guard.counts();
            blocks.fetch_add(1);
            std::this_thread::yield();
        }
    });
    std::atomic<int> gridRounds{0};
    std::thread gridThread([&] {
        // Without a grid every key is in tile 0: record a few notes, play,
        // stop, and read the flags the LEDs show.
        int round = 0;
        while (running.load()) {
            const auto lx = static_cast<unsigned>(1 + round % 7);
            processor->queueGridInput(0, 4, true); // record
            processor->queueGridInput(lx, 3, true);
            processor->queueGridInput(lx, 3, false);
            processor->queueGridInput(0, 5, true); // play
            for (std::uint32_t tile = 0; tile < 4; ++tile)
                processor->getGridController().patterns().status(tile);
            if (round % 3 == 0)
                processor->queueGridInput(0, 5, true); // and stop again
            gridRounds.store(++round);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    // A fixed amount of each thread's work, however long a loaded machine
    // takes for it: replacements go on until the other two threads have done
    // theirs as well, so all three overlap.
    constexpr int kReplacements = 20;
    int replacements = 0;
    while (replacements < kReplacements || blocks.load() < 200 || gridRounds.load() < 20) {
        const auto saved = processor->gridPatternsToVar();
        processor->setGridPatternsFromVar(replacements % 2 == 0 ? dense : saved);
        processor->setMonomeLoopAssignmentsFromVar(juce::JSON::parse(replacements % 2 == 0 ? "{\"0\": 2}" : "{}"));
        processor->monomeLoopAssignmentsToVar();
        ++replacements;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    running = false;
    gridThread.join();
    audio.join();

    // Every pattern goes; the blocks after it release what they sounded.
    processor->setGridPatternsFromVar(juce::var());
    runner.run(*processor);
    runner.run(*processor);
    for (const auto loop : loops)
        for (const auto& head : processor->getEngine().headSnapshots(loop).heads)
            EXPECT_FALSE(head.kind == kNoteHead && head.releasing == 0) << "note " << int(head.note) << " sounds";
    if (RealtimeGuard::available())
        EXPECT_TRUE(counts.clean()) << counts.allocations << " allocations, " << counts.lockWaits << " lock waits";
}

} // namespace grid_patterns_concurrency_test

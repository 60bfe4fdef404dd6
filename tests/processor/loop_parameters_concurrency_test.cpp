// The stored loop parameters, edited from the message thread and the audio
// thread at once: a message-thread writer stopped halfway through an edit
// never holds up the audio thread; both threads' changes to different fields
// of one loop survive (the two MIDI modes share a word); every value a reader
// sees is one a writer stored; the audio thread neither allocates nor waits.
#include "processor/loops/LoopRegistry.h"
#include "tests/support/HangLimit.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace loop_parameters_concurrency_test {

using namespace yemt;
using Clock = std::chrono::steady_clock;

// Slot 3, generation 7. The last test reuses slot 3 with generation 8 to stand for the loop that
// comes after this one.
constexpr VoiceHandle kLoop{3, 7};

// Spins (yielding) until the flag is set or the hang limit passes.
bool waitFor(const std::atomic<bool>& flag)
{
    const auto deadline = Clock::now() + test::kHangLimit;
    while (!flag.load()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Two flags fix the interleaving: writerInside lets the audio thread start only once the edit is
// open, and releaseWriter closes the edit only after the audio thread has finished or timed out.
TEST(LoopParametersConcurrency, AWriterStoppedMidEditDoesNotHoldUpTheAudioThread)
{
    LoopRegistry registry;
    registry.assignParameters(kLoop, LoopParameters{});

    std::atomic<bool> writerInside{false};
    std::atomic<bool> releaseWriter{false};
    std::thread message([&] {
        registry.editParameters(kLoop, false, [&](LoopParameters* p) {
            // Written before writerInside is raised, so the edit already holds a change when the
            // audio thread begins its own.
            p->pan = 0.5;
            writerInside = true;
            // The message thread descheduled in the middle of its edit.
            waitFor(releaseWriter);
        });
    });
    ASSERT_TRUE(waitFor(writerInside));

    std::atomic<bool> audioDone{false};
    test::RealtimeCounts counts;
    std::thread audio([&] {
        // Made inside the thread whose allocations and lock waits it is to count; the counts are
        // copied out before that thread ends.
        test::RealtimeGuard guard;
        for (int i = 1; i <= 1000; ++i) {
            registry.readParameters(kLoop, [](const LoopParameters* p) { return p != nullptr ? p->pan : 0.0; });
            registry.updateParameters(kLoop, [i](LoopParameters* p) {
                if (p != nullptr)
                    p->volumeDb = -0.01 * i;
            });
        }
        counts = guard.counts();
        audioDone = true;
    });
    // Kept in a variable, not asserted here: an early return would skip the release and the joins,
    // and destroying a joinable std::thread ends the process.
    const bool finishedWhileWriterStopped = waitFor(audioDone);
    releaseWriter = true;
    audio.join();
    message.join();

    EXPECT_TRUE(finishedWhileWriterStopped) << "the audio thread waited for the stopped writer";
    if (test::RealtimeGuard::available())
        EXPECT_TRUE(counts.clean()) << counts.allocations << " allocations, " << counts.lockWaits << " lock waits";
    // Read after both joins, so neither writer is still at work. The last audio pass stored -0.01
    // * 1000 = -10.
    const auto stored = registry.storedParameters(kLoop);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->pan, 0.5) << "the writer's change is stored when it resumes";
    EXPECT_DOUBLE_EQ(stored->volumeDb, -10.0) << "and does not undo the audio thread's changes";
}

TEST(LoopParametersConcurrency, BothThreadsChangesToOneLoopSurviveAndReadersSeeOnlyStoredValues)
{
    LoopRegistry registry;
    registry.assignParameters(kLoop, LoopParameters{});
    constexpr int kEdits = 100000;

    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::atomic<int> reads{0};
    // Checks every snapshot against the one before it. The first is compared with 0, so the
    // defaults must fit that too: pan and sendBus1 not below it, volumeDb not above it.
    std::thread reader([&] {
        double lastPan = 0.0;
        double lastVolume = 0.0;
        double lastSend = 0.0;
        while (!stop.load()) {
            const auto p = registry.storedParameters(kLoop);
            if (!p) {
                // The record is assigned before the threads start and is not erased in this test,
                // so a missing one is an error.
                ++badReads;
                continue;
            }
            // Each writer's field only ever grows (pan) or falls (volume), in
            // whole steps; a torn or foreign value breaks one of these.
            const bool panOk = p->pan >= lastPan && p->pan == std::floor(p->pan) && p->sendBus1 >= lastSend
                               && p->sendBus1 == std::floor(p->sendBus1);
            const bool volumeOk = p->volumeDb <= lastVolume && p->volumeDb == std::floor(p->volumeDb);
            const bool modesOk = p->midiChannelMode >= yemt::MidiChannelMode::none
                                 && p->midiChannelMode <= yemt::MidiChannelMode::channel16
                                 && p->noteMode >= yemt::NoteMode::fromPlayPosition
                                 && p->noteMode <= yemt::NoteMode::fromWindowStart;
            if (!panOk || !volumeOk || !modesOk)
                ++badReads;
            lastPan = p->pan;
            lastSend = p->sendBus1;
            lastVolume = p->volumeDb;
            ++reads;
        }
    });

    std::thread message([&] {
        for (int i = 1; i <= kEdits; ++i)
            registry.editParameters(kLoop, false, [i](LoopParameters* p) {
                p->pan = i;
                // Runs through 0 to 17, the range the reader accepts, while the audio thread
                // changes noteMode in the same record.
                p->midiChannelMode = static_cast<yemt::MidiChannelMode>(i % 18);
            });
    });

    test::RealtimeCounts counts;
    std::thread audio([&] {
        test::RealtimeGuard guard;
        for (int i = 1; i <= kEdits; ++i) {
            registry.updateParameters(kLoop, [i](LoopParameters* p) {
                p->volumeDb = -i;
                p->noteMode = static_cast<yemt::NoteMode>(i % 2);
            });
            // The single-field path a mapped controller takes.
            registry.storeParameter(kLoop, &LoopParameters::sendBus1, i);
        }
        counts = guard.counts();
    });
    message.join();
    audio.join();
    // The first further read may have begun before the writers ended; the second must have begun
    // after, so the final values are checked as well.
    const int readsBefore = reads.load();
    while (reads.load() < readsBefore + 2)
        std::this_thread::yield();
    stop = true;
    reader.join();

    EXPECT_EQ(badReads.load(), 0);
    if (test::RealtimeGuard::available())
        EXPECT_TRUE(counts.clean()) << counts.allocations << " allocations, " << counts.lockWaits << " lock waits";
    const auto stored = registry.storedParameters(kLoop);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->pan, kEdits);
    EXPECT_EQ(stored->volumeDb, -kEdits);
    // 100000 = 18 * 5555 + 10, so the last edit leaves 10 here.
    EXPECT_EQ(static_cast<int>(stored->midiChannelMode), kEdits % 18)
        << "the modes share a word: neither thread's write is lost";
    EXPECT_EQ(static_cast<int>(stored->noteMode), kEdits % 2);
    EXPECT_EQ(stored->sendBus1, kEdits);
    // readParameter gives an optional, and an empty one equals no number, so this also proves the
    // record is there.
    EXPECT_EQ(registry.readParameter(kLoop, &LoopParameters::volumeDb), -kEdits);
}

TEST(LoopParametersConcurrency, ALoopThatLeavesItsSlotHasNoRecordForItsOldHandle)
{
    LoopRegistry registry;
    // Same slot, next generation: only the generation tells the two handles apart.
    const VoiceHandle next{kLoop.slot, kLoop.generation + 1};
    LoopParameters first;
    first.pan = -1.0;
    registry.assignParameters(kLoop, first);
    registry.eraseParameters(kLoop);
    EXPECT_FALSE(registry.storedParameters(kLoop).has_value());
    LoopParameters second;
    second.pan = 1.0;
    registry.assignParameters(next, second);
    EXPECT_FALSE(registry.storedParameters(kLoop).has_value()) << "the slot's new loop is not the old handle's";
    // The callback reports whether it was given a record; for a stale handle it gets null.
    EXPECT_FALSE(registry.updateParameters(kLoop, [](LoopParameters* p) { return p != nullptr; }));
    // -0.5 differs from the new loop's 1.0, so a write that slipped through to the slot would show
    // in the last check.
    EXPECT_FALSE(registry.storeParameter(kLoop, &LoopParameters::pan, -0.5));
    EXPECT_FALSE(registry.readParameter(kLoop, &LoopParameters::pan).has_value());
    registry.eraseParameters(kLoop);
    ASSERT_TRUE(registry.storedParameters(next).has_value()) << "erasing a stale handle leaves the new loop's record";
    EXPECT_EQ(registry.storedParameters(next)->pan, 1.0);
}

} // namespace loop_parameters_concurrency_test

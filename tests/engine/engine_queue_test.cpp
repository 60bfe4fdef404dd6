// Window commands and events: ordering, overflow of both rings, and a queued
// command that fails when its block comes (its loop released, its window no longer
// fitting) being skipped and reported while the block still renders.

#include "engine/EngineQueues.h"
#include "engine/LoopEngine.h"
#include "tests/engine/loop_harness/LoopHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace yemt {
namespace engine_queue_test {

using test::LoopHarness;

double sineAt(uint32_t i)
{
    return 0.5 * std::sin(2.0 * M_PI * 220.0 * double(i) / 48000.0);
}

// A full batch may mean that more events wait, so only a batch shorter than 64 ends the loop. With
// exactly 64 waiting, a second call returns 0 and ends it.
std::vector<EngineEvent> drainAll(LoopEngine& e)
{
    std::vector<EngineEvent> all;
    EngineEvent batch[64];
    for (;;) {
        const uint64_t n = e.drainEvents(batch, 64).value;
        all.insert(all.end(), batch, batch + n);
        if (n < 64)
            return all;
    }
}

int countKind(const std::vector<EngineEvent>& events, EngineEventKind kind)
{
    int n = 0;
    for (const auto& e : events)
        n += e.kind == uint8_t(kind);
    return n;
}

TEST(CommandQueue, CommandsRunInTimeThenQueueOrderAndFutureOnesWait)
{
    EngineQueues q;
    std::vector<uint64_t> ran;
    auto cb = [](const EngineCommand& c, uint32_t offset, void* ctx) {
        // Packs the command's tag and its offset in the block into one number, so a single list
        // shows both the order and the timing. The offsets stay below 100 here, so they cannot run
        // into the tag.
        static_cast<std::vector<uint64_t>*>(ctx)->push_back(c.windowStartSeconds * 1000 + offset);
    };
    auto command = [](uint64_t time, double tag) {
        EngineCommand c;
        c.kind = uint8_t(EngineCommandKind::SetLoopWindow);
        c.sampleTime = time;
        c.windowStartSeconds = tag;
        return c;
    };
    q.pushCommand(command(1110, 3)); // 10 samples after the block: waits
    q.pushCommand(command(1050, 1));
    q.pushCommand(command(900, 2));  // before the block: runs at offset 0
    q.pushCommand(command(1050, 4)); // same time as tag 1, queued later
    EXPECT_EQ(q.runDueCommands(1000, 100, cb, &ran), 3u);
    // Tag 2 was due at 900, before the block, and runs first at offset 0 (2000). Tags 1 and 4
    // share time 1050, offset 50, and keep their queue order (1050, 4050).
    EXPECT_EQ(ran, (std::vector<uint64_t>{2000, 1050, 4050}));
    ran.clear();
    EXPECT_EQ(q.runDueCommands(1100, 100, cb, &ran), 1u);
    // Time 1110 is offset 10 in the block that starts at 1100, which gives 3010 for tag 3.
    EXPECT_EQ(ran, (std::vector<uint64_t>{3010}));
}

TEST(CommandQueue, FullRingRefusesAndTheNextBlockReportsItOnce)
{
    LoopHarness h(2, 256);
    const VoiceHandle loop = h.addLoop(96000, 0.0, 1.0, sineAt);
    // Events from setting up the loop are taken out first, so that the counts below cover only the
    // two blocks rendered here.
    drainAll(h.engine);
    int refused = 0;
    for (int i = 0; i < 1030; ++i)
        refused += h.engine.scheduleLoopWindow(loop, 0.0, 0.5 + 0.0001 * i) == EngineStatus::queue_overflow;
    EXPECT_EQ(refused, 1030 - 1023); // the loop's own window change took one entry
    h.render(256, 256);
    // The second block is there to show that the overflow is not reported again.
    h.render(256, 256);
    const std::vector<EngineEvent> events = drainAll(h.engine);
    int overflowReports = 0;
    for (const auto& e : events)
        if (e.kind == uint8_t(EngineEventKind::QueueOverflow)) {
            ++overflowReports;
            // The ring serves all loops, so the report names no slot.
            EXPECT_EQ(e.slot, kNoSlot);
            EXPECT_EQ(e.sampleTime, 0u);
        }
    EXPECT_EQ(overflowReports, 1);
    // The 1023 accepted changes and the loop's own one. A refused command leaves no trace beyond
    // the single overflow report.
    EXPECT_EQ(countKind(events, EngineEventKind::LoopWindowApplied), 1024);
    EXPECT_EQ(h.lastProcessStatus, EngineStatus::ok);
}

TEST(CommandQueue, AnAcceptedCommandWaitsInTheRingWhileThePendingListIsFull)
{
    // Two rings' worth of commands for a later time fill the pending list; one more
    // command, accepted, must run once there is room, not be dropped.
    EngineQueues q;
    uint64_t ran = 0;
    auto cb = [](const EngineCommand&, uint32_t, void* ctx) { ++*static_cast<uint64_t*>(ctx); };
    EngineCommand later;
    later.kind = uint8_t(EngineCommandKind::SetLoopWindow);
    later.sampleTime = 1000000;
    for (int round = 0; round < 2; ++round) {
        for (uint32_t i = 0; i < EngineQueues::kCommandCapacity; ++i)
            ASSERT_TRUE(q.pushCommand(later));
        // Nothing is due in this block, but the call still moves the ring's commands to the
        // pending list, which makes room for the next round's pushes.
        EXPECT_EQ(q.runDueCommands(0, 256, cb, &ran), 0u);
    }
    ASSERT_EQ(q.pendingCount(), uint64_t(EngineQueues::kPendingCapacity));
    EngineCommand now = later;
    now.sampleTime = 256;
    ASSERT_TRUE(q.pushCommand(now));
    // The command is due now, but it is still in the ring and the full pending list cannot take
    // it, so nothing runs.
    EXPECT_EQ(q.runDueCommands(256, 256, cb, &ran), 0u);
    // The 2048 pending commands come due and run. The waiting one is not among them: it gets its
    // place only in the next block, where it runs although its time, 256, is long past.
    EXPECT_EQ(q.runDueCommands(1000000, 256, cb, &ran), 2048u);
    EXPECT_EQ(q.runDueCommands(1000256, 256, cb, &ran), 1u) << "the command that waited in the ring";
    EngineEvent events[64];
    const uint64_t n = q.drainEvents(events, 64);
    // Waiting in the ring is not an overflow; no push was refused, so none may be reported.
    for (uint64_t i = 0; i < n; ++i)
        EXPECT_NE(events[i].kind, uint8_t(EngineEventKind::QueueOverflow));
}

TEST(EventQueue, DrainHandsOutBatchesSortedByTimeThenKind)
{
    EngineQueues q;
    const struct {
        uint8_t kind;
        uint64_t time;
    } posted[] = {{2, 50}, {1, 50}, {0, 50}, {4, 10}, {3, 70}};
    // Times within a round are posted out of order. Rounds lie 100 apart and a round spans 10 to
    // 70, so rounds never interleave once sorted.
    for (int round = 0; round < 20; ++round)
        for (const auto& p : posted) {
            EngineEvent e;
            e.kind = p.kind;
            e.sampleTime = p.time + round * 100;
            q.pushEvent(e);
        }
    EngineEvent out[64];
    ASSERT_EQ(q.drainEvents(out, 64), 64u);
    for (int i = 1; i < 64; ++i) {
        const bool ordered = out[i - 1].sampleTime < out[i].sampleTime
                             || (out[i - 1].sampleTime == out[i].sampleTime && out[i - 1].kind <= out[i].kind);
        EXPECT_TRUE(ordered) << i;
    }
    // Round 0 sorts to kind 4 at time 10, then kinds 0, 1 and 2 at time 50, then kind 3 at 70.
    // Index 0 is therefore kind 4, and the tie at 50 starts at index 1.
    EXPECT_EQ(out[1].kind, 0u);
    EXPECT_EQ(out[2].kind, 1u);
    EXPECT_EQ(q.drainEvents(out, 64), 36u);
}

TEST(EventQueue, FullEventRingDropsAndCountsWithoutBreakingTheBlock)
{
    LoopHarness h(1, 1024);
    const VoiceHandle loop = h.addLoop(48000, 0.0, 0.001, sineAt, 0.0); // a wrap every 48 samples
    h.engine.applyTransport(loop, TransportAction::Play);
    h.render(48000 * 3, 1024); // about 3000 cycle events, never drained
    EXPECT_EQ(h.lastProcessStatus, EngineStatus::ok);
    // What did not fit was dropped, so exactly one full ring is left to drain.
    EXPECT_EQ(drainAll(h.engine).size(), size_t(EngineQueues::kEventCapacity));
}

TEST(FailingCommands, AWindowChangeForAReleasedLoopIsSkippedAndTheBlockStillRenders)
{
    LoopHarness h(4, 256);
    const VoiceHandle a = h.addLoop(96000, 0.0, 1.0, sineAt);
    const VoiceHandle b = h.addLoop(96000, 0.0, 1.0, sineAt);
    h.engine.applyTransport(b, TransportAction::Play);
    h.render(2048, 256);
    drainAll(h.engine);
    ASSERT_EQ(h.engine.scheduleLoopWindow(a, 0.0, 0.5), EngineStatus::ok);
    // The change was accepted while the loop was alive and is still queued when its handle goes
    // stale, so it can only fail inside the next block.
    ASSERT_EQ(h.engine.releaseLoop(a), EngineStatus::ok);
    const uint64_t clock = h.engine.currentSampleClock();
    const test::Rendered r = h.render(256, 256);
    EXPECT_EQ(h.lastProcessStatus, EngineStatus::ok);
    EXPECT_EQ(h.engine.currentSampleClock(), clock + 256);
    double energy = 0.0;
    for (double x : r.left)
        energy += x * x;
    // A sine of peak 0.5 has an energy of about 32 over 256 samples at unity gain, so 1.0 tells
    // sound from silence with room for a lower gain.
    EXPECT_GT(energy, 1.0) << "the other loop keeps playing in that block";
    EXPECT_EQ(h.engine.failedCommandCount().value, 1u);
    EXPECT_EQ(h.engine.lastFailedCommandStatus(), EngineStatus::invalid_voice_id);
    const std::vector<EngineEvent> events = drainAll(h.engine);
    ASSERT_EQ(countKind(events, EngineEventKind::CommandFailed), 1);
}

TEST(FailingCommands, AStaleCommandNeverActsOnANewLoopInTheSameSlot)
{
    LoopHarness h(1, 256);
    const VoiceHandle a = h.addLoop(96000, 0.0, 1.0, sineAt);
    h.render(256, 256);
    h.engine.scheduleLoopWindow(a, 0.25, 0.5);
    h.engine.seekToSeconds(a, 0.3);
    h.engine.releaseLoop(a);
    const VoiceHandle c = h.addLoop(96000, 1.0, 0.5, sineAt);
    // With a capacity of one the new loop has to reuse the slot, so only the rest of the handle
    // can tell the two loops apart.
    ASSERT_EQ(c.slot, a.slot);
    h.render(256, 256);
    const LoopWindowResult w = h.engine.loopWindowSeconds(c);
    EXPECT_DOUBLE_EQ(w.start, 1.0);
    EXPECT_DOUBLE_EQ(w.end, 1.5);
    // The stale seek would have put the head at 0.3 s. This loop was never set playing, so it
    // still stands at its window's start.
    EXPECT_DOUBLE_EQ(h.engine.loopState(c).positionSeconds, 1.0);
}

TEST(FailingCommands, AWindowThatNoLongerFitsIsSkipped)
{
    LoopHarness h(1, 256);
    const VoiceHandle a = h.addLoop(96000, 0.0, 1.0, sineAt);
    // The buffer is 2 s long, so an end at 2.5 s cannot fit. The call still answers ok, and the
    // failure shows only through the counters and events of the block.
    EXPECT_EQ(h.engine.scheduleLoopWindow(a, 1.5, 2.5), EngineStatus::ok); // checked when it runs
    h.render(256, 256);
    EXPECT_EQ(h.lastProcessStatus, EngineStatus::ok);
    EXPECT_EQ(h.engine.lastFailedCommandStatus(), EngineStatus::invalid_argument);
    // The failed change leaves the old window whole.
    EXPECT_DOUBLE_EQ(h.engine.loopWindowSeconds(a).end, 1.0);
}

TEST(FailingCommands, PrepareEmptiesWhatWasQueuedForTheOldLoops)
{
    LoopHarness h(1, 256);
    const VoiceHandle a = h.addLoop(96000, 0.0, 1.0, sineAt);
    h.engine.scheduleLoopWindow(a, 0.5, 0.75);
    EngineConfig c;
    c.sampleRate = 48000.0;
    c.voiceCapacity = 1;
    c.maxBlockFrames = 256;
    ASSERT_EQ(h.engine.prepare(c), EngineStatus::ok);
    const VoiceHandle b = h.addLoop(96000, 1.0, 0.5, sineAt);
    // Because the handles are equal, a leftover command would pass as one for the new loop. Only
    // emptying the queue in prepare keeps it out.
    ASSERT_EQ(b, a); // generations restart: the same handle
    h.render(256, 256);
    // 0.5..0.75 would fit the new loop's 2 s buffer too, so a leftover change would show up as a
    // start of 0.5, not as a failed command.
    EXPECT_DOUBLE_EQ(h.engine.loopWindowSeconds(b).start, 1.0);
    EXPECT_EQ(h.engine.failedCommandCount().value, 0u);
}

} // namespace engine_queue_test
} // namespace yemt

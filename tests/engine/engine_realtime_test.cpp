// The audio thread never allocates, frees or waits on a lock: process() is run
// under the allocation and lock counter while loops play, cut, wrap, stop, and are
// created and released on the rendering thread itself.

#include "engine/LoopEngine.h"
#include "tests/engine/loop_harness/LoopHarness.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace yemt {
namespace engine_realtime_test {

// Drives a harness engine block by block at 48 kHz and checks what a counting guard saw during the
// rendering. Loops are filled from a half-scale 330 Hz sine and given their settings first. The
// guard is created only after the test's own vectors exist, so that setup is not counted. Commands
// are then issued between process() calls, and the event queue is drained after each block. The
// first test adds a competing control thread, while the second gives every command from the
// rendering thread.
double sineAt(uint32_t i)
{
    return 0.5 * std::sin(2.0 * M_PI * 330.0 * double(i) / 48000.0);
}

TEST(EngineRealtime, ProcessAllocatesAndLocksNothingWhileLoopsPlayCutAndAreReleased)
{
    if (!test::RealtimeGuard::available())
        GTEST_SKIP() << "counting hooks are off in sanitizer builds";
    test::LoopHarness h(16, 256);
    std::vector<VoiceHandle> loops;
    for (int i = 0; i < 12; ++i) {
        loops.push_back(h.addLoop(96000, 0.1 * (i % 5), 0.5, sineAt, 0.01));
        h.engine.setRate(loops.back(), i % 3 == 0 ? 1.0 : (i % 3 == 1 ? 0.7937 : -1.26));
        h.engine.applyTransport(loops.back(), TransportAction::Play);
    }
    // A second thread keeps changing parameters while the audio thread renders.
    std::atomic<bool> stop{false};
    std::thread control([&] {
        int k = 0;
        while (!stop.load()) {
            // Only loops 0 to 5 are changed from here. The rendering thread also seeks these, so
            // both threads issue commands for the same loops.
            const VoiceHandle v = loops[size_t(k % 6)];
            h.engine.setPan(v, (k % 20) / 10.0 - 1.0, 0.01);
            h.engine.setVolumeDb(v, -double(k % 12), 0.02);
            h.engine.loopState(v);
            ++k;
            std::this_thread::yield();
        }
    });
    std::vector<double> in(256, 0.1), outL(256), outR(256);
    EngineEvent events[64];
    test::RealtimeGuard guard;
    for (int block = 0; block < 800; ++block) {
        // 7 and 12 share no factor, so the seeks reach all twelve loops in turn. Block 371 picks
        // loop 11 again, after its release at block 300, so a seek through an old handle is
        // counted too.
        if (block % 7 == 0)
            h.engine.seekToSeconds(loops[size_t(block % 12)], 0.01 * (block % 40));
        if (block % 11 == 0)
            h.engine.applyTransport(loops[6], TransportAction::TogglePlay);
        if (block % 13 == 0)
            h.engine.scheduleLoopWindow(loops[7], 0.0, 0.2 + 0.01 * (block % 30));
        if (block == 300)
            h.engine.releaseLoop(loops[11]);
        if (block == 400) {
            LoopCreateParams p;
            // The new loop plays from memory the harness already holds, so creating it here needs
            // no new sample buffer.
            p.left = h.buffers[11].left.data();
            p.right = h.buffers[11].right.data();
            p.bufferFrames = h.buffers[11].frames();
            p.lengthSeconds = 0.25;
            const HandleResult r = h.engine.createLoop(p);
            ASSERT_EQ(r.status, EngineStatus::ok);
            h.engine.applyTransport(r.handle, TransportAction::Play);
        }
        EngineAudioBlock b{in.data(), in.data(), outL.data(), outR.data(), 256};
        ASSERT_EQ(h.engine.process(b), EngineStatus::ok);
        // A full batch of 64 means more events may be waiting, so the drain goes on until a
        // shorter batch: 70 pending events take two calls, 64 and then 6.
        while (h.engine.drainEvents(events, 64).value == 64) {
        }
    }
    // The counts are copied before the control thread is stopped and joined, so ending the thread
    // cannot add to them.
    const test::RealtimeCounts counts = guard.counts();
    stop.store(true);
    control.join();
    EXPECT_TRUE(counts.clean()) << "allocations " << counts.allocations << ", frees " << counts.deallocations
                                << ", lock waits " << counts.lockWaits;
}

TEST(EngineRealtime, RecordingOverdubbingRoutingWindowGrowthAndClearsAllocateNothing)
{
    if (!test::RealtimeGuard::available())
        GTEST_SKIP() << "counting hooks are off in sanitizer builds";
    test::LoopHarness h(16, 256);
    std::vector<VoiceHandle> loops;
    for (int i = 0; i < 8; ++i) {
        // Twenty seconds of frames leave room for the later growth of loop 0 to 15 seconds.
        loops.push_back(h.addLoop(20 * 48000, 1.0, 0.5 + 0.1 * i, sineAt, 0.01));
        h.engine.setLiveInputGain(loops.back(), 1.0, 1.0);
        h.engine.setKeepGain(loops.back(), 0.7);
        h.engine.setKeepFilterCutoff(loops.back(), 2000.0);
        h.engine.setRecordTailSeconds(loops.back(), 0.05);
        h.engine.setRate(loops.back(), i % 2 ? -1.26 : 0.7937);
    }
    for (int i = 1; i < 8; ++i)
        h.engine.setRouteGain(loops[size_t(i - 1)], loops[size_t(i)], 0.5, 0.5);
    std::vector<double> in(256), outL(256), outR(256);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = 0.2 * std::sin(0.05 * double(i));
    EngineEvent events[64];
    test::RealtimeGuard guard;
    for (int block = 0; block < 600; ++block) {
        for (size_t l = 0; l < loops.size(); ++l) {
            // Starts are five blocks apart and stops ten: loop 7 is told to record at block 35 and
            // to stop at block 370.
            if (block == int(l) * 5)
                h.engine.applyTransport(loops[l], TransportAction::PlayAndRecord);
            if (block == 300 + int(l) * 10)
                h.engine.applyTransport(loops[l], TransportAction::StopRecording);
        }
        if (block == 100)
            h.engine.setLoopLengthSeconds(loops[0], 15.0); // a large growth to clear
        // The target lies far beyond loop 0's first length of 0.5 s and is reachable only through
        // the growth asked for 50 blocks, about 0.27 s, earlier.
        if (block == 150)
            h.engine.seekToSeconds(loops[0], 12.0);
        if (block == 200) {
            // A clear with a take restarted at once, then a jump while it is cleared.
            h.engine.clearLoop(loops[2]);
            h.engine.applyTransport(loops[2], TransportAction::PlayAndRecord);
            VoiceParameterUpdate u;
            u.hasNote = 1;
            // 0.002 s is 96 frames, so two or three resets fall within each 256-frame block.
            u.note.resetEverySeconds = 0.002; // jumps far closer than the fade time
            h.engine.applyParameterUpdate(loops[3], u);
        }
        if (block == 203)
            h.engine.seekToSeconds(loops[2], 1.2);
        EngineAudioBlock b{in.data(), in.data(), outL.data(), outR.data(), 256};
        ASSERT_EQ(h.engine.process(b), EngineStatus::ok);
        while (h.engine.drainEvents(events, 64).value == 64) {
        }
    }
    EXPECT_REALTIME_CLEAN(guard);
}

} // namespace engine_realtime_test
} // namespace yemt

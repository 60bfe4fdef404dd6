// Published play positions, loop states and head snapshots read from other threads
// while the audio thread renders and a control thread seeks and changes parameters.
// Run under ThreadSanitizer, this proves the thread model has no data race; in every
// build it checks that readers always get a whole, plausible position.

#include "engine/LoopEngine.h"
#include "tests/engine/loop_harness/LoopHarness.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace yemt {
namespace engine_positions_concurrency_test {

double sineAt(uint32_t i)
{
    return 0.5 * std::sin(2.0 * M_PI * 330.0 * double(i) / 48000.0);
}

TEST(EngineConcurrency, PositionsAndStatesReadWhileTheAudioThreadRenders)
{
    test::LoopHarness h(4, 128);
    std::vector<VoiceHandle> loops;
    for (int i = 0; i < 4; ++i) {
        loops.push_back(h.addLoop(48000, 0.0, 0.5, sineAt, 0.01));
        h.engine.setRate(loops.back(), i == 3 ? -1.26 : 1.0 + 0.5 * i);
        h.engine.applyTransport(loops.back(), TransportAction::Play);
    }
    std::atomic<bool> done{false};
    std::atomic<uint64_t> reads{0};
    std::atomic<int> badReads{0};
    std::thread audio([&] {
        std::vector<double> in(128, 0.0), outL(128), outR(128);
        EngineEvent events[64];
        // 3,000 blocks take a fraction of a second: on a loaded machine the
        // reader might not have run at all by then, so the blocks go on until
        // it has read a few hundred times (or the hang limit passes).
        const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
        for (int block = 0; block < 3000 || (reads.load() < 400 && std::chrono::steady_clock::now() < deadline);
             ++block) {
            EngineAudioBlock b{in.data(), in.data(), outL.data(), outR.data(), 128};
            h.engine.process(b);
            h.engine.drainEvents(events, 64);
        }
        done.store(true);
    });
    std::thread reader([&] {
        while (!done.load()) {
            for (const VoiceHandle& v : loops) {
                const LoopState s = h.engine.loopState(v);
                const HeadSnapshotList heads = h.engine.headSnapshots(v);
                // Every position lies in the buffer (1 s; a head finishing a wrap
                // crossfade may stand a fade time beyond the window) and the phase in
                // [0, 1).
                if (s.status != EngineStatus::ok || !(s.positionSeconds > -0.05 && s.positionSeconds < 1.05)
                    || !(s.windowPhase >= 0.0 && s.windowPhase < 1.0) || heads.heads.size() < 2) {
                    if (badReads.fetch_add(1) < 3)
                        ADD_FAILURE() << "status " << int(s.status) << " position " << s.positionSeconds << " phase "
                                      << s.windowPhase << " heads " << heads.heads.size();
                }
                reads.fetch_add(1);
            }
        }
    });
    std::thread control([&] {
        int k = 0;
        while (!done.load()) {
            const VoiceHandle v = loops[size_t(k % 4)];
            h.engine.seekToSeconds(v, 0.001 * (k % 400));
            h.engine.setPan(v, 0.5, 0.01);
            h.engine.setRate(v, k % 2 ? 1.0 : -1.0);
            if (k % 50 == 0)
                h.engine.applyTransport(v, TransportAction::TogglePlay);
            // Notes started and stopped from this thread while the audio thread walks
            // the active-note list.
            h.engine.noteOn(v, uint8_t(40 + k % 40), 100);
            if (k % 3 == 0)
                h.engine.noteOff(v, uint8_t(40 + (k / 3) % 40));
            if (k % 97 == 0)
                h.engine.clearLoop(v);
            h.engine.setTapePregain(v, 1.0 + (k % 4));
            h.engine.setReverbSend(v, 0.1 * (k % 5));
            ++k;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    audio.join();
    reader.join();
    control.join();
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(badReads.load(), 0);
}

TEST(EngineConcurrency, WindowChangesQueuedFromTwoThreadsAtOnceAllArrive)
{
    test::LoopHarness h(2, 128);
    const VoiceHandle a = h.addLoop(48000, 0.0, 0.5, sineAt);
    const VoiceHandle b = h.addLoop(48000, 0.0, 0.5, sineAt);
    h.render(128, 128);
    EngineEvent drained[64];
    while (h.engine.drainEvents(drained, 64).value == 64) {
    }
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};
    std::atomic<uint64_t> applied{0};
    std::thread audio([&] {
        std::vector<double> in(128, 0.0), outL(128), outR(128);
        EngineEvent events[64];
        auto drain = [&] {
            uint64_t n;
            do {
                n = h.engine.drainEvents(events, 64).value;
                for (uint64_t i = 0; i < n; ++i)
                    applied += events[i].kind == uint8_t(EngineEventKind::LoopWindowApplied);
            } while (n == 64);
        };
        while (!done.load()) {
            EngineAudioBlock blk{in.data(), in.data(), outL.data(), outR.data(), 128};
            h.engine.process(blk);
            drain();
        }
        EngineAudioBlock blk{in.data(), in.data(), outL.data(), outR.data(), 128};
        h.engine.process(blk);
        drain();
    });
    auto producer = [&](VoiceHandle v) {
        for (int i = 0; i < 2000; ++i) {
            if (h.engine.scheduleLoopWindow(v, 0.0, 0.1 + 0.0001 * (i % 1000)) == EngineStatus::ok)
                accepted.fetch_add(1);
            if (i % 64 == 0)
                std::this_thread::yield();
        }
    };
    std::thread p1(producer, a);
    std::thread p2(producer, b);
    p1.join();
    p2.join();
    done.store(true);
    audio.join();
    // Every change accepted with ok was applied and reported: none dropped between
    // the ring and the pending list, none lost for want of room in the event ring
    // (a block takes at most one ring's worth of commands; the rest waits).
    EXPECT_GT(accepted.load(), 0);
    EXPECT_EQ(applied.load(), uint64_t(accepted.load()));
    EXPECT_EQ(h.engine.failedCommandCount().value, 0u);
    EXPECT_EQ(h.engine.supersededCommandCount().value, 0u);
    EXPECT_EQ(h.engine.lostEventCount().value, 0u);
}

} // namespace engine_positions_concurrency_test
} // namespace yemt

// Copies of a loop made while an audio thread renders and records into it: every
// copy equals the loop at one block boundary, never a mix of two.
//
// The take is a counter: the input of engine sample s is s + 1, recorded with keep
// 0 at rate 1, so the window holds a saw tooth: each frame one more than the one
// before (round the window), with one drop where the writer stands. A copy at
// the block boundary of clock T holds exactly one drop, and its highest value
// lies a fixed distance behind T. A copy torn by a block written meanwhile would
// show a second drop, or a highest value from after its boundary. Run under
// ThreadSanitizer too.

#include "engine/LoopEngine.h"
#include "tests/engine/loop_harness/LoopHarness.h"
#include "tests/support/HangLimit.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace yemt {
namespace loop_copy_concurrency_test {

constexpr uint32_t kBlock = 64;
constexpr uint32_t kWindow = 48000; // the whole buffer

// The engine recording a counter on an audio thread of its own; blocks run under
// a mutex that the copy's "keep the audio thread out" hook takes too.
struct RecordingCounter {
    test::LoopHarness h{2, kBlock};
    VoiceHandle loop;
    std::mutex blockLock;
    std::atomic<bool> running{true};
    std::atomic<uint64_t> blocks{0};
    std::atomic<uint64_t> releaseAtBlock{~uint64_t(0)};
    test::RealtimeCounts audioCounts;
    std::thread audio;

    RecordingCounter()
    {
        loop = h.addLoop(kWindow, 0.0, double(kWindow) / test::LoopHarness::kRate, [](uint32_t) { return 0.0; });
        h.engine.setLiveInputGain(loop, 1.0, 1.0);
        h.engine.setKeepGain(loop, 0.0);
        h.engine.setWriteGain(loop, 1.0);
        h.engine.applyTransport(loop, TransportAction::PlayAndRecord);
        audio = std::thread([this] { run(); });
    }
    ~RecordingCounter() { stop(); }

    void stop()
    {
        running.store(false);
        if (audio.joinable())
            audio.join();
    }

    void run()
    {
        std::vector<double> in(kBlock), outL(kBlock), outR(kBlock);
        uint64_t clock = 0;
        test::RealtimeGuard guard;
        test::RealtimeCounts counts;
        while (running.load()) {
            {
                const std::lock_guard<std::mutex> hold(blockLock);
                for (uint32_t i = 0; i < kBlock; ++i)
                    in[i] = double(clock + i + 1);
                EngineAudioBlock b{in.data(), in.data(), outL.data(), outR.data(), kBlock};
                guard.reset();
                h.engine.process(b);
                counts += guard.counts();
                clock += kBlock;
                if (blocks.fetch_add(1) + 1 == releaseAtBlock.load())
                    h.engine.releaseLoop(loop);
            }
            // A few blocks per millisecond: many of them land inside one copy.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        audioCounts = counts;
    }

    void waitForBlocks(uint64_t n)
    {
        const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
        const uint64_t target = blocks.load() + n;
        while (blocks.load() < target && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(blocks.load(), target) << "the audio thread stalled";
    }

    LoopCopyHooks hooks(uint64_t budget)
    {
        LoopCopyHooks k;
        k.exclusive = [this](const std::function<void()>& work) {
            const std::lock_guard<std::mutex> hold(blockLock);
            work();
        };
        // Generous: a loaded machine under ThreadSanitizer may leave the audio
        // thread unscheduled for a while, and the copy must not give up on it.
        k.blockWaitMilliseconds = 10000.0;
        k.recopyBudgetFrames = budget;
        return k;
    }
};

// How far the copy's highest value lies behind its boundary; nothing when the
// window is not one unbroken saw tooth.
std::optional<int64_t> sawToothLag(const std::vector<double>& take, const LoopCopyResult& copy, std::string* why)
{
    uint32_t drops = 0;
    double highest = 0.0;
    for (uint32_t k = 0; k < kWindow; ++k) {
        const double v = take[k];
        const double next = take[(k + 1) % kWindow];
        highest = std::max(highest, v);
        if (next == v + 1.0)
            continue;
        if (next != v + 1.0 - double(kWindow)) {
            *why = "frame " + std::to_string(k) + " holds " + std::to_string(v) + ", the next " + std::to_string(next);
            return std::nullopt;
        }
        ++drops;
    }
    if (drops != 1) {
        *why = std::to_string(drops) + " drops";
        return std::nullopt;
    }
    return int64_t(copy.layout.sampleClock) - int64_t(highest);
}

// Budgets: the default one (the audio thread copies again in one block), one
// chunk (a busy copy hands the marks back now and then) and none at all (every
// pass hands them back, the last one runs with the audio thread kept out).
TEST(LoopCopyConcurrency, EveryCopyOfARecordingTakeIsTheTakeAtOneBlockBoundary)
{
    struct Case {
        const char* name;
        uint64_t budget;
        bool handsBack; // the block after the marks start always writes
    };
    for (const Case& c : {Case{"default budget", kLoopRecopyBudgetFrames, false}, Case{"one chunk", 4096, false},
                          Case{"no budget", 0, true}}) {
        SCOPED_TRACE(c.name);
        RecordingCounter r;
        // Two whole passes: the record gate's fade-in is over.
        r.waitForBlocks(3 * kWindow / kBlock);
        std::vector<double> left(kWindow), right(kWindow);
        std::optional<int64_t> lag;
        uint32_t copies = 0;
        for (int i = 0; i < 40 && !testing::Test::HasFailure(); ++i) {
            LoopCopyResult result;
            ASSERT_EQ(
                r.h.engine.copyLoopBuffers(r.loop, left.data(), right.data(), kWindow, r.hooks(c.budget), &result),
                EngineStatus::ok);
            ++copies;
            if (c.handsBack)
                EXPECT_GE(result.passes, 2u);
            EXPECT_EQ(result.layout.frames, kWindow);
            std::string why;
            const auto found = sawToothLag(left, result, &why);
            ASSERT_TRUE(found) << "copy " << i << ": " << why;
            if (!lag)
                lag = found;
            EXPECT_EQ(*found, *lag) << "copy " << i << " is not the take at its own boundary";
            EXPECT_EQ(right, left);
        }
        r.stop();
        EXPECT_EQ(copies, 40u);
        EXPECT_EQ(r.h.engine.loopCopyCounts().copies, copies);
        if (test::RealtimeGuard::available())
            EXPECT_TRUE(r.audioCounts.clean())
                << "allocations " << r.audioCounts.allocations << ", lock waits " << r.audioCounts.lockWaits;
    }
}

// A clear zeroes a long loop over many blocks (2 MB a block), more than one
// block may copy again: the marks go back to the copying thread, pass after
// pass. The audio thread counts the buffer's zeros after every block; a copy at
// the boundary of clock T holds exactly the zeros counted at T, and every other
// frame as it was filled.
// A clear is zeroed a slice per block, ahead of the heads, and the loop plays
// every frame of it as silence from its first block. A copy made meanwhile (a
// save at quit, an archive, a duplicate) is silence too: the buffer it copies
// may still hold old audio where the clearing has not reached.
TEST(LoopCopyConcurrency, ACopyDuringAClearHoldsNoneOfTheClearedAudio)
{
    constexpr uint32_t kFrames = 32 * 65536; // 16 blocks of clearing
    test::LoopHarness h{2, kBlock};
    std::vector<double> fill(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i)
        fill[i] = double(i) + 1.0;
    const auto loop = h.addLoop(kFrames, 0.0, 1.0, [](uint32_t) { return 0.0; });
    std::mutex blockLock;
    std::atomic<bool> running{true};
    std::atomic<uint64_t> blocks{0};
    std::vector<uint32_t> zerosAfterBlock(1u << 20, 0);
    std::thread audio([&] {
        std::vector<double> in(kBlock, 0.0), outL(kBlock), outR(kBlock);
        const double* buffer = h.buffers.back().left.data();
        while (running.load()) {
            {
                const std::lock_guard<std::mutex> hold(blockLock);
                EngineAudioBlock b{in.data(), in.data(), outL.data(), outR.data(), kBlock};
                h.engine.process(b);
                uint32_t zeros = 0;
                for (uint32_t i = 0; i < kFrames; ++i)
                    zeros += buffer[i] == 0.0 ? 1 : 0;
                const uint64_t n = blocks.load();
                if (n < zerosAfterBlock.size())
                    zerosAfterBlock[n] = zeros;
                blocks.store(n + 1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    LoopCopyHooks hooks;
    hooks.exclusive = [&](const std::function<void()>& work) {
        const std::lock_guard<std::mutex> hold(blockLock);
        work();
    };
    hooks.blockWaitMilliseconds = 10000.0;
    std::vector<double> left(kFrames), right(kFrames);
    uint32_t handedBack = 0, partlyCleared = 0;
    for (int i = 0; i < 6 && !testing::Test::HasFailure(); ++i) {
        {
            const std::lock_guard<std::mutex> hold(blockLock);
            ASSERT_EQ(h.engine.loadLoopAudio(loop, {fill.data(), fill.data(), kFrames, 0.0}), EngineStatus::ok);
        }
        ASSERT_EQ(h.engine.clearLoop(loop), EngineStatus::ok);
        LoopCopyResult result;
        ASSERT_EQ(h.engine.copyLoopBuffers(loop, left.data(), right.data(), kFrames, hooks, &result), EngineStatus::ok);
        handedBack += result.passes > 1 ? 1 : 0;
        const uint64_t block = result.layout.sampleClock / kBlock;
        ASSERT_GT(block, 0u);
        ASSERT_LT(block, zerosAfterBlock.size());
        for (uint32_t k = 0; k < kFrames; ++k) {
            ASSERT_EQ(left[k], 0.0) << "frame " << k << " of copy " << i << " at block " << block;
            ASSERT_EQ(right[k], 0.0) << "frame " << k << " of copy " << i << " at block " << block;
        }
        // How far the clearing had gone in the buffer at the copy's boundary
        // (the block before it was the last to write).
        uint32_t zeros = 0;
        {
            const std::lock_guard<std::mutex> hold(blockLock);
            zeros = zerosAfterBlock[block - 1];
        }
        partlyCleared += zeros < kFrames ? 1 : 0;
    }
    running.store(false);
    audio.join();
    // The copy of 32 MB outlasts a few blocks of clearing: the marks come back,
    // and copies end while the buffer still holds some of the old audio.
    EXPECT_GT(handedBack, 0u);
    EXPECT_GT(partlyCleared, 0u);
}

TEST(LoopCopyConcurrency, ALoopReleasedDuringTheCopyFailsItAndTheNextCopyWorks)
{
    RecordingCounter r;
    r.waitForBlocks(10);
    std::vector<double> left(kWindow), right(kWindow);
    r.releaseAtBlock.store(r.blocks.load() + 40);
    EngineStatus status = EngineStatus::ok;
    const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
    while (status == EngineStatus::ok && std::chrono::steady_clock::now() < deadline)
        status = r.h.engine.copyLoopBuffers(r.loop, left.data(), right.data(), kWindow, r.hooks(4096), nullptr);
    EXPECT_EQ(status, EngineStatus::invalid_voice_id);

    // A new loop in the freed slot: the channel is free again, the old handle stays refused.
    VoiceHandle other;
    {
        const std::lock_guard<std::mutex> hold(r.blockLock);
        other = r.h.addLoop(kWindow, 0.0, 0.5, [](uint32_t i) { return double(i); });
    }
    ASSERT_EQ(r.h.lastCreateStatus, EngineStatus::ok);
    EXPECT_EQ(r.h.engine.copyLoopBuffers(r.loop, left.data(), right.data(), kWindow, r.hooks(4096), nullptr),
              EngineStatus::invalid_voice_id);
    ASSERT_EQ(r.h.engine.copyLoopBuffers(other, left.data(), right.data(), kWindow, r.hooks(4096), nullptr),
              EngineStatus::ok);
    EXPECT_EQ(left[1234], 1234.0);
    EXPECT_EQ(r.h.engine.copyLoopBuffers(other, left.data(), right.data(), kWindow - 1, r.hooks(4096), nullptr),
              EngineStatus::capacity_exceeded);
}

// With no audio thread at all the copy is made while the (absent) audio thread
// is kept out, as soon as the caller says no blocks run.
TEST(LoopCopyConcurrency, WithoutAnAudioThreadTheCopyIsMadeAtOnce)
{
    test::LoopHarness h{2, kBlock};
    const auto loop = h.addLoop(1000, 0.0, 0.01, [](uint32_t i) { return 0.5 + double(i); });
    std::vector<double> left(1000), right(1000);
    LoopCopyHooks hooks;
    int keptOut = 0;
    hooks.exclusive = [&](const std::function<void()>& work) {
        ++keptOut;
        work();
    };
    hooks.audioRunning = [] { return false; };
    LoopCopyResult result;
    ASSERT_EQ(h.engine.copyLoopBuffers(loop, left.data(), right.data(), 1000, hooks, &result), EngineStatus::ok);
    EXPECT_EQ(left[999], 999.5);
    EXPECT_EQ(right[999], -999.5);
    EXPECT_TRUE(result.keptAudioOut);
    EXPECT_EQ(keptOut, 2); // the start of the marks and the one pass
    EXPECT_EQ(result.layout.loopEnd, 480u);
}

} // namespace loop_copy_concurrency_test
} // namespace yemt

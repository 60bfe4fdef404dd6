// Saving and restoring while the audio thread renders blocks the way JUCE's
// audio player does (under the processor's callback lock, silence while it is
// suspended). A take records one value per block into a loop while the message
// thread saves the state again and again, every other time made a piece at a
// time by a thread of its own as the quit writes it: every saved copy of the
// take ends at a block boundary, each block's run of values whole, never torn. Restores
// replace every loop under the running audio thread. Run under ThreadSanitizer.
#include "processor/state/StateBase64.h"
#include "processor/state/StateChunk.h"
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/PlayerCallback.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/processor/support/StateFixtures.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace state_save_concurrency_test {

using namespace yemt::test;

constexpr int kBlock = 256;

float blockValue(long block)
{
    return 0.001f * static_cast<float>(block % 997 + 1);
}

TEST(StateSaveConcurrency, ASavedTakeIsNeverTornMidBlock)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(kBlock);
    // The take goes into a loop of a 7 s buffer, not the first loop's 80 s:
    // every save copies the whole buffer, which under ThreadSanitizer made
    // each of the sixteen saves below take seconds of CPU.
    constexpr double kWindowSeconds = 6.0;
    const auto created = processor->createLoop(7 * 48000, nullptr, kWindowSeconds, std::nullopt, std::nullopt);
    ASSERT_TRUE(created);
    ASSERT_TRUE(processor->deleteLoop(*processor->findLoopIdByNumber(1)));
    const auto loop = *created;
    setUnityGains(*processor);
    YEMTProcessor::LoopControlValues values;
    values.loopStartSeconds = 0.0;
    values.loopLengthSeconds = kWindowSeconds;
    values.fadeTimeSeconds = 0.0;
    // Each pass replaces the last: once the window wraps, the second pass writes
    // whole blocks over the first pass's fade-in too.
    values.bufferKeepGain = 0.0;
    ASSERT_TRUE(processor->applyLoopControlsToEngine(loop, values, yemt::WindowChange::startAndLength, true, nullptr));
    processor->setLoopControlState(loop, yemt::makeDefaultLoopControlState(values));
    processor->drainAndPublishControlState();
    ASSERT_TRUE(processor->toggleRecord(loop));

    // The take stops growing before the window is full (a wrap would
    // overdub it); saves made after that still have to be whole.
    constexpr long kTakeBlocks = 1000;
    static_assert(kTakeBlocks * kBlock < kWindowSeconds * 48000);
    std::atomic<bool> running{true};
    std::atomic<long> rendered{0};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        long block = 0;
        while (running.load() && block < kTakeBlocks) {
            {
                const juce::ScopedLock hold(processor->getCallbackLock());
                if (!processor->isSuspended()) {
                    for (int ch = 0; ch < 2; ++ch)
                        juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), blockValue(block), kBlock);
                    processor->processBlock(buffer, midi);
                    ++block;
                    rendered.store(block);
                }
            }
            // Fast enough that a copy made without a block boundary would often
            // cut through a block being written.
            std::this_thread::sleep_for(std::chrono::microseconds(150));
        }
    });

    int checked = 0;
    int saves = 0;
    // A lambda, so that a failed assertion still stops and joins the audio thread.
    [&] {
        while (checked < 16) {
            const long before = rendered.load();
            const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
            while (rendered.load() < std::min(before + 50, kTakeBlocks)) {
                ASSERT_TRUE(std::chrono::steady_clock::now() < deadline) << "the audio thread stopped rendering";
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            juce::MemoryBlock chunk;
            if (++saves % 2 == 0) {
                processor->getStateInformation(chunk);
            } else {
                juce::MemoryOutputStream text;
                juce::String error;
                ASSERT_TRUE(processor->streamStateChunk(
                    [&text](std::uint64_t size, const std::function<bool(std::uint8_t*, std::size_t)>& next) {
                        return yemt::writeStateBase64(size, next, text, 2);
                    },
                    &error))
                    << error;
                ASSERT_TRUE(
                    yemt::decodeStateBase64(static_cast<const char*>(text.getData()), text.getDataSize(), chunk));
            }
            yemt::DecodedState state;
            ASSERT_TRUE(yemt::decodeStateChunk(chunk.getData(), chunk.getSize(), state));
            ASSERT_EQ(state.loops.size(), 1u);
            const auto& take = state.loops[0];
            // The take starts wherever the play head stood. Runs of one value:
            // once the record gate's fade-in is over (the first whole block), every
            // run is exactly one block long, the last included.
            std::vector<long> runs;
            float current = 0.0f;
            std::size_t first = 0;
            while (first < take.header.frameCount && take.sample(first, 0) == 0.0f)
                ++first;
            // Frames past the window's end hold the seam mirror (a copy of the window's
            // first frames), not blocks of their own.
            const auto windowEnd =
                std::min<std::size_t>(take.header.frameCount, static_cast<std::size_t>(kWindowSeconds * 48000));
            for (std::size_t i = first; i < windowEnd; ++i) {
                const float v = take.sample(i, 0);
                if (v == 0.0f)
                    break;
                if (runs.empty() || v != current) {
                    runs.push_back(0);
                    current = v;
                }
                ++runs.back();
            }
            std::size_t whole = 0;
            while (whole < runs.size() && runs[whole] != kBlock)
                ++whole;
            if (runs.size() < whole + 3)
                continue;
            for (std::size_t r = whole; r < runs.size(); ++r)
                if (runs[r] != kBlock) {
                    ADD_FAILURE() << "run " << r << " of " << runs.size() << " is " << runs[r] << " frames in save "
                                  << checked;
                    checked = 100;
                    break;
                }
            ++checked;
        }
    }();
    running.store(false);
    audio.join();
    EXPECT_EQ(checked, 16); // sixteen saves, every one whole
    EXPECT_LE(rendered.load(), kTakeBlocks);
}

TEST(StateSaveConcurrency, RestoresReplaceTheLoopsWhileTheAudioThreadRuns)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(kBlock);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(processor->createLoop(48000, nullptr, 0.5, std::nullopt, std::nullopt));
    // Without the first loop's 80 s buffer, which every restore would copy
    // again (seconds of CPU each under ThreadSanitizer).
    ASSERT_TRUE(processor->deleteLoop(*processor->findLoopIdByNumber(1)));
    processor->drainAndPublishControlState();
    for (const auto id : processor->getVoiceHandles())
        processor->getEngine().applyTransport(id, yemt::TransportAction::Play);
    juce::MemoryBlock chunk;
    processor->getStateInformation(chunk);
    ASSERT_GT(chunk.getSize(), 0u);

    std::atomic<bool> running{true};
    std::atomic<long> rendered{0};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, kBlock);
        juce::MidiBuffer midi;
        while (running.load()) {
            {
                const juce::ScopedLock hold(processor->getCallbackLock());
                if (!processor->isSuspended()) {
                    buffer.clear();
                    processor->processBlock(buffer, midi);
                    rendered.fetch_add(1);
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < 6; ++i) {
        const long before = rendered.load();
        const auto result = processor->restoreStateChunk(chunk.getData(), chunk.getSize());
        EXPECT_EQ(result.restored, 3);
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        while (rendered.load() < before + 10 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    running.store(false);
    audio.join();
    EXPECT_EQ(processor->getLoopCount(), 3);
}

// A host sets a parameter and saves at once while its audio thread runs: the
// block may take the value in first, or the save does; either way the saved
// state holds it, and the two never touch the loop's control state together.
TEST(StateSaveConcurrency, AHostValueSetJustBeforeASaveIsInItWhileTheAudioRuns)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(kBlock);
    // A short loop, active, instead of the first loop's 80 s (every save
    // copies it, seconds of CPU under ThreadSanitizer).
    const auto created = processor->createLoop(48000, nullptr, 0.5, std::nullopt, std::nullopt);
    ASSERT_TRUE(created);
    ASSERT_TRUE(processor->deleteLoop(*processor->findLoopIdByNumber(1)));
    processor->setActiveLoop({*created, true});
    processor->drainAndPublishControlState();
    auto* pan = dynamic_cast<juce::RangedAudioParameter*>(processor->getParameters()[0]); // "loop_pan"
    ASSERT_NE(pan, nullptr);
    // A block has seen the active loop (the first one only notes the host's
    // values as they stand, for the loop to get later moves alone).
    BlockRunner runner(kBlock);
    runner.run(*processor);

    RunningCallback audio(*processor, kBlock);
    for (int i = 1; i <= 8; ++i) {
        const float value = i % 2 == 0 ? 0.125f * static_cast<float>(i) - 0.5f : -0.75f;
        pan->setValueNotifyingHost(pan->convertTo0to1(value));
        juce::MemoryBlock chunk;
        processor->getStateInformation(chunk);
        ASSERT_GT(chunk.getSize(), 0u);
        const auto main = juce::JSON::parse(juce::String(decoded(chunk).mainJson));
        const auto& loops = main["loops"];
        const int active = main["activeLoopIndex"];
        ASSERT_TRUE(active >= 0 && active < loops.size());
        EXPECT_NEAR(static_cast<double>(loops[active]["pan"]), value, 1e-3) << "save " << i;
    }
    audio.stop();
    EXPECT_TRUE(audio.stayedClean());
}

} // namespace state_save_concurrency_test

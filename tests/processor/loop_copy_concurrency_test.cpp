// The state save, a session's loop copies and duplicates copy a loop that is
// recording while the audio callback runs as JUCE's player runs it (under the
// callback lock, silent while processing is suspended): nothing stops the audio
// (the output equals the same scene rendered with no save at all, sample for
// sample), the callback neither allocates nor locks, and every copy of the take
// is whole at one block boundary.
//
// The take is a counter (input frame f is f + 1, recorded with keep 0 over a
// half-second window): a copy at one block boundary is a saw tooth with exactly
// one drop, where the writer stood; a block torn in two adds two more.
#include "processor/state/StateChunk.h"
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/HangLimit.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace loop_copy_concurrency_test {

using namespace yemt::test;

constexpr int kBlock = 256;
constexpr int kWindowFrames = 24000;

float counterInput(long frame)
{
    return static_cast<float>(frame + 1);
}

// Loop 1 records over a half-second window; loop 2 plays a tone. Both hold one
// second, so that the copies stay quick under ThreadSanitizer.
void setUpScene(YEMTProcessor& processor)
{
    setUnityGains(processor);
    processor.suspendProcessing(true);
    processor.removeAllLoops();
    const auto take = processor.createLoop(48000, nullptr, kWindowFrames / 48000.0, 0.0, 1);
    const auto playing = processor.createLoop(48000, nullptr, 1.0, 0.0, 2);
    processor.suspendProcessing(false);
    ASSERT_TRUE(take && playing);
    YEMTProcessor::LoopControlValues values;
    values.loopStartSeconds = 0.0;
    values.loopLengthSeconds = kWindowFrames / 48000.0;
    values.fadeTimeSeconds = 0.0;
    values.bufferKeepGain = 0.0;
    ASSERT_TRUE(processor.applyLoopControlsToEngine(*take, values, yemt::WindowChange::startAndLength, true, nullptr));
    processor.setLoopControlState(*take, yemt::makeDefaultLoopControlState(values));

    std::vector<double> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25 * std::sin(2.0 * 3.141592653589793 * 330.0 * static_cast<double>(i) / 48000.0);
    auto& engine = processor.getEngine();
    ASSERT_EQ(engine.loadLoopAudio(*playing, {tone.data(), tone.data(), 48000, 48000.0}), yemt::EngineStatus::ok);
    ASSERT_EQ(engine.applyTransport(*playing, yemt::TransportAction::Play), yemt::EngineStatus::ok);
    processor.drainAndPublishControlState();
    ASSERT_TRUE(processor.toggleRecord(*take));
}

// One drop in the window's saw tooth, each other frame one more than the one before.
::testing::AssertionResult wholeTake(const std::function<float(int)>& frame)
{
    int drops = 0;
    for (int k = 0; k < kWindowFrames; ++k) {
        const float v = frame(k);
        const float next = frame((k + 1) % kWindowFrames);
        if (next == v + 1.0f)
            continue;
        if (next != v + 1.0f - static_cast<float>(kWindowFrames))
            return ::testing::AssertionFailure() << "frame " << k << " holds " << v << ", the next " << next;
        ++drops;
    }
    if (drops != 1)
        return ::testing::AssertionFailure() << drops << " drops";
    return ::testing::AssertionSuccess();
}

struct Operation {
    const char* name;
    // A duplicate plays and records too, its level gliding from 0 dB to the
    // take's as it starts: its take is silence, so that the output shows only
    // the other loops. The engine's test checks the copy of a counter.
    bool recordCounter;
    // One copy of loop 1 (handle given) beside the running audio; checks it.
    std::function<void(YEMTProcessor&, yemt::VoiceHandle)> copy;
};

void saveTheState(YEMTProcessor& processor, yemt::VoiceHandle)
{
    juce::MemoryBlock chunk;
    ASSERT_TRUE(processor.saveStateChunk(chunk, nullptr));
    yemt::DecodedState state;
    ASSERT_TRUE(yemt::decodeStateChunk(chunk.getData(), chunk.getSize(), state));
    ASSERT_EQ(state.loops.size(), 2u);
    const auto& take = state.loops[0];
    EXPECT_EQ(take.header.loopStartFrame, 0);
    EXPECT_EQ(take.header.loopEndFrame, kWindowFrames);
    EXPECT_TRUE(wholeTake([&take](int k) { return take.sample(static_cast<std::size_t>(k), 0); }));
    EXPECT_TRUE(wholeTake([&take](int k) { return take.sample(static_cast<std::size_t>(k), 1); }));
}

void copyAsASessionDoes(YEMTProcessor& processor, yemt::VoiceHandle take)
{
    const auto frames = processor.getLoopBuffer(take, 0)->size();
    std::vector<double> left(frames), right(frames);
    yemt::StateLoopHeader header;
    ASSERT_TRUE(processor.copyLoopAtBlockBoundary(take, left.data(), right.data(), frames, header));
    EXPECT_EQ(header.loopEndFrame, kWindowFrames);
    EXPECT_TRUE(wholeTake([&left](int k) { return static_cast<float>(left[static_cast<std::size_t>(k)]); }));
    EXPECT_EQ(left, right);
}

void duplicateTheTake(YEMTProcessor& processor, yemt::VoiceHandle take)
{
    const auto copy = processor.duplicateLoop(take);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(processor.getEngine().isRecording(*copy).flag != 0);
    EXPECT_TRUE(processor.deleteLoop(*copy));
}

TEST(LoopCopyConcurrency, CopiesOfARecordingLoopNeitherStopTheAudioNorTearTheTake)
{
    for (const Operation& op :
         {Operation{"state save", true, saveTheState}, Operation{"session copy", true, copyAsASessionDoes},
          Operation{"duplicate", false, duplicateTheTake}}) {
        SCOPED_TRACE(op.name);
        ProcessorHarness harness;
        auto processor = ProcessorHarness::makePrepared(kBlock);
        auto reference = ProcessorHarness::makePrepared(kBlock);
        setUpScene(*processor);
        setUpScene(*reference);
        const auto input = [&op](long frame) { return op.recordCounter ? counterInput(frame) : 0.0f; };
        if (HasFatalFailure())
            return;
        const auto take = *processor->findLoopIdByNumber(1);

        std::atomic<bool> running{true};
        std::atomic<long> rendered{0};
        std::vector<float> heard;
        long skipped = 0;
        RealtimeCounts counts;
        std::thread audio([&] {
            juce::AudioBuffer<float> buffer(2, kBlock);
            juce::MidiBuffer midi;
            long frame = 0;
            RealtimeGuard guard;
            while (running.load()) {
                {
                    const juce::ScopedLock hold(processor->getCallbackLock());
                    if (processor->isSuspended()) {
                        ++skipped;
                    } else {
                        for (int i = 0; i < kBlock; ++i) {
                            buffer.setSample(0, i, input(frame + i));
                            buffer.setSample(1, i, input(frame + i));
                        }
                        guard.reset();
                        processor->processBlock(buffer, midi);
                        counts += guard.counts();
                        frame += kBlock;
                        for (int i = 0; i < kBlock; ++i)
                            heard.push_back(buffer.getSample(0, i));
                        rendered.fetch_add(1);
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        });
        const auto waitForBlocks = [&](long n) {
            const long target = rendered.load() + n;
            const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
            while (rendered.load() < target && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return rendered.load() >= target;
        };
        // Past the record gate's fade-in: two whole passes.
        bool ok = waitForBlocks(3 * kWindowFrames / kBlock);
        for (int i = 0; ok && i < 8 && !HasFailure(); ++i) {
            op.copy(*processor, take);
            ok = waitForBlocks(5);
        }
        running.store(false);
        audio.join();
        ASSERT_TRUE(ok) << "the audio thread stalled";
        EXPECT_EQ(skipped, 0) << "blocks the callback had to leave silent";
        if (RealtimeGuard::available())
            EXPECT_TRUE(counts.clean()) << "allocations " << counts.allocations << ", frees " << counts.deallocations
                                        << ", lock waits " << counts.lockWaits << ", spin waits " << counts.spinWaits;

        // The same input without any copy: the output must not differ anywhere.
        const auto expected = renderBlocks(*reference, 0, static_cast<long>(heard.size()), kBlock, input);
        long differing = 0;
        std::size_t first = heard.size();
        for (std::size_t i = 0; i < heard.size(); ++i)
            if (heard[i] != expected.left[i]) {
                ++differing;
                first = std::min(first, i);
            }
        EXPECT_EQ(differing, 0) << "samples off; the first at frame " << first << " of " << heard.size();
    }
}

} // namespace loop_copy_concurrency_test

// Loops are created, duplicated, imported and deleted while the audio callback
// runs: the other loops play on without a hole. A duplicate copied on a thread
// of its own is handed over whole, lets a save beside it finish, and makes
// nothing when its source or the processor goes meanwhile. The callback is driven as
// JUCE's player drives it (under the processor's callback lock, silent while
// processing is suspended), and its output is compared with the same scene
// rendered without any loop operation.
#include "tests/processor/support/MessageLoopStep.h"
#include "tests/processor/support/PlayerCallback.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace loop_handover_concurrency_test {

using yemt::test::BlockRunner;
using yemt::test::playerBlock;
using yemt::test::ProcessorHarness;
using yemt::test::RunningCallback;

constexpr int kBlockFrames = 256;

// Loop 1 plays a one-second tone; loop 2 holds a stopped take (the one to
// duplicate). Both have 3 s buffers in place of a new loop's 80 s: loading the
// tone clears the rest of the buffer, and a duplicate copies all of it, element
// by element under ThreadSanitizer (minutes a run on a loaded machine), where
// the hand-over is the same with any length.
void setUpScene(YEMTProcessor& processor)
{
    std::vector<double> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5 * std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(i) / 48000.0);
    auto& engine = processor.getEngine();
    ASSERT_TRUE(processor.deleteLoop(*processor.findLoopIdByNumber(1)));
    const auto playing = processor.createLoop(3 * 48000, nullptr, 1.0, std::nullopt, std::nullopt);
    const auto stopped = processor.createLoop(3 * 48000, nullptr, 1.0, std::nullopt, std::nullopt);
    ASSERT_TRUE(playing && stopped);
    ASSERT_EQ(processor.findLoopIdByNumber(1), playing);
    ASSERT_EQ(processor.findLoopIdByNumber(2), stopped);
    ASSERT_EQ(engine.loadLoopAudio(*playing, {tone.data(), tone.data(), 48000, 48000.0}), yemt::EngineStatus::ok);
    ASSERT_EQ(engine.applyTransport(*playing, yemt::TransportAction::Play), yemt::EngineStatus::ok);
    ASSERT_EQ(engine.loadLoopAudio(*stopped, {tone.data(), tone.data(), 48000, 48000.0}), yemt::EngineStatus::ok);
}

void append(std::vector<float>& out, const juce::AudioBuffer<float>& buffer)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        out.push_back(buffer.getSample(0, i));
}

juce::File writeTone(const juce::File& folder)
{
    const auto file = folder.getChildFile("handover.wav");
    juce::AudioBuffer<float> audio(2, 96000);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample(0, i, 0.25f * std::sin(static_cast<float>(i) * 0.01f));
    audio.copyFrom(1, 0, audio, 0, 0, audio.getNumSamples());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    return file;
}

TEST(LoopHandover, OtherLoopsPlayOnWhileLoopsAreCreatedDuplicatedImportedAndDeleted)
{
    ProcessorHarness harness;
    const auto file = writeTone(harness.settingsFolder);
    auto processor = ProcessorHarness::makePrepared(kBlockFrames);
    auto reference = ProcessorHarness::makePrepared(kBlockFrames);
    setUpScene(*processor);
    setUpScene(*reference);
    if (HasFatalFailure())
        return;

    // The operations run on this thread, JUCE's message thread, as in the
    // app; the callback renders on its own thread meanwhile.
    std::atomic<bool> operating{true};
    std::vector<float> heard;
    int skipped = 0;
    std::thread audioThread([&] {
        BlockRunner runner(kBlockFrames);
        while (operating.load()) {
            if (!playerBlock(*processor, runner))
                ++skipped;
            append(heard, runner.buffer);
            // A device's callback leaves the lock free between blocks. Taken
            // back at once, it starved the operations that wait for it (a
            // mutex is not fair), most of all under ThreadSanitizer on a
            // loaded machine, while the blocks heard and their reference grew
            // without end.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int failures = 0;
    const auto stopped = *processor->findLoopIdByNumber(2);
    for (int round = 0; round < 2; ++round) {
        const auto created = processor->createNewLoop();
        const auto copy = processor->duplicateLoop(stopped);
        yemt::VoiceHandle imported = created.value_or(yemt::VoiceHandle::invalid());
        juce::String error;
        const bool importOk = created && processor->importAudioFile(file, *created, &imported, nullptr, &error);
        const bool deleted = copy && processor->deleteLoop(*copy) && importOk && processor->deleteLoop(imported);
        if (!created || !copy || !importOk || !deleted)
            ++failures;
    }
    operating.store(false);
    audioThread.join();
    ASSERT_EQ(failures, 0);
    ASSERT_GT(heard.size(), 0u);

    BlockRunner referenceRunner(kBlockFrames);
    std::vector<float> expected;
    while (expected.size() < heard.size()) {
        referenceRunner.run(*reference);
        append(expected, referenceRunner.buffer);
    }
    EXPECT_EQ(skipped, 0) << "blocks the callback had to leave silent";
    // The gap, in samples: every sample of the other loops' output that is not
    // what it would have been without the operations (silence or a shift).
    long gap = 0;
    std::size_t first = heard.size();
    for (std::size_t i = 0; i < heard.size(); ++i)
        if (std::abs(heard[i] - expected[i]) > 1e-6f) {
            ++gap;
            first = std::min(first, i);
        }
    EXPECT_EQ(gap, 0) << "samples in the gap; the first at frame " << first << " of " << heard.size();
}

using Outcome = std::optional<std::optional<yemt::VoiceHandle>>;

// A processor with the scene set up, or null when it could not be.
std::unique_ptr<YEMTProcessor> makeScene()
{
    auto processor = ProcessorHarness::makePrepared(kBlockFrames);
    setUpScene(*processor);
    if (::testing::Test::HasFatalFailure())
        return nullptr;
    return processor;
}

// A duplicate copied on its own thread while the message thread goes on: a
// save waits for its copy (the engine copies one loop at a time) instead of
// failing beside it or failing it, and a source deleted meanwhile is not
// freed under the copy and leaves no loop made.
TEST(LoopHandover, ADuplicateCopiedOnItsOwnThreadIsHandedOverWholeOrNotAtAll)
{
    struct Case {
        const char* meanwhile;
        std::function<void(YEMTProcessor&, yemt::VoiceHandle)> act;
        bool made;
    };
    const Case cases[] = {
        {"the session is saved",
         [](YEMTProcessor& processor, yemt::VoiceHandle) {
             juce::MemoryBlock chunk;
             juce::String error;
             EXPECT_TRUE(processor.saveStateChunk(chunk, &error)) << error;
         },
         true},
        {"the source is deleted",
         [](YEMTProcessor& processor, yemt::VoiceHandle source) { EXPECT_TRUE(processor.deleteLoop(source)); }, false},
    };
    ProcessorHarness harness;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meanwhile);
        const auto processor = makeScene();
        ASSERT_NE(processor, nullptr);
        const auto stopped = *processor->findLoopIdByNumber(2);
        const auto before = *processor->getLoopBuffer(stopped, 0);
        Outcome outcome;
        {
            const RunningCallback callback(*processor, kBlockFrames);
            ASSERT_TRUE(processor->duplicateLoopInBackground(stopped, [&](auto copy, auto&) { outcome = copy; }));
            c.act(*processor, stopped);
            ASSERT_TRUE(yemt::test::dispatchMessagesUntil([&] { return outcome.has_value(); }));
        }
        ASSERT_EQ(outcome->has_value(), c.made);
        EXPECT_EQ(processor->getLoopCount(), c.made ? 3 : 1);
        if (!c.made)
            continue;
        const auto copy = **outcome;
        EXPECT_EQ(processor->getLoopNumber(copy), 3);
        EXPECT_EQ(*processor->getLoopBuffer(copy, 0), before);
        EXPECT_EQ(*processor->getLoopBuffer(copy, 1), *processor->getLoopBuffer(stopped, 1));
    }
}

// The processor gone while the copy is made: the hand-over never runs.
TEST(LoopHandover, ADuplicateWhoseProcessorGoesMeanwhileIsNeverHandedOver)
{
    ProcessorHarness harness;
    bool handedOver = false;
    {
        const auto processor = makeScene();
        ASSERT_NE(processor, nullptr);
        const RunningCallback callback(*processor, kBlockFrames);
        {
            // The copy can't end while the callback lock is held here: it
            // waits for a block boundary, or for the lock itself when none
            // comes. (A quick copy on a busy machine had ended before the
            // second request.)
            const juce::ScopedLock noBlocks(processor->getCallbackLock());
            ASSERT_TRUE(processor->duplicateLoopInBackground(*processor->findLoopIdByNumber(2),
                                                             [&](auto, auto&) { handedOver = true; }));
            // A second one waits for the first.
            EXPECT_FALSE(processor->duplicateLoopInBackground(*processor->findLoopIdByNumber(1), [](auto, auto&) {}));
        }
    }
    // The processor joined the copy as it went: its hand-over, if posted, is
    // in the queue now.
    while (juce::dispatchNextMessageOnSystemQueue(true)) {
    }
    EXPECT_FALSE(handedOver);
}

} // namespace loop_handover_concurrency_test

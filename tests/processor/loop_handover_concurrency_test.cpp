// Loops are created, duplicated, imported and deleted while the audio callback
// runs: the other loops play on without a hole. The callback is driven as
// JUCE's player drives it (under the processor's callback lock, silent while
// processing is suspended), and its output is compared with the same scene
// rendered without any loop operation.
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using yemt::test::BlockRunner;
using yemt::test::ProcessorHarness;

constexpr int kBlockFrames = 256;

// Loop 1 plays a one-second tone; loop 2 holds a stopped take (the one to duplicate).
void setUpScene(YEMTProcessor& processor)
{
    std::vector<double> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5 * std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(i) / 48000.0);
    auto& engine = processor.getEngine();
    const auto playing = *processor.findLoopIdByNumber(1);
    ASSERT_EQ(engine.loadLoopAudio(playing, {tone.data(), tone.data(), 48000, 48000.0}), yemt::EngineStatus::ok);
    ASSERT_EQ(engine.applyTransport(playing, yemt::TransportAction::Play), yemt::EngineStatus::ok);
    const auto stopped = processor.createNewLoop();
    ASSERT_TRUE(stopped);
    ASSERT_EQ(engine.loadLoopAudio(*stopped, {tone.data(), tone.data(), 48000, 48000.0}), yemt::EngineStatus::ok);
}

// What JUCE's AudioProcessorPlayer does for one device block.
bool playerBlock(YEMTProcessor& processor, BlockRunner& runner)
{
    const juce::ScopedLock hold(processor.getCallbackLock());
    if (processor.isSuspended()) {
        runner.buffer.clear();
        return false;
    }
    runner.run(processor);
    return true;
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

} // namespace

// The message thread toggles and arms recordings, moves windows and switches
// the threshold and the chain while the audio thread renders, applies host
// parameter changes that move the active loop's window, starts armed takes at
// threshold crossings and advances the chain. Window changes reach the engine
// from both threads at once. Run under ThreadSanitizer too.
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace record_and_window_concurrency_test {

using namespace yemt::test;

TEST(RecordAndWindowConcurrency, BothThreadsDriveRecordingAndWindowsWithoutRacesOrAudioThreadStalls)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(256);
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(processor->createLoop(48000 * 4, nullptr, 1.0, std::nullopt, std::nullopt));
    processor->drainAndPublishControlState();
    const auto loops = processor->getVoiceHandles();
    ASSERT_EQ(loops.size(), 3u);
    processor->setActiveLoop({loops[1], true});

    std::atomic<bool> running{true};
    std::atomic<long> blocks{0};
    std::atomic<bool> audioClean{true};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 17);
        long frame = 0;
        while (running.load()) {
            const bool loud = (frame / 4096) % 2 == 1;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample(ch, i, loud && i >= 100 ? takeSample(frame + i) : 0.0f);
            // As JUCE's player calls it; only the block itself is guarded.
            const juce::ScopedLock callback(processor->getCallbackLock());
            RealtimeGuard guard;
            processor->processBlock(buffer, midi);
            if (RealtimeGuard::available() && !guard.counts().clean())
                audioClean.store(false);
            frame += 256;
            blocks.fetch_add(1);
        }
    });

    juce::Random random(11);
    // Steps and blocks counted, not timed: every kind of step comes round
    // hundreds of times while the audio thread passes several threshold
    // crossings, however slowly a loaded machine runs either thread.
    constexpr int kSteps = 2100;
    int step = 0;
    while (step < kSteps || blocks.load() < 200) {
        const auto loop = loops[static_cast<std::size_t>(random.nextInt(3))];
        switch (step++ % 7) {
        case 0: processor->toggleRecord(loop); break;
        case 1: {
            YEMTProcessor::LoopControlValues values;
            values.loopStartSeconds = random.nextDouble() * 0.5;
            values.loopLengthSeconds = 0.05 + random.nextDouble() * 0.3;
            values.pan = random.nextDouble() - 0.5;
            processor->applyLoopControlsToEngine(loop, values, yemt::WindowChange::startAndLength, random.nextBool(),
                                                 nullptr);
            break;
        }
        case 2: processor->setRecordThresholdDb(random.nextBool() ? -30.0 : -120.0); break;
        case 3: processor->setRecordChainEnabled(random.nextBool()); break;
        case 4:
            // Host automation of the active loop's start and length: the audio
            // thread pushes these windows.
            processor->setParameterValue(2, random.nextDouble() * 0.5);
            processor->setParameterValue(3, 0.05 + random.nextDouble() * 0.3);
            break;
        case 5:
            (void)processor->isLoopRecordArmed(loop);
            (void)processor->getLoopParameters(loop);
            (void)processor->getRecordChainLoop();
            break;
        default: processor->setAutoTruncationEnabled(random.nextBool()); break;
        }
        if (step % 8 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    running.store(false);
    audio.join();

    EXPECT_TRUE(audioClean.load()) << "the audio thread allocated, took a lock or spun waiting for one";
    // Every loop still renders and holds a window inside its buffer.
    renderSilence(*processor, 1024);
    for (const auto loop : loops) {
        const auto state = processor->getEngine().loopState(loop);
        ASSERT_EQ(state.status, yemt::EngineStatus::ok);
        const auto window = processor->getEngine().loopWindowSeconds(loop);
        EXPECT_GE(window.start, 0.0);
        EXPECT_GT(window.end, window.start);
        EXPECT_LE(window.end, state.bufferSeconds + 1e-9);
    }
}

} // namespace record_and_window_concurrency_test

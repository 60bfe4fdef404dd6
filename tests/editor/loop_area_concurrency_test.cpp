// The loop area polls, animates and paints on the message thread while the
// audio thread renders: the rings read the engine's published queries and the
// processor's published loop list, a jump cut seeks and a drag moves pan and
// volume through the active loop's host parameters, and the audio thread
// neither allocates nor waits on a lock meanwhile. Run under ThreadSanitizer too.
#include "tests/editor/support/LoopAreaHarness.h"
#include "tests/support/RealtimeGuard.h"

#include "engine/LoopEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace loop_area_concurrency_test {

using namespace yemt::test;

TEST(LoopAreaConcurrency, RingsFollowTheEngineWhileTheAudioThreadRendersUndisturbed)
{
    LoopAreaHarness area;
    auto& processor = *area.processor;
    for (int n = 2; n <= 4; ++n)
        ASSERT_TRUE(processor.createNewLoop());
    const auto loops = processor.getVoiceHandles();
    auto& engine = processor.getEngine();
    for (std::size_t i = 0; i < loops.size(); ++i) {
        engine.setLoopLengthSeconds(loops[i], 0.5 + static_cast<double>(i));
        engine.applyTransport(loops[i], yemt::TransportAction::Play);
        engine.noteOn(loops[i], static_cast<std::uint8_t>(60 + i), 100);
    }
    processor.setActiveLoop({loops[0], true});
    area.manager.onPanVolumeDrag = [&](double pan, double volumeDb) {
        processor.setPanAndVolumeParameters(pan, volumeDb);
    };
    area.manager.reconcileLoopViews();

    std::atomic<bool> running{true};
    std::atomic<long> blocks{0};
    std::atomic<bool> audioClean{true};
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        while (running.load()) {
            buffer.clear();
            RealtimeGuard guard;
            processor.processBlock(buffer, midi);
            if (RealtimeGuard::available() && !guard.counts().clean())
                audioClean.store(false);
            blocks.fetch_add(1);
        }
    });

    juce::Image image(juce::Image::ARGB, 840, 760, true, juce::SoftwareImageType());
    juce::Random random(5);
    // Frames painted and blocks rendered, counted: a loaded machine takes
    // longer for them, and every step of the cycle below comes round often.
    constexpr int kFrames = 40;
    int frame = 0;
    while (frame < kFrames || blocks.load() < 300) {
        area.manager.reconcileLoopViews();
        for (const auto& view : area.manager.getViews()) {
            view->tick();
            view->tick();
        }
        {
            juce::Graphics g(image);
            area.manager.paintEntireComponent(g, false);
        }
        auto& first = *area.manager.getViews().front();
        switch (frame++ % 4) {
        case 0:
            area.press(first.getBounds().toFloat().getCentre());
            area.drag({random.nextFloat() * 840.0f, random.nextFloat() * 760.0f});
            area.release({0.0f, 0.0f});
            break;
        case 1:
            area.press(LoopAreaHarness::onRing(first, random.nextDouble())); // selected: a jump cut
            area.release({0.0f, 0.0f});
            break;
        case 2: first.getOnToggleRecord()(); break;
        default: area.manager.setTheme(frame % 3); break;
        }
    }
    running.store(false);
    audio.join();

    EXPECT_TRUE(audioClean.load());
    EXPECT_GE(blocks.load(), 300);
    for (const auto& view : area.manager.getViews())
        EXPECT_GE(view->getDisplayedPhase(), 0.0);
}

} // namespace loop_area_concurrency_test

// The embedded sample is imported into loop 1 on the first stand-alone start
// and marked done; later starts leave loop 1 silent; a start whose marker could
// not be written imports again the next time.
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace {

using namespace yemt::test;

std::size_t loopOneFrames(YEMTProcessor& processor)
{
    return processor.getLoopBuffer(*processor.findLoopIdByNumber(1), 0)->size();
}

TEST(FirstRunImport, ImportsOnceMarksItAndRetriesAfterAFailedMarker)
{
    ProcessorHarness harness;
    const auto marker = harness.settingsFolder.getChildFile("first_run_bootstrap.json");
    constexpr std::size_t silentLoopFrames = 80 * 48000;

    // The marker can't be written where a folder of its name stands.
    ASSERT_TRUE(marker.createDirectory());
    ASSERT_TRUE(marker.getChildFile("keep").replaceWithText("x"));
    {
        LogCapture log;
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
        EXPECT_EQ(log.count("[YEMT] First-run embedded flute import loaded."), 1);
        EXPECT_EQ(
            log.count("[YEMT] First-run embedded flute import loaded but marker write failed; will retry next launch."),
            1);
        EXPECT_NE(loopOneFrames(*processor), silentLoopFrames);
    }
    ASSERT_TRUE(marker.deleteRecursively());

    std::size_t importedFrames = 0;
    {
        LogCapture log;
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
        EXPECT_EQ(log.count("[YEMT] First-run embedded flute import loaded."), 1);
        EXPECT_TRUE(marker.existsAsFile());
        importedFrames = loopOneFrames(*processor);
        // The sample with 10 s of silence on each side; the window 15..25 s.
        EXPECT_GT(importedFrames, 20u * 48000u + 5u * 48000u);
        const auto loop = *processor->findLoopIdByNumber(1);
        processor->prepareToPlay(48000.0, 256);
        renderSilence(*processor, 256);
        const auto window = processor->getEngine().loopWindowSeconds(loop);
        EXPECT_NEAR(window.start, 15.0, 1e-9);
        EXPECT_NEAR(window.end, 25.0, 1e-9);
        double energy = 0.0;
        for (double v : *processor->getLoopBuffer(loop, 0))
            energy += v * v;
        EXPECT_GT(energy, 1.0);
    }
    {
        LogCapture log;
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
        EXPECT_EQ(log.count("[YEMT] First-run embedded flute import skipped (already completed)."), 1);
        EXPECT_EQ(loopOneFrames(*processor), silentLoopFrames);
    }
    {
        // Other wrappers never import and never look at the marker.
        ASSERT_TRUE(marker.deleteFile());
        LogCapture log;
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_VST3);
        EXPECT_EQ(log.countStartingWith("[YEMT] First-run embedded flute import skipped by startup policy. wrapper="),
                  1);
        EXPECT_EQ(loopOneFrames(*processor), silentLoopFrames);
        EXPECT_FALSE(marker.exists());
    }
}

} // namespace

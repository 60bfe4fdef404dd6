// The embedded sample is imported into loop 1 on the first stand-alone start
// (once the editor asks for it, after its window painted) and marked done;
// later starts leave loop 1 silent; a start whose marker could not be written
// imports again the next time; loops replaced before the import runs stay as
// they are.
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace first_run_import_test {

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
        // Due, but not done until asked for: loop 1 is still the silent one.
        EXPECT_TRUE(processor->isFirstRunImportPending());
        EXPECT_EQ(loopOneFrames(*processor), silentLoopFrames);
        EXPECT_EQ(log.count("[YEMT] First-run embedded flute import loaded."), 0);
        const auto imported = processor->runPendingFirstRunImport();
        ASSERT_TRUE(imported.has_value());
        EXPECT_TRUE(yemt::loopIdEquals(*imported, *processor->findLoopIdByNumber(1)));
        EXPECT_FALSE(processor->isFirstRunImportPending());
        EXPECT_FALSE(processor->runPendingFirstRunImport().has_value()); // once only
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
        ASSERT_TRUE(processor->runPendingFirstRunImport().has_value());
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
        EXPECT_FALSE(processor->isFirstRunImportPending());
        EXPECT_FALSE(processor->runPendingFirstRunImport().has_value());
        EXPECT_EQ(loopOneFrames(*processor), silentLoopFrames);
    }
    {
        // Other wrappers never import and never look at the marker.
        ASSERT_TRUE(marker.deleteFile());
        LogCapture log;
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_VST3);
        EXPECT_EQ(log.countStartingWith("[YEMT] First-run embedded flute import skipped by startup policy. wrapper="),
                  1);
        EXPECT_FALSE(processor->runPendingFirstRunImport().has_value());
        EXPECT_EQ(loopOneFrames(*processor), silentLoopFrames);
        EXPECT_FALSE(marker.exists());
    }
}

// The stand-alone wrapper restores a saved state (or the editor applies a
// preset) before the window paints: the import would have gone under those
// loops, so it leaves them alone and the marker unwritten. A loop 1 that
// records meanwhile is not overwritten either.
TEST(FirstRunImport, LoopsChangedBeforeTheImportRunsAreLeftAlone)
{
    ProcessorHarness harness;
    const auto marker = harness.settingsFolder.getChildFile("first_run_bootstrap.json");
    juce::MemoryBlock saved;
    {
        auto source = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_TRUE(source->createNewLoop());
        source->getStateInformation(saved);
    }
    {
        LogCapture log;
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
        ASSERT_TRUE(processor->isFirstRunImportPending());
        processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        ASSERT_EQ(processor->getLoopCount(), 2);
        const auto before = processor->getVoiceHandles();
        EXPECT_FALSE(processor->runPendingFirstRunImport().has_value());
        EXPECT_EQ(processor->getVoiceHandles(), before);
        EXPECT_EQ(log.count("[YEMT] First-run embedded flute import skipped: loop 1 changed before it could run."), 1);
        EXPECT_EQ(log.count("[YEMT] First-run embedded flute import loaded."), 0);
        EXPECT_FALSE(marker.exists());
    }
    {
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
        const auto loop = *processor->findLoopIdByNumber(1);
        ASSERT_TRUE(processor->armRecording(loop));
        EXPECT_FALSE(processor->runPendingFirstRunImport().has_value());
        EXPECT_EQ(loopOneFrames(*processor), 80u * 48000u);
        EXPECT_FALSE(marker.exists());
    }
}

} // namespace first_run_import_test

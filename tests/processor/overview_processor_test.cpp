// The waveform overview through a real processor: the first loop's window
// [10 s, 70 s) in its 80 s buffer, points from its recorded audio, the
// revision the audio callback bumps, and a selected loop that is deleted.
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

namespace overview_processor_test {

using namespace yemt::test;

TEST(OverviewThroughTheProcessor, WindowPointsRevisionAndDeletion)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(256);
    BlockRunner runner(256);
    const auto loop = *processor->findLoopIdByNumber(1);

    processor->updateOverview(); // nothing selected: nothing built
    EXPECT_FALSE(processor->getOverview(loop).has_value());
    processor->selectOverviewLoop(loop);
    const auto revision = processor->getOverviewRevision();
    runner.run(*processor);
    runner.run(*processor);
    EXPECT_EQ(processor->getOverviewRevision(), revision + 2);

    processor->updateOverview();
    auto overview = processor->getOverview(loop);
    ASSERT_TRUE(overview.has_value());
    EXPECT_EQ(overview->windowStart, 0.125f);
    EXPECT_EQ(overview->windowEnd, 0.875f);
    EXPECT_EQ(overview->sampleRate, 48000.0);
    for (const float p : overview->points)
        ASSERT_EQ(p, 0.0f); // nothing recorded yet

    // Audio loaded into the loop shows once the schedule allows a rebuild.
    std::vector<double> ramp(48000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = -0.5 + static_cast<double>(i) / ramp.size();
    ASSERT_EQ(processor->getEngine().loadLoopAudio(loop, {ramp.data(), ramp.data(), 48000, 48000.0}),
              yemt::EngineStatus::ok);
    runner.run(*processor);
    const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
    do {
        processor->updateOverview();
        overview = processor->getOverview(loop);
    } while (overview->points[0] == 0.0f && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(overview->points[0], -1.0f); // the buffer's start, normalised to its peak
    EXPECT_EQ(overview->windowStart, 0.0f);
    EXPECT_NEAR(overview->windowEnd, 1.0f / 80.0f, 1e-6f);

    // Another loop's handle is refused; a deleted loop keeps its selection
    // but its rebuilds publish nothing new.
    const auto other = *processor->createNewLoop();
    EXPECT_FALSE(processor->getOverview(other).has_value());
    ASSERT_TRUE(processor->deleteLoop(loop));
    processor->rebuildOverview();
    EXPECT_TRUE(processor->getOverview(loop).has_value());
    processor->selectOverviewLoop(std::nullopt);
    EXPECT_FALSE(processor->getOverview(loop).has_value());
}

} // namespace overview_processor_test

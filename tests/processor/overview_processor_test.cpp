// The waveform overview through a real processor: the first loop's window
// [10 s, 70 s) in its 80 s buffer, points from its recorded audio, the
// revision the audio callback bumps, and a selected loop that is deleted. A
// new loop's overview is made without reading its untouched buffer: whatever
// then writes into the loop shows.
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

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

// The loop's overview built now (whatever the rebuild schedule says).
std::optional<yemt::WaveformOverview> overviewNow(YEMTProcessor& processor, yemt::VoiceHandle loop)
{
    processor.selectOverviewLoop(loop);
    processor.rebuildOverview();
    return processor.getOverview(loop);
}

bool isFlat(const yemt::WaveformOverview& overview)
{
    for (const float p : overview.points)
        if (p != 0.0f)
            return false;
    return true;
}

TEST(OverviewThroughTheProcessor, ANewLoopShowsWhatIsWrittenIntoIt)
{
    // Each way audio reaches a loop made on fresh buffers (the first loop, or
    // one the editor adds); returns the loop's handle afterwards.
    const struct {
        const char* name;
        std::function<yemt::VoiceHandle(YEMTProcessor&, yemt::VoiceHandle)> write;
    } cases[] = {
        {"recorded through the audio callback",
         [](YEMTProcessor& processor, yemt::VoiceHandle loop) {
             setUnityGains(processor);
             EXPECT_TRUE(processor.toggleRecord(loop));
             renderBlocks(processor, 0, 48000, 256, takeSample);
             return loop;
         }},
        {"loaded by the engine",
         [](YEMTProcessor& processor, yemt::VoiceHandle loop) {
             const std::vector<double> tone(4800, 0.25);
             EXPECT_EQ(processor.getEngine().loadLoopAudio(loop, {tone.data(), tone.data(), 4800, 48000.0}),
                       yemt::EngineStatus::ok);
             return loop;
         }},
        {"imported from a file (new buffers)",
         [](YEMTProcessor& processor, yemt::VoiceHandle loop) {
             juce::AudioBuffer<float> audio(2, 4800);
             for (int i = 0; i < audio.getNumSamples(); ++i)
                 for (int channel = 0; channel < 2; ++channel)
                     audio.setSample(channel, i, 0.5f * std::sin(0.01f * static_cast<float>(i)));
             juce::MemoryBlock bytes;
             {
                 juce::WavAudioFormat wav;
                 std::unique_ptr<juce::AudioFormatWriter> writer(
                     wav.createWriterFor(new juce::MemoryOutputStream(bytes, false), 48000.0, 2, 32, {}, 0));
                 writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
             }
             juce::WavAudioFormat wav;
             std::unique_ptr<juce::AudioFormatReader> reader(
                 wav.createReaderFor(new juce::MemoryInputStream(bytes, false), true));
             yemt::VoiceHandle imported = loop;
             juce::String error;
             EXPECT_TRUE(processor.importAudioIntoLoop(*reader, loop, &imported, nullptr, &error)) << error;
             return imported;
         }},
    };
    for (const auto& c : cases) {
        for (const bool firstLoop : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (firstLoop ? ", the first loop" : ", an added loop"));
            ProcessorHarness harness;
            auto processor = ProcessorHarness::makePrepared(256);
            const auto loop = firstLoop ? *processor->findLoopIdByNumber(1) : *processor->createNewLoop();
            const auto before = overviewNow(*processor, loop);
            ASSERT_TRUE(before.has_value());
            EXPECT_TRUE(isFlat(*before));
            EXPECT_GT(before->windowEnd, before->windowStart);

            const auto written = c.write(*processor, loop);
            const auto after = overviewNow(*processor, written);
            ASSERT_TRUE(after.has_value());
            EXPECT_FALSE(isFlat(*after));
        }
    }
}

} // namespace overview_processor_test

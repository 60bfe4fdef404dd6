// The audio callback renders the same audio whatever the device block size,
// including blocks longer than the engine's 1,024-frame limit, and stays
// real-time safe through record, overdub, threshold start and chain.
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

namespace block_splitting_test {

using namespace yemt::test;

// One scenario: loop 1 records a take at a threshold crossing that falls
// inside a device block, overdubs, and plays, with MIDI events along the way.
Render scenario(int blockFrames)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(blockFrames);
    setUnityGains(*processor);
    const auto loop = *processor->findLoopIdByNumber(1);
    YEMTProcessor::LoopControlValues values;
    values.loopStartSeconds = 1.0;
    values.loopLengthSeconds = 0.25;
    values.bufferKeepGain = 0.7;
    applyValues(*processor, loop, values, 3);
    processor->setRecordThresholdDb(-30.0);
    processor->toggleRecord(loop);

    const long crossing = 5000;
    const auto input = [crossing](long frame) { return frame < crossing ? 0.0f : takeSample(frame); };
    // Commands are given only before rendering starts, so block boundaries
    // can't move them.
    return renderBlocks(*processor, 0, 3 * 12288, blockFrames, input);
}

TEST(BlockSplitting, EveryDeviceBlockSizeGivesTheSameAudioAsOneLongRender)
{
    const auto reference = scenario(3 * 12288); // one block, rendered in engine-sized pieces
    double energy = 0.0;
    for (float v : reference.left)
        energy += v * v;
    ASSERT_GT(energy, 10.0); // the take is heard
    for (int block : {1, 64, 1000, 1024, 2048}) {
        SCOPED_TRACE(block);
        const auto out = scenario(block);
        ASSERT_EQ(out.left.size(), reference.left.size());
        float worst = 0.0f;
        for (std::size_t i = 0; i < out.left.size(); ++i)
            worst = std::max(
                {worst, std::abs(out.left[i] - reference.left[i]), std::abs(out.right[i] - reference.right[i])});
        EXPECT_LT(worst, 1e-6f);
    }
}

TEST(BlockSplitting, RecordOverdubThresholdAndChainStayRealtimeSafe)
{
    if (!RealtimeGuard::available())
        GTEST_SKIP() << "no allocation counting in sanitizer builds";
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(512);
    const auto loop = *processor->findLoopIdByNumber(1);
    const auto second = *processor->createNewLoop();
    for (auto id : {loop, second})
        useShortWindow(*processor, id, 1.0, 0.05);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 10);
    midi.addEvent(juce::MidiMessage::noteOff(1, 60), 300);
    const auto loud = [&buffer](int from) {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = from; i < 512; ++i)
                buffer.setSample(ch, i, takeSample(i));
    };
    const auto run = [&](int blocks, int loudFrom) {
        RealtimeGuard guard;
        for (int b = 0; b < blocks; ++b) {
            loud(loudFrom);
            processor->processBlock(buffer, midi);
        }
        EXPECT_REALTIME_CLEAN(guard);
    };

    // Threshold start in the middle of a block, then overdub on the next pass.
    processor->setRecordThresholdDb(-20.0);
    ASSERT_TRUE(processor->toggleRecord(loop));
    run(1, 200);
    ASSERT_TRUE(processor->getEngine().isRecording(loop).flag);
    run(20, 0);
    // Chain: the threshold-armed first loop, then the next one after its pass.
    ASSERT_TRUE(processor->toggleRecord(loop));
    processor->setRecordChainEnabled(true);
    ASSERT_TRUE(processor->toggleRecord(loop));
    run(1, 100);
    run(12, 0);
    // The chain went on to the second loop, recorded one pass and ended.
    EXPECT_FALSE(processor->getRecordChainLoop());
    long written = 0;
    for (double v : *processor->getLoopBuffer(second, 0))
        written += v != 0.0 ? 1 : 0;
    EXPECT_GT(written, 2000);
}

} // namespace block_splitting_test

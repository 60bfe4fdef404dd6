// The audio callback's path from the device buffer through the engine and
// back: per-channel levels, a one-channel buffer, silence.
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace process_block_test {

using yemt::test::ProcessorHarness;

class ProcessBlock : public ::testing::Test {
protected:
    // Runs a few blocks so the engine's gain ramps settle, then returns the last.
    juce::AudioBuffer<float> render(int channels, int frames, float left, float right)
    {
        juce::AudioBuffer<float> buffer(channels, frames);
        juce::MidiBuffer midi;
        for (int run = 0; run < 4; ++run) {
            for (int i = 0; i < frames; ++i) {
                buffer.setSample(0, i, left);
                if (channels > 1)
                    buffer.setSample(1, i, right);
            }
            processor->processBlock(buffer, midi);
        }
        return buffer;
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(512);
};

TEST_F(ProcessBlock, InputPassesTheInputAndDryGainsPerChannel)
{
    // Input -6 dB and dry -6 dB: a quarter of the input on each side.
    const auto stereo = render(2, 512, 0.8f, -0.4f);
    EXPECT_NEAR(stereo.getSample(0, 511), 0.2f, 0.005f);
    EXPECT_NEAR(stereo.getSample(1, 511), -0.1f, 0.005f);

    // One channel feeds both engine inputs; only the left output comes back.
    const auto mono = render(1, 512, 0.8f, 0.0f);
    EXPECT_NEAR(mono.getSample(0, 511), 0.2f, 0.005f);
}

TEST_F(ProcessBlock, SilenceStaysSilent)
{
    const auto out = render(2, 512, 0.0f, 0.0f);
    EXPECT_EQ(out.getMagnitude(0, 512), 0.0f);
}

} // namespace process_block_test

#pragma once
// Sessions for the state tests: loops of random audio (values a float holds
// exactly) with their own windows and content ranges, the chunk a save makes
// of them, and a text of everything a restore could change.
#include "processor/YEMTProcessor.h"
#include "processor/state/StateChunkReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace yemt::test {

struct LoopSpec {
    int number;
    std::uint32_t frames;
    std::uint32_t cs, ce, ws, we;
    std::uint32_t sourceRate;
    bool playing;
};

// Replaces the processor's loops by the given ones, each holding random audio
// (values a float holds exactly) with its own window and content range.
inline void fillLoops(YEMTProcessor& processor, const std::vector<LoopSpec>& specs, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    processor.suspendProcessing(true);
    processor.removeAllLoops();
    for (const auto& s : specs) {
        juce::String status;
        const auto id = processor.createLoop(s.frames, &status, std::nullopt, std::nullopt, s.number);
        ASSERT_TRUE(id) << status;
        std::vector<double> left(s.frames), right(s.frames);
        for (std::uint32_t i = 0; i < s.frames; ++i) {
            left[i] = sample(random);
            right[i] = sample(random);
        }
        yemt::LoopSnapshotImport import;
        import.left = left.data();
        import.right = right.data();
        import.frames = s.frames;
        import.contentStartFrame = s.cs;
        import.contentEndFrame = s.ce;
        import.loopStartFrame = s.ws;
        import.loopEndFrame = s.we;
        import.sampleRateHz = 48000;
        import.sourceSampleRateHz = s.sourceRate;
        ASSERT_EQ(processor.getEngine().importLoopSnapshot(*id, import), yemt::EngineStatus::ok);
        if (s.playing)
            processor.getEngine().applyTransport(*id, yemt::TransportAction::Play);
    }
    processor.drainAndPublishControlState();
    processor.suspendProcessing(false);
}

// Every global value set, none at its start value: a restore sets those the
// state's text leaves out to their start values, so a session saved without
// them would not come back as it was saved.
inline yemt::ControlBlock everyGlobalValue()
{
    yemt::ControlBlock globals;
    globals.inputDb = -3.0;
    globals.dryDb = -9.5;
    globals.wetDb = -1.25;
    globals.lengthQuantizeMode = 2;
    globals.rateScaleMode = 1;
    globals.lengthQuantizeBpm = 97.0;
    globals.reverbPredelayMs = 12.5;
    globals.reverbInputAmountPercent = 40.0;
    globals.reverbInputLowpassHz = 9000.0;
    globals.reverbInputHighpassHz = 80.0;
    globals.reverbDampingHz = 5000.0;
    globals.reverbModFrequencyHz = 0.75;
    globals.reverbModDepthMs = 2.0;
    globals.reverbShimmerPercent = 25.0;
    globals.recordChainEnabled = true;
    globals.autoTruncationEnabled = true;
    globals.recordThresholdDb = -40.0;
    return globals;
}

inline void setEveryGlobalValue(YEMTProcessor& processor)
{
    processor.setGlobalControlState(everyGlobalValue());
    processor.drainAndPublishControlState();
}

inline juce::MemoryBlock save(YEMTProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

inline yemt::DecodedState decoded(const juce::MemoryBlock& block)
{
    yemt::DecodedState out;
    EXPECT_TRUE(yemt::decodeStateChunk(block.getData(), block.getSize(), out));
    return out;
}

// Everything a restore could change, as text: loops, buffers, windows and the
// published control state.
inline std::string fingerprint(YEMTProcessor& processor, bool withControlState = true)
{
    std::string out = withControlState ? processor.writeStateJson().toStdString() : std::string();
    for (const auto id : processor.getVoiceHandles()) {
        const auto* left = processor.getLoopBuffer(id, 0);
        const auto* right = processor.getLoopBuffer(id, 1);
        double sum = 0.0;
        for (std::size_t i = 0; i < left->size(); ++i)
            sum += (*left)[i] * static_cast<double>(i % 97 + 1) - (*right)[i];
        const auto window = processor.getEngine().loopWindowSeconds(id);
        out += " loop " + std::to_string(*processor.getLoopNumber(id)) + " frames " + std::to_string(left->size())
               + " sum " + std::to_string(sum) + " window " + std::to_string(window.start) + ".."
               + std::to_string(window.end);
    }
    return out;
}

// Both chunks hold the same loops (headers and audio, bit for bit) and the same
// texts (the main one as JSON).
inline void expectSameSession(const juce::MemoryBlock& expected, const juce::MemoryBlock& actual)
{
    const auto a = decoded(expected);
    const auto b = decoded(actual);
    ASSERT_EQ(a.loops.size(), b.loops.size());
    for (std::size_t i = 0; i < a.loops.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& ha = a.loops[i].header;
        const auto& hb = b.loops[i].header;
        EXPECT_EQ(hb.loopNumber, ha.loopNumber);
        EXPECT_EQ(hb.frameCount, ha.frameCount);
        EXPECT_EQ(hb.sourceSampleRateHz, ha.sourceSampleRateHz);
        EXPECT_EQ(hb.contentStartFrame, ha.contentStartFrame);
        EXPECT_EQ(hb.contentEndFrame, ha.contentEndFrame);
        EXPECT_EQ(hb.loopStartFrame, ha.loopStartFrame);
        EXPECT_EQ(hb.loopEndFrame, ha.loopEndFrame);
        EXPECT_EQ(hb.playing, ha.playing);
        EXPECT_EQ(std::memcmp(a.loops[i].audio, b.loops[i].audio, 8u * ha.frameCount), 0);
    }
    EXPECT_EQ(juce::JSON::toString(juce::JSON::parse(juce::String(b.mainJson))),
              juce::JSON::toString(juce::JSON::parse(juce::String(a.mainJson))));
    EXPECT_EQ(b.gridPatternsJson, a.gridPatternsJson);
    EXPECT_EQ(b.tileAssignmentsJson, a.tileAssignmentsJson);
}

} // namespace yemt::test

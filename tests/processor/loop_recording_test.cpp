// Recording through a real processor, block by block: a take lands in the loop
// buffer at the frame it began and plays back sample-exact in its window;
// overdub keeps the old content at the keep gain; the record tail; the record
// threshold, the record chain, take truncation and the host transport.
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace loop_recording_test {

using namespace yemt::test;

constexpr long kWindowStartFrame = 48000; // 1 s
constexpr long kFadeInFrames = 480;       // the record gate's 10 ms fade-in
constexpr long kWriteBehindFrames = 8;    // the engine writes this far behind the play head

class LoopRecording : public ::testing::Test {
protected:
    void SetUp() override
    {
        loop = *processor->findLoopIdByNumber(1);
        setUnityGains(*processor);
        useShortWindow(*processor, loop, 1.0, 0.1);
    }

    const yemt::LoopSamples& buffer(yemt::VoiceHandle id) { return *processor->getLoopBuffer(id, 0); }
    bool recording(yemt::VoiceHandle id) { return processor->getEngine().isRecording(id).flag != 0; }
    // DAW sync on, over the fixture's short window.
    bool followHostTransport(yemt::VoiceHandle id)
    {
        YEMTProcessor::LoopControlValues values;
        values.loopStartSeconds = 1.0;
        values.loopLengthSeconds = 0.1;
        values.dawSyncEnabled = true;
        return applyValues(*processor, id, values, 0);
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(256);
    yemt::VoiceHandle loop;
};

// The take equals the input from `takeStart` on, frame for frame, from the end
// of the fade-in to `lastOffset`. The play head stood at the window start when
// the take began; the engine writes a fixed distance behind it.
void expectTakeMatches(const yemt::LoopSamples& buffer, long takeStart, long lastOffset,
                       const std::function<float(long)>& input)
{
    const long first = takeStart + kWriteBehindFrames;
    const double gain = buffer[kWindowStartFrame + 1000] / input(first + 1000);
    EXPECT_NEAR(gain, 1.0, 1e-6);
    long mismatches = 0;
    for (long i = kFadeInFrames; i < lastOffset - kWriteBehindFrames; ++i)
        mismatches += std::abs(buffer[kWindowStartFrame + i] - gain * input(first + i)) > 1e-9 ? 1 : 0;
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(buffer[kWindowStartFrame - 1], 0.0);
}

TEST_F(LoopRecording, ThresholdStartsTheTakeAtTheCrossingFrameAmidMidiEventsAndItPlaysBackInItsWindow)
{
    processor->setRecordThresholdDb(-30.0);
    ASSERT_TRUE(processor->toggleRecord(loop));
    EXPECT_TRUE(processor->isLoopRecordArmed(loop));

    // Quiet until frame 868 (frame 100 of the fourth block), then the take
    // signal. MIDI events before, at and after the crossing in that block.
    const long crossing = 3 * 256 + 100;
    const auto input = [crossing](long frame) { return frame < crossing ? 0.001f : takeSample(frame); };
    const auto midiBefore = processor->getHandledMidiEventCount();
    renderBlocks(*processor, 0, 4 * 256, 256, input, [](long first, juce::MidiBuffer& midi) {
        if (first == 3 * 256)
            for (int position : {50, 100, 200})
                midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), position);
    });
    EXPECT_EQ(processor->getHandledMidiEventCount() - midiBefore, 3u);
    EXPECT_TRUE(recording(loop));
    EXPECT_FALSE(processor->isLoopRecordArmed(loop));

    renderBlocks(*processor, 4 * 256, 12 * 256, 256, input);
    ASSERT_TRUE(processor->toggleRecord(loop));
    const long stopFrame = 16 * 256;
    renderBlocks(*processor, stopFrame, 4 * 256, 256, {});
    EXPECT_FALSE(recording(loop));
    expectTakeMatches(buffer(loop), crossing, stopFrame - crossing - 1, input);

    // The loop kept playing: three passes of the 4,800-frame window read from
    // the published play position on. The voice's post filters colour the
    // sound, so the check is the alignment: the output correlates best with the
    // buffer at exactly that position, and repeats with the window's period.
    const long window = 4800;
    const auto state = processor->getEngine().loopState(loop);
    ASSERT_TRUE(state.playing != 0);
    const long phase = std::lround(state.positionSeconds * 48000.0) - kWindowStartFrame;
    const auto played = renderBlocks(*processor, 0, 3 * window, 256, {});
    const auto& b = buffer(loop);
    const auto correlation = [&](long lag) { // Pearson: the post high-pass takes the offset away
        const auto at = [&](long j) { return b[kWindowStartFrame + ((phase + lag + j) % window + window) % window]; };
        double mx = 0.0, my = 0.0;
        const long n = 2 * window;
        for (long j = window; j < 3 * window; ++j) {
            mx += played.left[j];
            my += at(j);
        }
        mx /= n;
        my /= n;
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (long j = window; j < 3 * window; ++j) {
            const double x = played.left[j] - mx;
            const double y = at(j) - my;
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        return xy / std::sqrt(xx * yy);
    };
    const double aligned = correlation(0);
    EXPECT_GT(aligned, 0.9);
    for (long lag : {-2L, -1L, 1L, 2L})
        EXPECT_LT(correlation(lag), aligned) << lag;
    double worst = 0.0;
    for (long j = window; j < 2 * window; ++j)
        worst = std::max(worst, static_cast<double>(std::abs(played.left[j] - played.left[j + window])));
    EXPECT_LT(worst, 1e-2);
}

TEST_F(LoopRecording, OverdubKeepsTheOldTakeAtTheKeepGainAndTheTailKeepsWriting)
{
    ASSERT_TRUE(processor->toggleRecord(loop)); // threshold off: starts at the next block
    const auto first = [](long frame) { return takeSample(frame); };
    renderBlocks(*processor, 0, 4800 - 256, 256, first);
    ASSERT_TRUE(processor->toggleRecord(loop));
    renderBlocks(*processor, 0, 4800 + 256, 256, {}); // back to the window start
    const yemt::LoopSamples before = buffer(loop);
    const auto state = processor->getEngine().loopState(loop);
    ASSERT_EQ(state.status, yemt::EngineStatus::ok);
    ASSERT_TRUE(state.playing != 0);
    const long head = std::lround(state.positionSeconds * 48000.0);

    // Keep half of the old take; a 20 ms fade time gives a 960-frame tail.
    YEMTProcessor::LoopControlValues values;
    values.bufferKeepGain = 0.5;
    values.fadeTimeSeconds = 0.02;
    ASSERT_TRUE(applyValues(*processor, loop, values, 0));
    ASSERT_TRUE(processor->toggleRecord(loop));
    renderBlocks(*processor, 0, 2048, 256, [](long) { return 0.25f; });
    ASSERT_TRUE(processor->toggleRecord(loop));
    renderBlocks(*processor, 0, 4096, 256, [](long) { return 0.25f; });
    const auto& after = buffer(loop);
    const auto at = [head](long offset) { return kWindowStartFrame + (head - kWindowStartFrame + offset) % 4800; };
    // Inside the take: half the old content plus the new input.
    for (long offset : {600L, 1000L, 2000L})
        EXPECT_NEAR(after[at(offset)], 0.5 * before[at(offset)] + 0.25, 1e-6) << offset;
    // After the stop (frame 2048) the tail writes on for 960 frames...
    EXPECT_NEAR(after[at(2048 + 900)], 0.5 * before[at(2048 + 900)] + 0.25, 1e-6);
    // ...then fades out over 10 ms and leaves the old content alone.
    EXPECT_NEAR(after[at(2048 + 960 + 480 + 100)], before[at(2048 + 960 + 480 + 100)], 1e-9);
}

TEST_F(LoopRecording, ArmingFollowsTheThreshold)
{
    struct Case {
        double thresholdDb;
        bool armsFirst;        // toggle arms instead of starting at once
        bool recordsOnSilence; // a silent block starts the take
    };
    const Case cases[] = {{-120.0, false, true}, {-110.0, true, true}, {-30.0, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.thresholdDb);
        processor->setRecordThresholdDb(c.thresholdDb);
        ASSERT_TRUE(processor->toggleRecord(loop));
        EXPECT_EQ(processor->isLoopRecordArmed(loop), c.armsFirst);
        renderSilence(*processor, 256);
        EXPECT_EQ(recording(loop), c.recordsOnSilence);
        // Toggling again stops the take or cancels the arm.
        ASSERT_TRUE(processor->toggleRecord(loop));
        renderBlocks(*processor, 0, 256, 256, [](long) { return 0.9f; });
        EXPECT_FALSE(recording(loop));
        EXPECT_FALSE(processor->isLoopRecordArmed(loop));
        EXPECT_FALSE(processor->hasRecordArms());
    }
}

TEST_F(LoopRecording, FixedLengthTakeLastsOnePassAtTheCurrentRate)
{
    YEMTProcessor::LoopControlValues values;
    values.loopStartSeconds = 0.0;
    values.loopLengthSeconds = 4.0;
    values.playbackRate = -2.0;
    values.recordMode = yemt::RecordMode::fixedLength;
    ASSERT_TRUE(applyValues(*processor, loop, values, 3));
    renderSilence(*processor, 48000);
    EXPECT_EQ(processor->getLoopRecordMode(loop), yemt::RecordMode::fixedLength);
    EXPECT_EQ(processor->recordLengthFrames(loop), 96000u);
}

TEST_F(LoopRecording, AutoTruncationCutsTheWindowToAForwardTakeWithoutAWrap)
{
    struct Case {
        const char* name;
        bool autoTruncate;
        long takeFrames; // a take longer than the 4,800-frame window wraps
    };
    const Case cases[] = {{"on", true, 2048}, {"off", false, 2048}, {"wrapped", true, 6144}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useShortWindow(*processor, loop, 1.0, 0.1);
        processor->setAutoTruncationEnabled(c.autoTruncate);
        renderSilence(*processor, 512);
        const auto start = processor->getEngine().loopState(loop).positionSeconds;
        ASSERT_TRUE(processor->toggleRecord(loop));
        renderBlocks(*processor, 0, c.takeFrames, 256, takeSample);
        const auto stop = processor->getEngine().loopState(loop).positionSeconds;
        ASSERT_TRUE(processor->toggleRecord(loop));
        renderSilence(*processor, 256);
        const auto window = processor->getEngine().loopWindowSeconds(loop);
        if (c.autoTruncate && c.takeFrames < 4800) {
            EXPECT_NEAR(window.start, start, 1.0 / 48000);
            EXPECT_NEAR(window.end, stop, 1.0 / 48000);
            const auto stored = processor->getLoopParameters(loop);
            ASSERT_TRUE(stored);
            EXPECT_NEAR(stored->loopLengthSeconds, stop - start, 1.0 / 48000);
        } else {
            EXPECT_NEAR(window.start, 1.0, 1e-9);
            EXPECT_NEAR(window.end, 1.1, 1e-9);
        }
        renderSilence(*processor, 8192);
    }
}

TEST_F(LoopRecording, ChainRecordsFromTheToggledLoopToTheLastAndStops)
{
    const auto second = processor->createNewLoop();
    const auto third = processor->createNewLoop();
    ASSERT_TRUE(second && third);
    for (auto id : {*second, *third})
        useShortWindow(*processor, id, 1.0, 0.05);
    processor->setRecordChainEnabled(true);

    ASSERT_TRUE(processor->toggleRecord(*second));
    EXPECT_EQ(processor->getRecordChainLoop(), second);
    renderBlocks(*processor, 0, 2400 + 512, 256, takeSample);
    EXPECT_FALSE(recording(*second));
    EXPECT_TRUE(recording(*third));
    EXPECT_EQ(processor->getRecordChainLoop(), third);
    renderBlocks(*processor, 0, 2400 + 512, 256, takeSample);
    EXPECT_FALSE(recording(*third));
    EXPECT_FALSE(processor->getRecordChainLoop());

    const auto nonZero = [this](yemt::VoiceHandle id) {
        long n = 0;
        for (double v : buffer(id))
            n += v != 0.0 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(nonZero(loop), 0);
    EXPECT_GT(nonZero(*second), 2000);
    EXPECT_GT(nonZero(*third), 2000);
}

TEST_F(LoopRecording, ThresholdArmedChainStartsAtTheCrossingAndDeletingTheLoopEndsIt)
{
    const auto second = processor->createNewLoop();
    ASSERT_TRUE(second);
    processor->setRecordChainEnabled(true);
    processor->setRecordThresholdDb(-30.0);
    ASSERT_TRUE(processor->toggleRecord(loop));
    EXPECT_TRUE(processor->isLoopRecordArmed(loop));
    EXPECT_FALSE(processor->getRecordChainLoop());
    renderBlocks(*processor, 0, 256, 256, [](long frame) { return frame >= 40 ? 0.5f : 0.0f; });
    EXPECT_TRUE(recording(loop));
    EXPECT_EQ(processor->getRecordChainLoop(), loop);

    ASSERT_TRUE(processor->deleteLoop(loop));
    EXPECT_FALSE(processor->getRecordChainLoop());
    // A threshold arm of a deleted loop goes with it.
    processor->setRecordChainEnabled(false);
    ASSERT_TRUE(processor->toggleRecord(*second));
    EXPECT_TRUE(processor->hasRecordArms());
    ASSERT_TRUE(processor->deleteLoop(*second));
    EXPECT_FALSE(processor->hasRecordArms());
}

TEST_F(LoopRecording, PublishedArmedFlagFollowsArmsTakesDeletionAndSlotReuse)
{
    // The lock-free copy agrees with the locked flag after every step, and a
    // deleted or replaced loop never reads as armed.
    const auto agree = [this](yemt::VoiceHandle id) {
        EXPECT_EQ(processor->isLoopRecordArmedPublished(id), processor->isLoopRecordArmed(id));
        return processor->isLoopRecordArmedPublished(id);
    };
    const auto second = processor->createNewLoop();
    ASSERT_TRUE(second);
    processor->setRecordThresholdDb(-30.0);
    ASSERT_TRUE(processor->toggleRecord(loop));
    ASSERT_TRUE(processor->toggleRecord(*second));
    EXPECT_TRUE(agree(loop));
    EXPECT_TRUE(agree(*second));
    ASSERT_TRUE(processor->toggleRecord(*second)); // cancels the arm
    EXPECT_FALSE(agree(*second));
    renderBlocks(*processor, 0, 256, 256, [](long frame) { return frame >= 40 ? 0.5f : 0.0f; });
    EXPECT_TRUE(recording(loop));
    EXPECT_FALSE(agree(loop)); // the crossing started the take

    ASSERT_TRUE(processor->toggleRecord(loop));
    renderSilence(*processor, 256);
    ASSERT_TRUE(processor->toggleRecord(*second));
    EXPECT_TRUE(agree(*second));
    ASSERT_TRUE(processor->deleteLoop(*second));
    EXPECT_FALSE(processor->isLoopRecordArmedPublished(*second));
    const auto reused = processor->createNewLoop();
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->slot, second->slot);
    EXPECT_FALSE(agree(*reused));
    EXPECT_FALSE(processor->isLoopRecordArmedPublished(*second));

    ASSERT_TRUE(processor->toggleRecord(*reused));
    EXPECT_TRUE(agree(*reused));
    processor->removeAllLoops();
    EXPECT_FALSE(processor->isLoopRecordArmedPublished(*reused));
    EXPECT_FALSE(processor->isLoopRecordArmedPublished(loop));
}

class FakePlayHead : public juce::AudioPlayHead {
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!reports)
            return {};
        PositionInfo info;
        info.setIsPlaying(playing);
        return info;
    }
    bool playing = false;
    bool reports = true;
};

TEST_F(LoopRecording, DawSyncLoopsFollowTheHostTransportFromTheSecondBlockOn)
{
    ASSERT_TRUE(followHostTransport(loop));
    const auto other = processor->createNewLoop(); // inherits DAW sync from the highest loop
    ASSERT_TRUE(other);
    ASSERT_TRUE(processor->getLoopParameters(*other)->dawSyncEnabled);
    const auto playing = [this](yemt::VoiceHandle id) { return processor->getEngine().loopState(id).playing != 0; };

    FakePlayHead head;
    head.playing = true;
    processor->setPlayHead(&head);
    renderSilence(*processor, 256);
    EXPECT_FALSE(playing(loop)); // the first block only learns the state
    head.playing = false;
    renderSilence(*processor, 256);
    head.playing = true;
    renderSilence(*processor, 256);
    EXPECT_TRUE(playing(loop));
    EXPECT_TRUE(playing(*other));
    head.playing = false;
    renderSilence(*processor, 256);
    EXPECT_FALSE(playing(loop));
    processor->setPlayHead(nullptr);
}

TEST_F(LoopRecording, DawSyncFollowsAHostThatReportsThePositionOnlyWhenItChanges)
{
    // An LV2 host sends the position in the block where the transport
    // changes; JUCE's LV2 wrapper has none to give in the blocks between.
    ASSERT_TRUE(followHostTransport(loop));
    const auto playing = [this] { return processor->getEngine().loopState(loop).playing != 0; };
    FakePlayHead head;
    processor->setPlayHead(&head);
    const auto blocks = [&](bool reports, int count) {
        head.reports = reports;
        for (int i = 0; i < count; ++i)
            renderSilence(*processor, 256);
    };
    blocks(true, 1); // the session opens, stopped
    blocks(false, 3);
    head.playing = true;
    blocks(true, 1);
    EXPECT_TRUE(playing());
    blocks(false, 3);
    EXPECT_TRUE(playing());
    head.playing = false;
    blocks(true, 1);
    EXPECT_FALSE(playing());
    blocks(false, 3);
    head.playing = true;
    blocks(true, 1);
    EXPECT_TRUE(playing());
    processor->setPlayHead(nullptr);
}

TEST_F(LoopRecording, DawSyncFollowsTheFirstRollOfAHostSilentUntilThen)
{
    // Ardour's LV2 side sends no position while a new session stands
    // stopped: the roll is the first position the looper hears.
    ASSERT_TRUE(followHostTransport(loop));
    const auto playing = [this] { return processor->getEngine().loopState(loop).playing != 0; };
    FakePlayHead head;
    head.reports = false;
    processor->setPlayHead(&head);
    for (int i = 0; i < 3; ++i)
        renderSilence(*processor, 256);
    EXPECT_FALSE(playing());
    head.reports = true;
    head.playing = true;
    renderSilence(*processor, 256);
    EXPECT_TRUE(playing());
    head.playing = false;
    renderSilence(*processor, 256);
    EXPECT_FALSE(playing());
    processor->setPlayHead(nullptr);
}

TEST_F(LoopRecording, AnEmptyBlockStartsNoArmedTake)
{
    // Arms made while a threshold was set stay when it is switched off; the
    // next block with frames starts them, an empty one must not.
    processor->setRecordThresholdDb(-30.0);
    ASSERT_TRUE(processor->toggleRecord(loop));
    ASSERT_TRUE(processor->isLoopRecordArmed(loop));
    processor->setRecordThresholdDb(-120.0);
    BlockRunner empty(0);
    empty.run(*processor);
    EXPECT_FALSE(recording(loop));
    EXPECT_TRUE(processor->isLoopRecordArmed(loop));
    renderSilence(*processor, 64);
    EXPECT_TRUE(recording(loop));
}

TEST_F(LoopRecording, TapeStopModesDoNotStretchAFixedLengthTake)
{
    // A stopped loop in the modes that stop like tape reports its rate slowed
    // by the tape-stop ramp; the take still lasts one pass at the set rate.
    for (const int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        YEMTProcessor::LoopControlValues values;
        values.loopStartSeconds = 0.0;
        values.loopLengthSeconds = 2.0;
        values.playbackRate = 0.5;
        values.recordMode = yemt::RecordMode::fixedLength;
        values.tapeStopMode = mode;
        ASSERT_TRUE(applyValues(*processor, loop, values, 3));
        processor->getEngine().applyTransport(loop, yemt::TransportAction::Play);
        renderSilence(*processor, 4800);
        processor->getEngine().applyTransport(loop, yemt::TransportAction::Stop);
        renderSilence(*processor, 48000);
        EXPECT_EQ(processor->recordLengthFrames(loop), 192000u);
    }
}

} // namespace loop_recording_test

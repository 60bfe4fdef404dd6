// Loops through a real processor: numbers 1 to 16 and their reuse, delete,
// duplicate (audio, settings, position), preset replacement, and how a loop's
// values reach its voice.
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace loop_lifecycle_test {

using namespace yemt::test;

class LoopLifecycle : public ::testing::Test {
protected:
    std::vector<int> numbers()
    {
        std::vector<int> out;
        for (const auto id : processor->getVoiceHandles())
            out.push_back(*processor->getLoopNumber(id));
        return out;
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(256);
};

TEST_F(LoopLifecycle, SixteenLoopsAtMostAndFreedNumbersAreReused)
{
    for (int n = 2; n <= 16; ++n)
        ASSERT_TRUE(processor->createNewLoop()) << n;
    EXPECT_EQ(processor->getLoopCount(), 16);
    EXPECT_FALSE(processor->createNewLoop());
    EXPECT_FALSE(processor->duplicateLoop(*processor->findLoopIdByNumber(3)));
    juce::String status;
    EXPECT_FALSE(processor->createLoop(48000, &status, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(status, "no-free-loop-number");
    EXPECT_EQ(processor->getLoopCount(), 16);

    const auto two = *processor->findLoopIdByNumber(2);
    ASSERT_TRUE(processor->deleteLoop(two));
    EXPECT_FALSE(processor->deleteLoop(two)); // a stale handle finds nothing
    ASSERT_TRUE(processor->deleteLoop(*processor->findLoopIdByNumber(9)));
    const auto created = processor->createNewLoop();
    ASSERT_TRUE(created);
    EXPECT_EQ(processor->getLoopNumber(*created), 2);
    const auto expected = std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(numbers(), expected);
    EXPECT_FALSE(processor->getLoopParameters(two));
}

// The share of a channel's pages the process holds in memory: a page of
// silence that was never written is not there yet.
double residentShare(const yemt::LoopSamples& channel)
{
#if defined(__linux__)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(channel.data()) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(channel.data() + channel.size());
    std::vector<unsigned char> pages((end - begin + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(begin), end - begin, pages.data()) != 0)
        return -1.0;
    std::size_t resident = 0;
    for (const auto p : pages)
        resident += p & 1u;
    return static_cast<double>(resident) / static_cast<double>(pages.size());
#else
    (void)channel;
    return -1.0;
#endif
}

// The page faults the calling thread has taken so far (-1 where unknown).
long threadPageFaults()
{
#if defined(__linux__)
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0)
        return -1;
    return usage.ru_minflt + usage.ru_majflt;
#else
    return -1;
#endif
}

// Creating a loop writes none of its 61 MB of silence: the pages come from
// the system already zero, so the thread that makes the loop is not held
// while they are cleared (nor while the system makes them real: it takes
// almost none of their faults). Beside it the pages are made real all the
// same, so that the audio thread's record head does not take a fault for
// each fresh page it reaches.
TEST_F(LoopLifecycle, ANewLoopsSilenceIsNotWrittenWhenItIsMadeYetIsThereBeforeItIsRecorded)
{
    if (residentShare(*processor->getLoopBuffer(*processor->findLoopIdByNumber(1), 0)) < 0.0 || threadPageFaults() < 0)
        GTEST_SKIP() << "no page residency or fault counts on this system";
    struct Case {
        const char* how;
        std::function<std::optional<yemt::VoiceHandle>()> make;
    };
    const Case cases[] = {
        {"new loop", [this] { return processor->createNewLoop(); }},
        {"loop of 80 s", [this] { return processor->createLoop(80 * 48000, nullptr, 60.0, 10.0, std::nullopt); }},
    };
    const auto pagesPerChannel = 80u * 48000u * sizeof(double) / static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (const auto& c : cases) {
        const auto faultsBefore = threadPageFaults();
        const auto loop = c.make();
        const auto faults = threadPageFaults() - faultsBefore;
        ASSERT_TRUE(loop) << c.how;
        EXPECT_LT(faults, static_cast<long>(pagesPerChannel / 50)) << c.how << ": the maker faulted the pages in";
        for (int channel = 0; channel < 2; ++channel) {
            const auto& samples = *processor->getLoopBuffer(*loop, channel);
            EXPECT_EQ(samples.size(), 80u * 48000u) << c.how;
            // (A kernel without the request to fault pages in leaves them to
            // the first write; the share then stays low and only that is lost.)
            const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
            while (residentShare(samples) < 0.999 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_GE(residentShare(samples), 0.999) << c.how << " channel " << channel << ": pages not made real";
            EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](double v) { return v == 0.0; }))
                << c.how << " channel " << channel;
        }
    }
}

TEST_F(LoopLifecycle, CreateLoopRefusalsAndWindowLimits)
{
    struct Case {
        std::uint32_t frames;
        std::optional<double> length, offset;
        std::optional<int> number;
        const char* status; // empty: created
        double windowStart, windowEnd;
    };
    const Case cases[] = {
        {0, {}, {}, {}, "required-frames-zero", 0, 0},
        {48000, {}, {}, 0, "invalid-loop-number", 0, 0},
        {48000, {}, {}, 17, "invalid-loop-number", 0, 0},
        {48000, {}, {}, 1, "loop-number-in-use", 0, 0},
        {48000, 1e-9, {}, {}, "", 0, 1.0 / 48000}, // a one-frame window
        {48000, 5.0, 3.0, {}, "", 0, 1.0},         // longer than the buffer: all of it
        {96000, 1.0, 5.0, {}, "", 1.0, 2.0},       // offset pulled back to fit
        {96000, 1.0, -3.0, {}, "", 0, 1.0},        // negative offset gives 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        juce::String status;
        const auto id = processor->createLoop(c.frames, &status, c.length, c.offset, c.number);
        EXPECT_EQ(status, c.status);
        if (*c.status != '\0') {
            EXPECT_FALSE(id);
            continue;
        }
        ASSERT_TRUE(id);
        renderSilence(*processor, 256);
        const auto window = processor->getEngine().loopWindowSeconds(*id);
        EXPECT_NEAR(window.start, c.windowStart, 1e-9);
        EXPECT_NEAR(window.end, c.windowEnd, 1e-9);
        processor->deleteLoop(*id);
    }
    // The first loop answers MIDI channel 1; later ones start at 0.
    EXPECT_EQ(static_cast<int>(processor->findLoopRecord(*processor->findLoopIdByNumber(1))->midiChannelMode), 1);
    const auto later = processor->createNewLoop();
    EXPECT_EQ(static_cast<int>(processor->findLoopRecord(*later)->midiChannelMode), 0);
}

TEST_F(LoopLifecycle, DuplicateCopiesAudioSettingsAndPositionAndPlays)
{
    const auto source = *processor->findLoopIdByNumber(1);
    setUnityGains(*processor);
    YEMTProcessor::LoopControlValues values;
    values.loopStartSeconds = 2.0;
    values.loopLengthSeconds = 0.5;
    values.pan = -0.25;
    values.volumeDb = -3.0;
    values.sendBus1 = 0.4;
    values.playbackRate = 0.5;
    values.midiChannelMode = static_cast<yemt::MidiChannelMode>(7);
    ASSERT_TRUE(applyValues(*processor, source, values, 3));
    renderSilence(*processor, 256);
    processor->getEngine().seekToSeconds(source, 2.0);
    ASSERT_TRUE(processor->toggleRecord(source));
    renderBlocks(*processor, 0, 9600, 256, takeSample);
    ASSERT_TRUE(processor->toggleRecord(source));
    renderSilence(*processor, 2048);

    const auto copy = processor->duplicateLoop(source);
    ASSERT_TRUE(copy);
    EXPECT_EQ(processor->getLoopNumber(*copy), 2);
    EXPECT_EQ(*processor->getLoopBuffer(*copy, 0), *processor->getLoopBuffer(source, 0));
    EXPECT_EQ(*processor->getLoopBuffer(*copy, 1), *processor->getLoopBuffer(source, 1));
    renderSilence(*processor, 256);
    const auto a = *processor->getLoopParameters(source);
    const auto b = *processor->getLoopParameters(*copy);
    EXPECT_NEAR(b.loopStartSeconds, a.loopStartSeconds, 1e-9);
    EXPECT_NEAR(b.loopLengthSeconds, a.loopLengthSeconds, 1e-9);
    EXPECT_DOUBLE_EQ(b.pan, -0.25);
    EXPECT_DOUBLE_EQ(b.volumeDb, -3.0);
    EXPECT_DOUBLE_EQ(b.sendBus1, 0.4);
    EXPECT_NEAR(b.playbackRate, 0.5, 1e-6);
    EXPECT_EQ(static_cast<int>(b.midiChannelMode), 7);
    EXPECT_EQ(static_cast<int>(processor->findLoopRecord(*copy)->midiChannelMode), 7);
    const auto sourceState = processor->getEngine().loopState(source);
    const auto copyState = processor->getEngine().loopState(*copy);
    EXPECT_TRUE(copyState.playing != 0);
    EXPECT_NEAR(copyState.positionSeconds, sourceState.positionSeconds, 0.01);
    // The copy is heard at its level from its first block, not gliding down from 0 dB.
    EXPECT_NEAR(copyState.volumeDb, sourceState.volumeDb, 1e-6);
    EXPECT_NEAR(copyState.pan, -0.25, 1e-9);
    EXPECT_TRUE(processor->getPublishedLoopControlState(*copy));
}

TEST_F(LoopLifecycle, ValuesReachTheVoiceAsTheApplicationSays)
{
    const auto loop = *processor->findLoopIdByNumber(1);
    struct Case {
        double volumeDb;
        double expectedTargetDb; // the engine reports silence as -160
    };
    for (const auto& c : {Case{-160.0, -160.0}, Case{-159.0, -159.0}, Case{20.0, 12.0}}) {
        YEMTProcessor::LoopControlValues values;
        values.volumeDb = c.volumeDb;
        ASSERT_TRUE(applyValues(*processor, loop, values, 0));
        EXPECT_NEAR(processor->getEngine().loopState(loop).targetVolumeDb, c.expectedTargetDb, 1e-6) << c.volumeDb;
        EXPECT_DOUBLE_EQ(processor->getLoopParameters(loop)->volumeDb, c.volumeDb);
    }

    // A length of 0 is applied as 5 ms; the stored length follows.
    YEMTProcessor::LoopControlValues values;
    values.loopStartSeconds = 1.0;
    values.loopLengthSeconds = 0.0;
    juce::String status;
    ASSERT_TRUE(processor->applyLoopControlsToEngine(loop, values, yemt::WindowChange::startAndLength, true, &status));
    EXPECT_EQ(status, "update=0 loopWindow=0 rate=0 fade=0 postRoll=0 send1=0 tapeBias=0 tapePregain=0 "
                      "tapeBassFrequency=0 tapeBassBoost=0 tapeBassQ=0 postLpfHz=0 postLpfQ=0 postHpfHz=0 postHpfQ=0");
    renderSilence(*processor, 256);
    auto window = processor->getEngine().loopWindowSeconds(loop);
    EXPECT_NEAR(window.end - window.start, 0.005, 1e-9);

    // Mode 1 moves the start and keeps the engine's length and the stored one.
    values.loopStartSeconds = 3.0;
    values.loopLengthSeconds = 9.0;
    ASSERT_TRUE(processor->applyLoopControlsToEngine(loop, values, yemt::WindowChange::start, false, nullptr));
    renderSilence(*processor, 256);
    window = processor->getEngine().loopWindowSeconds(loop);
    EXPECT_NEAR(window.start, 3.0, 1e-9);
    EXPECT_NEAR(window.end - window.start, 0.005, 1e-9);

    // A refused value fails the whole application and keeps the stored values.
    values.playbackRate = std::numeric_limits<double>::quiet_NaN();
    values.pan = 0.5;
    EXPECT_FALSE(processor->applyLoopControlsToEngine(loop, values, yemt::WindowChange::none, true, &status));
    EXPECT_TRUE(status.contains(" rate=1 ")) << status;
    EXPECT_DOUBLE_EQ(processor->getLoopParameters(loop)->pan, 0.0);
}

TEST_F(LoopLifecycle, PlaybackRateResolvesFromStoredValuesWithFallbacksAndLimits)
{
    const auto loop = *processor->findLoopIdByNumber(1);
    // Without a published control state the stored parameters answer.
    processor->removeLoopControlState(loop);
    processor->drainAndPublishControlState();
    ASSERT_FALSE(processor->getPublishedLoopControlState(loop));
    struct Case {
        double stored, fallback, expected;
    };
    for (const auto& c : {Case{0.0, 2.0, 2.0}, Case{0.0, 0.0, 1.0}, Case{-7.0, 1.0, -4.0}, Case{0.5, 3.0, 0.5},
                          Case{std::numeric_limits<double>::quiet_NaN(), 9.0, 4.0}}) {
        yemt::LoopParametersPatch patch;
        patch.set(yemt::ControlParamId::playbackRate, c.stored);
        patch.setMode(yemt::ControlParamId::midiChannelMode, 40); // clamped, and copied to the loop record
        processor->patchLoopParameters(loop, patch);
        EXPECT_DOUBLE_EQ(yemt::resolveLoopPlaybackRate(*processor, loop, c.fallback), c.expected) << c.stored;
        EXPECT_EQ(static_cast<int>(processor->findLoopRecord(loop)->midiChannelMode), 17);
    }
}

TEST_F(LoopLifecycle, PresetReplacesEveryLoopAndReportsRefusedOnes)
{
    std::vector<YEMTProcessor::PresetLoop> preset(3);
    preset[0].allocationSeconds = 2.0;
    preset[0].values.loopLengthSeconds = 1.0;
    preset[1].allocationSeconds = 2.0;
    preset[1].values.postHighpassQ = std::numeric_limits<double>::quiet_NaN();
    preset[1].values.fadeTimeSeconds = std::numeric_limits<double>::infinity();
    preset[1].values.tapeBias = std::numeric_limits<double>::quiet_NaN();
    preset[2].allocationSeconds = 3.0;
    preset[2].values.loopLengthSeconds = 2.0;
    juce::String report;
    EXPECT_FALSE(processor->replaceLoopsFromPreset(preset, &report));
    EXPECT_TRUE(report.startsWith("loop[1]: apply failed (")) << report;
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2}));
    EXPECT_EQ(processor->getLoopBuffer(*processor->findLoopIdByNumber(2), 0)->size(), 144000u);

    EXPECT_TRUE(processor->replaceLoopsFromPreset({}, &report));
    EXPECT_EQ(report, "ok");
    EXPECT_EQ(processor->getLoopCount(), 0);
}

TEST_F(LoopLifecycle, DuplicateOfAStoppedLoopKeepsItsSetRateInEveryTapeStopMode)
{
    const auto source = *processor->findLoopIdByNumber(1);
    for (const int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        YEMTProcessor::LoopControlValues values;
        values.loopStartSeconds = 2.0;
        values.loopLengthSeconds = 1.0;
        values.playbackRate = -0.75;
        values.tapeStopMode = mode;
        ASSERT_TRUE(applyValues(*processor, source, values, 3));
        processor->getEngine().applyTransport(source, yemt::TransportAction::Play);
        renderSilence(*processor, 4800);
        processor->getEngine().applyTransport(source, yemt::TransportAction::Stop);
        renderSilence(*processor, 48000);
        const auto copy = processor->duplicateLoop(source);
        ASSERT_TRUE(copy);
        EXPECT_NEAR(processor->getLoopParameters(*copy)->playbackRate, -0.75, 1e-9);
        ASSERT_TRUE(processor->deleteLoop(*copy));
    }
}

} // namespace loop_lifecycle_test

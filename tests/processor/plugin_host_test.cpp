// The looper as a host's plug-in, with no editor ever opened: host parameter
// changes reach the loop they act on and are heard, the values a host set
// come back after a save and a reload into a new instance, and every thread
// the instances started ends with the last of them.
#include "processor/PluginProcessShare.h"
#include "processor/control/HostParameterTable.h"
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/processor/support/StateFixtures.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace plugin_host_test {

using yemt::test::BlockRunner;
using yemt::test::ProcessorHarness;
using yemt::test::runUntilQueuedPublished;

using Wrapper = juce::AudioProcessor::WrapperType;

const struct {
    const char* name;
    Wrapper type;
} kPluginWrappers[] = {{"vst3", juce::AudioProcessor::wrapperType_VST3},
                       {"lv2", juce::AudioProcessor::wrapperType_LV2}};

std::unique_ptr<YEMTProcessor> makeInHost(Wrapper type)
{
    auto processor = ProcessorHarness::make(type);
    processor->setRateAndBufferSizeDetails(48000.0, 256);
    processor->prepareToPlay(48000.0, 256);
    return processor;
}

// What a host does when its automation or its own control moves a parameter.
void hostSets(YEMTProcessor& processor, int index, float value)
{
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(processor.getParameters()[index]);
    ASSERT_NE(parameter, nullptr);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

float hostReads(YEMTProcessor& processor, int index)
{
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(processor.getParameters()[index]);
    return parameter->convertFrom0to1(parameter->getValue());
}

// Blocks until the audio thread has taken and published what the host set.
void runBlocks(YEMTProcessor& processor, BlockRunner& runner, int blocks = 4)
{
    for (int i = 0; i < blocks; ++i)
        runner.run(processor);
    processor.drainAndPublishControlState();
}

double rms(const std::vector<float>& samples, std::size_t from)
{
    double sum = 0.0;
    for (std::size_t i = from; i < samples.size(); ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(samples.size() - from));
}

// Loop 1 as the bring-up made it, given a tone and set playing.
void playToneInLoopOne(YEMTProcessor& processor)
{
    const auto loop = processor.getVoiceHandles().front();
    const auto frames = static_cast<std::uint32_t>(processor.getLoopBuffer(loop, 0)->size());
    std::vector<double> tone(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        tone[i] = 0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0);
    yemt::LoopSnapshotImport import;
    import.left = tone.data();
    import.right = tone.data();
    import.frames = frames;
    import.contentStartFrame = 0;
    import.contentEndFrame = frames;
    import.loopStartFrame = 0;
    import.loopEndFrame = 48000;
    import.sampleRateHz = 48000;
    import.sourceSampleRateHz = 48000;
    processor.suspendProcessing(true);
    ASSERT_EQ(processor.getEngine().importLoopSnapshot(loop, import), yemt::EngineStatus::ok);
    processor.getEngine().applyTransport(loop, yemt::TransportAction::Play);
    processor.suspendProcessing(false);
}

TEST(HostWithoutEditor, TheLoopMadeAtBringUpIsActiveAndAParameterChangeIsHeard)
{
    for (const auto& wrapper : kPluginWrappers) {
        SCOPED_TRACE(wrapper.name);
        ProcessorHarness harness;
        auto processor = makeInHost(wrapper.type);
        const auto active = processor->getPublishedActiveLoop();
        ASSERT_TRUE(active.valid);
        EXPECT_EQ(processor->getLoopNumber(active.id), 1);

        playToneInLoopOne(*processor);
        yemt::test::setUnityGains(*processor);
        BlockRunner runner(256);
        runBlocks(*processor, runner);
        const auto before = yemt::test::renderBlocks(*processor, 0, 9600, 256, {});
        const double loud = std::hypot(rms(before.left, 0), rms(before.right, 0));
        ASSERT_GT(loud, 0.1);

        // Through both ways a host moves a parameter: its own call, and the
        // parameter's plain setValue from automation.
        hostSets(*processor, 1, -20.0f); // "loop_volume_db"
        auto* pan = processor->getParameters()[0];
        pan->setValue(0.25f); // "loop_pan" -0.5
        runBlocks(*processor, runner);
        const auto state = processor->getEngine().loopState(active.id);
        EXPECT_NEAR(state.targetVolumeDb, -20.0, 1e-4);
        EXPECT_NEAR(state.targetPan, -0.5, 1e-4);
        const auto after = yemt::test::renderBlocks(*processor, 0, 9600, 256, {});
        // 20 dB down (once the level's ramp is over), and panned left.
        EXPECT_NEAR(std::hypot(rms(after.left, 4800), rms(after.right, 4800)) / loud, 0.1, 0.02);
        EXPECT_LT(rms(after.right, 4800), 0.7 * rms(after.left, 4800));
    }
}

// A value for every host parameter, none at its default, each on the
// parameter's own step.
float valueToSet(int index)
{
    const auto& spec = yemt::hostParameterTable()[static_cast<std::size_t>(index)];
    const float span = spec.maximum - spec.minimum;
    float value = spec.minimum + span * (0.2f + 0.6f * static_cast<float>((index * 37) % 47) / 47.0f);
    if (spec.interval > 0.0f)
        value = spec.minimum + std::round((value - spec.minimum) / spec.interval) * spec.interval;
    switch (index) {
    case 2: return 5.0f;    // start: inside loop 1's 80 s
    case 3: return 20.0f;   // length
    case 24: return 1.0f;   // DAW sync on
    case 45: return 950.0f; // keep filter: a cutoff it keeps as it is
    default: return value;
    }
}

TEST(HostWithoutEditor, ValuesTheHostSetComeBackAfterAReload)
{
    // A host may save the moment after it sets its values (Ardour's session
    // does): no block has taken them in, and the save must hold them all the
    // same.
    const struct {
        const char* name;
        int blocksBeforeSave;
    } kCases[] = {{"taken in by blocks before the save", 4}, {"saved before any block took them in", 0}};
    for (const auto& when : kCases)
        for (const auto& wrapper : kPluginWrappers) {
            SCOPED_TRACE(std::string(wrapper.name) + ", " + when.name);
            ProcessorHarness harness;
            auto first = makeInHost(wrapper.type);
            // Fifteen more loops, so that every input slot of loop 1 has one.
            for (int n = 2; n <= 16; ++n)
                ASSERT_TRUE(first->createLoop(48000, nullptr, 0.5, std::nullopt, n));
            first->drainAndPublishControlState();
            BlockRunner runner(256);
            runBlocks(*first, runner);

            float set[yemt::kHostParameterCount];
            for (int i = 0; i < yemt::kHostParameterCount; ++i) {
                hostSets(*first, i, valueToSet(i));
                set[i] = hostReads(*first, i);
            }
            if (when.blocksBeforeSave > 0) {
                runBlocks(*first, runner, when.blocksBeforeSave);
                ASSERT_TRUE(runUntilQueuedPublished(*first, runner));
            }
            const juce::MemoryBlock chunk = yemt::test::save(*first);
            ASSERT_GT(chunk.getSize(), 0u);

            auto second = makeInHost(wrapper.type);
            second->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
            for (int i = 0; i < yemt::kHostParameterCount; ++i) {
                const auto& spec = yemt::hostParameterTable()[static_cast<std::size_t>(i)];
                EXPECT_NEAR(hostReads(*second, i), set[i], spec.interval * 0.5f + 1e-4f) << spec.id;
            }

            // The engine plays them, and the first block does not take them back.
            BlockRunner secondRunner(256);
            runBlocks(*second, secondRunner);
            const auto active = second->getPublishedActiveLoop();
            ASSERT_TRUE(active.valid);
            EXPECT_EQ(second->getLoopNumber(active.id), 1);
            const auto state = second->getEngine().loopState(active.id);
            EXPECT_NEAR(state.targetVolumeDb, set[1], 1e-4);
            EXPECT_NEAR(state.targetPan, set[0], 1e-4);
            EXPECT_NEAR(state.setRate, set[7], 1e-4);
            const auto window = second->getEngine().loopWindowSeconds(active.id);
            EXPECT_NEAR(window.start, 5.0, 1e-3);
            EXPECT_NEAR(window.end - window.start, 20.0, 1e-3);
            for (int i = 0; i < yemt::kHostParameterCount; ++i)
                EXPECT_NEAR(hostReads(*second, i), set[i],
                            yemt::hostParameterTable()[static_cast<std::size_t>(i)].interval * 0.5f + 1e-4f)
                    << i;
        }
}

TEST(HostWithoutEditor, AStateSavedWithNoActiveLoopMakesTheFirstLoopActive)
{
    ProcessorHarness harness;
    auto first = makeInHost(juce::AudioProcessor::wrapperType_VST3);
    first->setActiveLoop({first->getVoiceHandles().front(), false});
    first->drainAndPublishControlState();
    const auto chunk = yemt::test::save(*first);
    ASSERT_NE(yemt::test::decoded(chunk).mainJson.find("\"activeLoopIndex\": -1"), std::string::npos);

    auto second = makeInHost(juce::AudioProcessor::wrapperType_VST3);
    second->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    const auto active = second->getPublishedActiveLoop();
    ASSERT_TRUE(active.valid);
    EXPECT_EQ(second->getLoopNumber(active.id), 1);
}

// ---- process-wide threads ----

int processThreadCount()
{
    return juce::File("/proc/self/task").getNumberOfChildFiles(juce::File::findDirectories);
}

// True once the process is back to `count` threads (or fewer); false after
// the limit.
bool waitForThreadCount(int count)
{
    const auto limit = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
    while (processThreadCount() > count) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(PluginInstances, EveryThreadEndsWithTheLastInstance)
{
    const struct {
        const char* name;
        Wrapper type;
        int instances;
        bool lastMadeGoesFirst;
    } cases[] = {
        {"one vst3", juce::AudioProcessor::wrapperType_VST3, 1, false},
        {"two vst3, the grid's owner first out", juce::AudioProcessor::wrapperType_VST3, 2, false},
        {"two lv2, the grid's owner last out", juce::AudioProcessor::wrapperType_LV2, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = processThreadCount();
        int during = 0;
        {
            // A host's wrapper holds JUCE up while it has instances.
            ProcessorHarness harness;
            std::vector<std::unique_ptr<YEMTProcessor>> instances;
            for (int i = 0; i < c.instances; ++i)
                instances.push_back(makeInHost(c.type));
            EXPECT_EQ(yemt::PluginProcessShare::instanceCount(), c.instances);
            for (auto& processor : instances) {
                BlockRunner runner(256);
                runBlocks(*processor, runner);
                // A reload hands loop 1's buffers to the reaper's thread.
                const auto chunk = yemt::test::save(*processor);
                processor->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
            }
            during = processThreadCount();
            if (c.lastMadeGoesFirst)
                std::reverse(instances.begin(), instances.end());
            instances.clear();
            EXPECT_EQ(yemt::PluginProcessShare::instanceCount(), 0);
        }
        RecordProperty(std::string(c.name) + " threads",
                       std::to_string(before) + " before, " + std::to_string(during) + " with the instances");
        EXPECT_GT(during, before);
        EXPECT_TRUE(waitForThreadCount(before))
            << "threads before " << before << ", with the instances " << during << ", after " << processThreadCount();
    }
}

// ---- the host's error stream ----

TEST(PluginInstances, OnlyFailuresReachAHostsErrorStream)
{
    const struct {
        const char* line;
        bool reaches;
    } cases[] = {
        {"[save] get_state begin loops=1", false},
        {"[save] get_state ok bytes=41000000", false},
        {"[lifecycle] processor ctor complete", false},
        {"[monome] serialosc discovery timed out", false},
        {"[monome] runtime already owned by another processor instance; skipping start", false},
        {"[YEMT] First-run embedded flute import skipped by startup policy. wrapper=vst3", false},
        {"[save] get_state failed", true},
        {"[YEMT] V2 state restore failed.", true},
        {"[save] set_state refusal reason: not a YEMT state", true},
        {"[vova] runtime failed to start: no available port in search window", true},
        {"[settings] the settings file could not be read", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(yemt::lineReachesHostLog(c.line, false), c.reaches) << c.line;
        EXPECT_TRUE(yemt::lineReachesHostLog(c.line, true)) << c.line;
    }
}

TEST(PluginInstances, APluginInstanceKeepsRoutineLinesOffTheErrorStream)
{
    ProcessorHarness harness;
    ASSERT_EQ(juce::Logger::getCurrentLogger(), nullptr);
    {
        auto standalone = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
        EXPECT_EQ(juce::Logger::getCurrentLogger(), nullptr); // every line, as before
    }
    {
        auto plugin = makeInHost(juce::AudioProcessor::wrapperType_VST3);
        auto second = makeInHost(juce::AudioProcessor::wrapperType_LV2);
        EXPECT_NE(juce::Logger::getCurrentLogger(), nullptr);
        plugin.reset();
        EXPECT_NE(juce::Logger::getCurrentLogger(), nullptr);
    }
    EXPECT_EQ(juce::Logger::getCurrentLogger(), nullptr);
}

} // namespace plugin_host_test

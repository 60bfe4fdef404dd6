// The audio thread stays real-time safe while the rest of the program talks to
// the processor: no heap allocation, no free and no mutex wait inside
// processBlock while control changes, snapshot publications and parameter
// changes flow from another thread. The same scenario with more threads is the
// stress test of the ThreadSanitizer build, and changes queued from several
// threads reach the audio thread in order.
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace audio_thread_concurrency_test {

using yemt::test::BlockRunner;
using yemt::test::ProcessorHarness;

struct Traffic {
    // Message-thread style traffic against one processor until stopped;
    // `steps` counts the changes made so far.
    static void run(YEMTProcessor& processor, const std::vector<yemt::VoiceHandle>& loops, std::atomic<bool>& running,
                    int seed, std::atomic<long>& steps)
    {
        juce::Random random(seed);
        int step = 0;
        while (running.load()) {
            const auto loop = loops[static_cast<std::size_t>(random.nextInt(static_cast<int>(loops.size())))];
            YEMTProcessor::LoopControlState state;
            state.pan = random.nextDouble() * 2.0 - 1.0;
            state.lfos[1].enabled = true;
            switch (step++ % 8) {
            case 0: processor.setLoopControlState(loop, state); break;
            case 1: processor.setActiveLoop({loop, true}); break;
            case 2: {
                YEMTProcessor::ControlBlock globals;
                globals.wetDb = -random.nextDouble() * 20.0;
                globals.recordChainEnabled = random.nextBool();
                processor.setGlobalControlState(globals);
                break;
            }
            case 3:
                processor.setParameterValue(static_cast<std::uint8_t>(random.nextInt(47)), random.nextDouble() * 10.0);
                break;
            case 4: {
                const auto snapshot = processor.loadPublishedControlState();
                if (snapshot != nullptr && random.nextInt(20) == 0)
                    processor.queueControlSnapshot(*snapshot);
                break;
            }
            case 5:
                processor.removeLoopControlState(loop);
                processor.setLoopControlState(loop, state);
                break;
            case 6:
                (void)processor.getPublishedLoopControlState(loop);
                (void)processor.isRecordChainEnabled();
                (void)processor.getRecordThresholdDb();
                (void)processor.getVoiceHandles();
                break;
            default: (void)processor.getPublishedGlobalControls(); break;
            }
            steps.store(step);
            if (step % 16 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

class AudioThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        processor = ProcessorHarness::makePrepared(256);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(processor->createLoop(48000 * 2, nullptr, 1.0, std::nullopt, std::nullopt).has_value());
        processor->drainAndPublishControlState();
        loops = processor->getVoiceHandles();
        ASSERT_EQ(loops.size(), 4u);
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor;
    std::vector<yemt::VoiceHandle> loops;
};

TEST_F(AudioThread, ProcessBlockNeverAllocatesOrWaitsWhileControlTrafficFlows)
{
    if (!yemt::test::RealtimeGuard::available())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";

    std::atomic<bool> running{true};
    std::atomic<long> steps{0};
    std::thread traffic([&] { Traffic::run(*processor, loops, running, 7, steps); });

    const auto publicationsBefore = processor->getControlPublicationCount();
    yemt::test::RealtimeCounts counts;
    int blocks = 0;
    std::thread audio([&] {
        // Every buffer is made before the guard is armed: only processBlock runs guarded.
        BlockRunner small(64);
        BlockRunner large(3000); // longer than the engine's block: rendered in pieces
        juce::MidiBuffer midi;
        midi.ensureSize(256);
        // Until a fixed amount of traffic has met a fixed number of blocks and
        // the audio thread has published several times (at most every 1/30 s),
        // however long a loaded machine takes for that. The block cap only ends
        // a run in which the audio thread never publishes.
        const auto enough = [&] {
            return blocks >= 200 && steps.load() >= 1600
                   && processor->getControlPublicationCount() > publicationsBefore + 5;
        };
        yemt::test::RealtimeGuard guard;
        while (!enough() && blocks < 200000) {
            auto& runner = (blocks % 5 == 4) ? large : small;
            processor->processBlock(runner.buffer, midi);
            ++blocks;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        counts = guard.counts();
    });
    audio.join();
    running = false;
    traffic.join();

    EXPECT_TRUE(counts.clean()) << "allocations " << counts.allocations << ", frees " << counts.deallocations
                                << ", lock waits " << counts.lockWaits;
    EXPECT_GE(blocks, 200);
    // Publications really happened on the audio thread during the run.
    EXPECT_GT(processor->getControlPublicationCount(), publicationsBefore + 5);
}

TEST_F(AudioThread, StressOfProducersReadersAndTheAudioThread)
{
    std::atomic<bool> running{true};
    std::atomic<long> steps[3] = {};
    std::vector<std::thread> threads;
    for (int seed = 1; seed <= 3; ++seed)
        threads.emplace_back([&, seed] { Traffic::run(*processor, loops, running, seed, steps[seed - 1]); });
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        BlockRunner runner(128);
        while (running.load()) {
            runner.run(*processor);
            ++blocks;
        }
    });
    // A fixed amount of traffic from every producer and 200 audio blocks
    // among it, however slowly the machine runs them (the thread sanitizer,
    // other tests on two cores).
    const auto longEnough = [&] {
        for (const auto& s : steps)
            if (s.load() < 1600)
                return false;
        return blocks.load() >= 200;
    };
    while (!longEnough())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    running = false;
    audio.join();
    for (auto& t : threads)
        t.join();

    EXPECT_GE(blocks.load(), 200);
    // Whatever the interleaving, the state ends up consistent: every loop that
    // has a published state is a loop the processor knows.
    processor->drainAndPublishControlState();
    const auto snapshot = processor->loadPublishedControlState();
    snapshot->loopStates.forEach([&](yemt::VoiceHandle id, const YEMTProcessor::LoopControlState&) {
        EXPECT_NE(processor->findLoopRecord(id), nullptr);
    });
}

TEST_F(AudioThread, LongDeviceBlocksAreRenderedNotPassedThrough)
{
    // A device block longer than the engine's 1,024 frames is cut into pieces;
    // the engine's dry gain (-6 dB on top of the -6 dB input gain) must apply
    // to every frame, also past frame 1,024.
    juce::AudioBuffer<float> buffer(2, 3000);
    juce::MidiBuffer midi;
    for (int run = 0; run < 3; ++run) { // let the gain ramps settle
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(ch, i, 0.5f);
        processor->processBlock(buffer, midi);
    }
    for (const int frame : {0, 1023, 1024, 2047, 2048, 2999})
        EXPECT_NEAR(buffer.getSample(0, frame), 0.5f * 0.25f, 0.01f) << frame;
}

TEST_F(AudioThread, ChangesFromSeveralThreadsArriveInOrder)
{
    // Each producer owns one loop and queues a rising pan; the audio thread
    // drains while they run. A published pan never goes backwards, and the
    // last one queued is the one that stays.
    const auto& handles = loops;
    constexpr int kSteps = 400;
    std::atomic<bool> producing{true};
    std::atomic<int> regressions{0};

    std::thread audio([&] {
        BlockRunner block(64);
        double lastSeen[4] = {0, 0, 0, 0};
        while (producing.load()) {
            block.run(*processor);
            if (const auto snapshot = processor->loadPublishedControlState()) {
                for (int i = 0; i < 4; ++i)
                    if (const auto* s = snapshot->loopStates.find(handles[static_cast<std::size_t>(i)])) {
                        if (s->pan < lastSeen[i])
                            ++regressions;
                        lastSeen[i] = s->pan;
                    }
            }
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&, p] {
            for (int k = 1; k <= kSteps; ++k) {
                processor->setLoopControlState(handles[static_cast<std::size_t>(p)], [&] {
                    YEMTProcessor::LoopControlState s;
                    s.pan = double(k) / kSteps;
                    return s;
                }());
                if (k % 50 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    for (auto& t : producers)
        t.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    producing = false;
    audio.join();
    BlockRunner runner(256);
    yemt::test::runUntilPublished(*processor, runner);

    EXPECT_EQ(regressions.load(), 0);
    for (const auto& h : handles)
        EXPECT_EQ(processor->getPublishedLoopControlState(h)->pan, 1.0);
}

} // namespace audio_thread_concurrency_test

// The control phase at full load stays real-time safe: LFOs on every
// continuous value of every loop and on the globals, host parameter changes,
// grid sweeps, 64 MIDI events per block and the overview's publication,
// while another thread queues edits, moves host parameters, queues grid
// events and rebuilds and reads the overview of a loop being recorded into.
// The audio thread neither allocates nor waits; the overview it races is
// always a whole, finite picture.
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/processor/support/RunningLfo.h"
#include "tests/support/HangLimit.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace modulation_midi_concurrency_test {

using namespace yemt::test;
namespace Id = yemt::ControlParamId;

// Every LFO-capable loop value, swinging inside its sensible range.
void modulateEverything(YEMTProcessor::LoopControlState& state, int seed)
{
    // The loop gives each LFO-capable slot a small generic swing. The assignments after it
    // overwrite the slots whose range lies elsewhere, so they must stay after the loop.
    for (int id = 0; id < Id::loopIdCount; ++id) {
        if (!Id::acceptsLfo(id))
            continue;
        // Start swings over 0.1 to 0.4 s and length over 0.5 to 0.8 s, so the window ends by 1.2
        // s, inside the 2 s loops the test creates.
        const double base = id == Id::loopLengthSeconds ? 0.5 : id == Id::loopStartSeconds ? 0.1 : 0.0;
        // The period grows by 0.1 s per id and per loop, so neighbouring LFOs drift apart: id 5
        // with seed 2 runs at 1.7 s.
        state.lfos[static_cast<std::size_t>(id)] = runningLfo(base, base + 0.3, 1.0 + 0.1 * (id + seed));
    }
    state.lfos[Id::volumeDb] = runningLfo(-12.0, 0.0, 3.0);
    state.lfos[Id::playbackRate] = runningLfo(0.5, 1.5, 2.0);
    state.lfos[Id::tapeBassFrequency] = runningLfo(40.0, 120.0, 2.0);
    state.lfos[Id::postLowpassFrequencyHz] = runningLfo(2000.0, 18000.0, 2.0);
    state.lfos[Id::postHighpassFrequencyHz] = runningLfo(10.0, 200.0, 2.0);
    state.lfos[Id::postLowpassQ] = runningLfo(0.5, 0.9, 2.0);
    state.lfos[Id::postHighpassQ] = runningLfo(0.5, 0.9, 2.0);
    state.lfos[Id::tapeBassQ] = runningLfo(0.5, 0.9, 2.0);
}

TEST(ModulationAndMidiAudioThread, FullControlPhaseNeverAllocatesOrWaits)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(256);
    // A failed creation leaves the test through the assertion, so this cannot spin on a count that
    // no longer grows.
    while (processor->getLoopCount() < 8)
        ASSERT_TRUE(processor->createLoop(48000 * 2, nullptr, 1.0, std::nullopt, std::nullopt).has_value());
    // The published states are dereferenced unchecked below, so the new loops must be published
    // first.
    processor->drainAndPublishControlState();
    const auto loops = processor->getVoiceHandles();
    for (std::size_t i = 0; i < loops.size(); ++i) {
        auto state = *processor->getPublishedLoopControlState(loops[i]);
        modulateEverything(state, static_cast<int>(i));
        // The events use channels 1 to 3; listening to any channel makes every loop take all of
        // them.
        state.midiChannelMode = yemt::MidiChannelMode::anyChannel;
        processor->setLoopControlState(loops[i], state);
    }
    YEMTProcessor::ControlBlock globals;
    for (const int id : {Id::inputDb, Id::dryDb, Id::wetDb, Id::reverbPredelayMs, Id::reverbInputAmountPercent,
                         Id::reverbDampingHz, Id::reverbModDepthMs, Id::reverbShimmerPercent})
        globals.lfos[static_cast<std::size_t>(id)] = runningLfo(1.0, 10.0, 3.0);
    // Replaces the generic 1 to 10 swing set for this slot in the loop above.
    globals.lfos[Id::wetDb] = runningLfo(-12.0, 0.0, 3.0);
    processor->setGlobalControlState(globals);
    // Host parameter changes go to the active loop, so without one the other thread's parameter
    // moves would miss the loops.
    processor->setActiveLoop({loops[0], true});
    processor->drainAndPublishControlState();
    const auto recorded = loops[1];
    processor->startRecording(recorded);
    processor->selectOverviewLoop(recorded);

    std::atomic<bool> running{true};
    std::atomic<int> badOverviews{0};
    std::atomic<int> overviewsRead{0};
    std::thread message([&] {
        juce::Random random(3);
        int step = 0;
        while (running.load()) {
            // Steps 3 and 4 both fall to the default case, so two of every five rebuild and read
            // the overview.
            switch (step++ % 5) {
            case 0:
                processor->setParameterValue(static_cast<std::uint8_t>(random.nextInt(47)), random.nextDouble());
                break;
            case 1: {
                yemt::GridModulationEvent event;
                event.voice = loops[static_cast<std::size_t>(random.nextInt(static_cast<int>(loops.size())))];
                event.panSweep = yemt::GridSweep{random.nextBool(), -1.0, 1.0};
                event.volumeDb = -random.nextDouble() * 10.0;
                processor->queueGridModulationEvent(event);
                break;
            }
            case 2: {
                // Edits a copy of the published state and hands it back marked dirty, while LFOs
                // and grid events change the same loop.
                auto state = processor->getPublishedLoopControlState(loops[2]);
                if (state) {
                    state->fadeTimeSeconds = random.nextDouble() * 0.05;
                    state->dirty = true;
                    processor->setLoopControlState(loops[2], *state);
                }
                break;
            }
            default:
                processor->updateOverview();
                // An empty result is allowed and not counted: the audio thread clears the
                // selection after block index 49 and restores it after 99.
                if (const auto overview = processor->getOverview(recorded)) {
                    ++overviewsRead;
                    for (const float point : overview->points)
                        if (!std::isfinite(point) || point < -1.0f || point > 1.0f)
                            ++badOverviews;
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });

    // Both are plain variables written by the audio thread; the main thread may read them only
    // after joining it.
    yemt::test::RealtimeCounts counts;
    int blocks = 0;
    std::thread audio([&] {
        BlockRunner runner(256);
        juce::MidiBuffer midi;
        midi.ensureSize(64 * 8);
        // Events sit 4 samples apart, the last at 252, inside the 256-sample block.
        for (int e = 0; e < 64; ++e) {
            const int channel = 1 + e % 3;
            // Channel and note repeat together after 36 events: note-on 0 (channel 1, note 48)
            // meets its note-off at event 36.
            const int note = 48 + (e * 5) % 36;
            juce::MidiMessage message;
            switch (e % 8) {
            case 0:
            case 1:
            case 2: message = juce::MidiMessage::noteOn(channel, note, 0.7f); break;
            case 3:
            case 4: message = juce::MidiMessage::noteOff(channel, note); break;
            // The pedal alternates by groups of eight events: channel 3 gets it down at event 5
            // and up at event 29.
            case 5: message = juce::MidiMessage::controllerEvent(channel, 64, e % 16 < 8 ? 127 : 0); break;
            case 6: message = juce::MidiMessage::controllerEvent(channel, (e / 8) % 2 ? 74 : 10, e * 2); break;
            // Event 7 sends all notes off and event 15 a mapped controller, alternating from
            // there.
            default: message = juce::MidiMessage::controllerEvent(channel, e % 16 == 7 ? 123 : 91, 64); break;
            }
            midi.addEvent(message, e * 4);
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                runner.buffer.setSample(ch, i, 0.3f * std::sin(0.05f * static_cast<float>(i)));
        const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
        // The guard starts after the thread's own setup, whose allocations would otherwise count
        // against the audio callback.
        yemt::test::RealtimeGuard guard;
        // Enough blocks for every LFO, sweep and controller path, and at least
        // one overview read by the other thread.
        while ((blocks < 200 || overviewsRead.load() == 0) && std::chrono::steady_clock::now() < deadline) {
            // The same filled buffer is passed to each block, so the final event count relies on
            // it keeping its 64 events.
            processor->processBlock(runner.buffer, midi);
            // What grid keys do on the audio thread: select the overview loop.
            if (blocks % 50 == 49)
                processor->selectOverviewLoop(blocks % 100 == 49 ? std::optional<yemt::VoiceHandle>{} : recorded);
            ++blocks;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        counts = guard.counts();
    });
    // Audio is joined first because it waits for an overview read by the other thread; stopping
    // that one earlier could leave it looping until the deadline.
    audio.join();
    running = false;
    message.join();

    // Where the guard cannot measure, its counts prove nothing and the check is skipped.
    if (yemt::test::RealtimeGuard::available())
        EXPECT_TRUE(counts.clean()) << "allocations " << counts.allocations << ", frees " << counts.deallocations
                                    << ", lock waits " << counts.lockWaits;
    EXPECT_GE(blocks, 200);
    EXPECT_EQ(badOverviews.load(), 0);
    // Without at least one read, the zero bad overviews above would hold trivially.
    EXPECT_GT(overviewsRead.load(), 0);
    // An exact count: 200 blocks must have handled 12,800 events, so none is dropped or handled
    // twice unnoticed.
    EXPECT_EQ(processor->getHandledMidiEventCount(), static_cast<std::uint64_t>(blocks) * 64u);
}

} // namespace modulation_midi_concurrency_test

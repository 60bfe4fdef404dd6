// MIDI from two devices on threads of their own while the audio callback
// renders: every event is taken once, each device's events in the order it
// sent them, the rendering thread never allocates or waits while it takes
// them, and no note is left hanging.
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/BuildScale.h"
#include "tests/support/HangLimit.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace device_midi_concurrency_test {

using namespace yemt::test;

// Device d sends on channel d + 1; its n-th message carries n in the
// controller number and value (7 bits each), so the taker can check the order.
juce::MidiMessage numbered(int device, int n)
{
    return juce::MidiMessage::controllerEvent(device + 1, (n >> 7) & 127, n & 127);
}

TEST(DeviceMidiThreads, TwoDevicesQueueWhileTheAudioThreadTakesEveryEventInOrder)
{
    yemt::DeviceMidiQueue queue;
    // Below the queue's room: the taker may fall behind without a refusal.
    const int perDevice = scaledToBuild(8000, 3000);
    std::atomic<int> running{2};
    std::vector<std::thread> devices;
    for (int d = 0; d < 2; ++d)
        devices.emplace_back([&, d] {
            for (int n = 0; n < perDevice; ++n)
                queue.handleIncomingMidiMessage(nullptr, numbered(d, n));
            running.fetch_sub(1);
        });

    std::array<int, 2> expected{0, 0};
    bool inOrder = true;
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while ((expected[0] < perDevice || expected[1] < perDevice) && std::chrono::steady_clock::now() < deadline) {
        queue.beginBlock(juce::Time::getMillisecondCounterHiRes() * 0.001, 64, 48000.0);
        yemt::DeviceMidiEvent event;
        int frame = 0, previousFrame = 0;
        while (queue.next(event, frame)) {
            const int d = event.bytes[0] & 0x01;
            inOrder = inOrder && frame >= previousFrame && frame < 64;
            inOrder = inOrder && ((event.bytes[1] << 7) | event.bytes[2]) == expected[static_cast<std::size_t>(d)];
            ++expected[static_cast<std::size_t>(d)];
            previousFrame = frame;
        }
        if (running.load() > 0)
            std::this_thread::yield();
    }
    for (auto& device : devices)
        device.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(expected[0], perDevice);
    EXPECT_EQ(expected[1], perDevice);
    EXPECT_EQ(queue.droppedEventCount(), 0u);
}

TEST(DeviceMidiThreads, KeyboardsOnTwoThreadsPlayThroughTheCallbackWithoutAllocatingOrHanging)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(128);
    BlockRunner runner{128};
    const auto second = *processor->createLoop(48000, nullptr, 1.0, std::nullopt, std::nullopt);
    processor->drainAndPublishControlState();
    auto state = *processor->getPublishedLoopControlState(second);
    state.midiChannelMode = yemt::MidiChannelMode::anyChannel; // both loops hear both keyboards
    state.dirty = true;
    processor->setLoopControlState(second, state);
    ASSERT_TRUE(runUntilQueuedPublished(*processor, runner));

    // Each keyboard plays its own notes on its own channel, each pressed,
    // swept with a mapped controller and released.
    const int notesPerKeyboard = scaledToBuild(1500, 400);
    auto& input = processor->getDeviceMidiInput();
    std::atomic<int> playing{2};
    std::vector<std::thread> keyboards;
    for (int k = 0; k < 2; ++k)
        keyboards.emplace_back([&, k] {
            for (int i = 0; i < notesPerKeyboard; ++i) {
                const int note = 30 + 40 * k + i % 40;
                input.handleIncomingMidiMessage(nullptr,
                                                juce::MidiMessage::noteOn(k + 1, note, static_cast<juce::uint8>(90)));
                input.handleIncomingMidiMessage(nullptr, juce::MidiMessage::controllerEvent(k + 1, 10, i % 128));
                input.handleIncomingMidiMessage(nullptr, juce::MidiMessage::noteOff(k + 1, note));
            }
            playing.fetch_sub(1);
        });

    const auto handledBefore = processor->getHandledMidiEventCount();
    const auto wanted = static_cast<std::uint64_t>(2 * 3 * notesPerKeyboard);
    RealtimeCounts counts;
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while ((playing.load() > 0 || processor->getHandledMidiEventCount() - handledBefore < wanted)
           && std::chrono::steady_clock::now() < deadline) {
        RealtimeGuard guard;
        runner.run(*processor);
        counts += guard.counts();
    }
    for (auto& keyboard : keyboards)
        keyboard.join();
    if (RealtimeGuard::available())
        EXPECT_TRUE(counts.clean()) << "allocations " << counts.allocations << ", lock waits " << counts.lockWaits
                                    << ", spin waits " << counts.spinWaits;
    EXPECT_EQ(processor->getHandledMidiEventCount() - handledBefore, wanted);
    EXPECT_EQ(input.droppedEventCount(), 0u);
    for (int channel = 1; channel <= 2; ++channel)
        for (int note = 0; note < 128; ++note)
            EXPECT_FALSE(processor->getMidiInput().noteHeld(channel, note)) << channel << " " << note;
    runner.run(*processor);
    for (const auto loop : processor->getVoiceHandles())
        for (const auto& head : processor->getEngine().headSnapshots(loop).heads)
            EXPECT_FALSE(head.kind == yemt::kNoteHead && head.releasing == 0) << "note " << head.note << " hangs";
}

} // namespace device_midi_concurrency_test

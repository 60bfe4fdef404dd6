// MIDI from devices reaches the looper through the processor's own queue: a
// keyboard played while the audio callback stalls is heard whole and in order
// at the next block, the events land one block after they arrived (stalled
// ones at the block's start, spread so that a burst does not all come at one
// frame, and what does not fit waits for the next block), the messages the
// looper ignores take no room, and a full queue says so once.
#include "tests/processor/support/MessageLoopStep.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace device_midi_test {

using namespace yemt::test;

TEST(DeviceMidi, AKeyboardPlayedThroughAStalledCallbackIsHeardWholeAndInOrder)
{
    ProcessorHarness harness;
    constexpr int kBlock = 64;
    auto processor = ProcessorHarness::makePrepared(kBlock);
    BlockRunner runner{kBlock};
    const auto loop = *processor->findLoopIdByNumber(1); // hears every channel
    runner.run(*processor);

    // What a device delivers while no callback comes: 200 short notes, each
    // pressed and released, the pedal down and up around the last ones, pan
    // swept, and one last note still held when the callback comes back.
    auto& device = processor->getDeviceMidiInput();
    const auto send = [&](const juce::MidiMessage& message) { device.handleIncomingMidiMessage(nullptr, message); };
    int sent = 0;
    for (int i = 0; i < 200; ++i) {
        const int note = 36 + i % 48;
        if (i == 190)
            send(juce::MidiMessage::controllerEvent(1, 64, 127)), ++sent;
        send(juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(100)));
        send(juce::MidiMessage::controllerEvent(1, 10, i % 128));
        send(juce::MidiMessage::noteOff(1, note));
        sent += 3;
    }
    send(juce::MidiMessage::controllerEvent(1, 64, 0));
    send(juce::MidiMessage::controllerEvent(1, 10, 0));
    send(juce::MidiMessage::noteOn(1, 72, static_cast<juce::uint8>(100)));
    sent += 3;
    // The callback stays away for 150 blocks' worth of time: far more than the
    // 32 blocks JUCE's MIDI collector keeps.
    std::this_thread::sleep_for(std::chrono::microseconds(150 * kBlock * 1000000LL / 48000));

    const auto handledBefore = processor->getHandledMidiEventCount();
    {
        RealtimeGuard guard;
        runner.run(*processor);
        if (RealtimeGuard::available())
            EXPECT_REALTIME_CLEAN(guard);
    }
    EXPECT_EQ(processor->getHandledMidiEventCount() - handledBefore, static_cast<std::uint64_t>(sent));
    EXPECT_EQ(device.droppedEventCount(), 0u);

    // Every note-off came after its note-on, the pedal came up after the last
    // of the notes it held, and the last note sounds.
    const auto& input = processor->getMidiInput();
    EXPECT_FALSE(input.sustainDown(1));
    for (int note = 0; note < 128; ++note) {
        EXPECT_EQ(input.noteHeld(1, note), note == 72) << note;
        EXPECT_FALSE(input.noteSustained(1, note)) << note;
    }
    runner.run(*processor); // the queued note operations apply at the next block
    int sounding = 0;
    for (const auto& head : processor->getEngine().headSnapshots(loop).heads)
        if (head.kind == yemt::kNoteHead && head.releasing == 0) {
            EXPECT_EQ(head.note, 72);
            ++sounding;
        }
    EXPECT_EQ(sounding, 1);
    EXPECT_EQ(processor->getEngine().loopState(loop).targetPan, -1.0); // the last pan change: controller 10 at 0
}

// Where events land, block by block: the queue alone, on a clock of its own.
TEST(DeviceMidi, EventsLandOneBlockAfterTheyArrivedAndABurstIsSpreadAndCarriedOver)
{
    yemt::DeviceMidiQueue queue;
    const double rate = 48000.0;
    const double start = 1000.0;
    const auto controller = [](int value) { return juce::MidiMessage::controllerEvent(1, 1, value); };
    const auto push = [&](const juce::MidiMessage& message, double arrival) {
        return queue.push(message.getRawData(), message.getRawDataSize(), arrival);
    };
    // Every event the block takes: {value, frame}.
    const auto takeBlock = [&](double at, int frames) {
        std::vector<std::pair<int, int>> taken;
        queue.beginBlock(at, frames, rate);
        yemt::DeviceMidiEvent event;
        int frame = -1;
        while (queue.next(event, frame))
            taken.push_back({event.bytes[2], frame});
        return taken;
    };

    // Arrived during the previous block's time: at the same offset, a block
    // later; older (a stall): at the start. Arrived after the block began: next block.
    // (Half a frame off the boundaries, so rounding can't move them.)
    ASSERT_TRUE(push(controller(1), start - 2.0));
    ASSERT_TRUE(push(controller(2), start - 191.5 / rate));
    ASSERT_TRUE(push(controller(3), start - 63.5 / rate));
    ASSERT_TRUE(push(controller(4), start + 0.001));
    EXPECT_EQ(takeBlock(start, 256), (std::vector<std::pair<int, int>>{{1, 0}, {2, 64}, {3, 192}}));
    EXPECT_EQ(takeBlock(start + 0.001 + 100.5 / rate, 256), (std::vector<std::pair<int, int>>{{4, 155}}));
    EXPECT_TRUE(takeBlock(start + 0.01, 256).empty());

    // A burst of 300 stalled events in a block of 4 frames: 64 a frame, in
    // order; the 44 that have no room come first in the next block.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(push(controller(i % 128), start));
    const auto first = takeBlock(start + 1.0, 4);
    ASSERT_EQ(first.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(first[static_cast<std::size_t>(i)].first, i % 128);
        EXPECT_EQ(first[static_cast<std::size_t>(i)].second, i / yemt::DeviceMidiQueue::kMaxEventsPerFrame);
    }
    const auto rest = takeBlock(start + 1.1, 4);
    ASSERT_EQ(rest.size(), 44u);
    for (int i = 0; i < 44; ++i)
        EXPECT_EQ(rest[static_cast<std::size_t>(i)], (std::pair<int, int>{(256 + i) % 128, 0}));

    // The looper plays only notes and controllers: clock, pitch bend,
    // pressure, program changes and system exclusive take no room.
    for (const auto& ignored : {juce::MidiMessage::midiClock(), juce::MidiMessage::pitchWheel(1, 9000),
                                juce::MidiMessage::channelPressureChange(1, 50), juce::MidiMessage::programChange(1, 3),
                                juce::MidiMessage::createSysExMessage("ab", 2)})
        EXPECT_TRUE(push(ignored, start + 2.0));
    EXPECT_TRUE(takeBlock(start + 3.0, 256).empty());
}

TEST(DeviceMidi, AFullQueueSaysSoOnceAndPlaysEveryEventItTook)
{
    ProcessorHarness harness;
    LogCapture log;
    auto processor = ProcessorHarness::makePrepared(256);
    BlockRunner runner{256};
    auto& device = processor->getDeviceMidiInput();
    const auto handledBefore = processor->getHandledMidiEventCount();
    // An unmapped controller: handled, and nothing for the engine to do.
    const auto message = juce::MidiMessage::controllerEvent(1, 1, 5);
    const auto capacity = yemt::DeviceMidiQueue::kCapacity;
    for (std::uint32_t i = 0; i < capacity + 3; ++i)
        device.handleIncomingMidiMessage(nullptr, message);
    EXPECT_EQ(device.droppedEventCount(), 3u);

    const std::string report = "[YEMT] MIDI input: the audio callback stopped taking MIDI events";
    ASSERT_TRUE(dispatchMessagesUntil([&] { return log.countStartingWith(report) > 0; }));
    // More refusals say nothing more: a message posted after them runs and
    // finds the one line.
    device.handleIncomingMidiMessage(nullptr, message);
    EXPECT_EQ(device.droppedEventCount(), 4u);
    bool posted = false;
    juce::MessageManager::callAsync([&posted] { posted = true; });
    ASSERT_TRUE(dispatchMessagesUntil([&] { return posted; }));
    EXPECT_EQ(log.countStartingWith(report), 1);

    // Everything the queue took is played once the callback comes back.
    for (int i = 0; i < 100 && processor->getHandledMidiEventCount() - handledBefore < capacity; ++i)
        runner.run(*processor);
    EXPECT_EQ(processor->getHandledMidiEventCount() - handledBefore, capacity);
}

} // namespace device_midi_test

#pragma once
// MIDI from the devices the stand-alone app opens, carried to the audio
// callback by the processor itself. JUCE's audio player gathers device MIDI in
// a juce::MidiMessageCollector, which keeps only the newest 32 blocks' worth of
// events when the callback comes late: a note-off that arrived early in a long
// stall was dropped and its note hung. Here every event waits in a fixed
// lock-free queue, in the order the events arrived, until a block takes it.
//
// Where an event lands: one block after it arrived, at the same offset, so the
// latency stays even while the callback keeps time; events older than one
// block (a stalled callback) land at the block's start. At most
// kMaxEventsPerFrame events share a frame and the rest follow frame by frame:
// every note becomes one queued engine operation per listening loop, and the
// engine empties that queue only when it renders, so a burst must not come all
// at one frame. What the block has no room for waits for the next block, still
// in order. Nothing the queue accepted is ever dropped.
//
// Only notes and controllers are queued: the looper ignores every other
// message, and a stream of clock, pressure or pitch-bend messages would only
// take the room of the ones it plays.
//
// Threads: handleIncomingMidiMessage and push from any number of MIDI threads
// at once; beginBlock and next from the audio thread only (no heap, no lock,
// no I/O). A full queue refuses events; the first refusal is reported once, on
// the message thread.

#include "engine/BoundedQueue.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>

namespace yemt {

struct DeviceMidiEvent {
    double arrivalSeconds = 0.0; // juce::Time's high-resolution millisecond counter, in seconds
    std::uint8_t bytes[3]{};
    std::uint8_t size = 0;
};

class DeviceMidiQueue final : public juce::MidiInputCallback, private juce::AsyncUpdater {
public:
    // A stall of several seconds of dense playing still fits.
    static constexpr std::uint32_t kCapacity = 16384;
    static constexpr int kMaxEventsPerFrame = 64;

    DeviceMidiQueue() = default;
    ~DeviceMidiQueue() override;
    DeviceMidiQueue(const DeviceMidiQueue&) = delete;
    DeviceMidiQueue& operator=(const DeviceMidiQueue&) = delete;

    // A MIDI device's thread: the message, stamped with the time it arrived.
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;

    // Queues one message that arrived at arrivalSeconds (on the clock of
    // juce::Time::getMillisecondCounterHiRes, in seconds). Messages the looper
    // ignores are left out. False only when the queue was full.
    bool push(const std::uint8_t* data, int size, double arrivalSeconds);

    // Audio thread: the block that starts now, its callback having begun at
    // nowSeconds (the same clock). Events that arrived later wait for the
    // next block.
    void beginBlock(double nowSeconds, int frames, double sampleRate);
    // Audio thread: the block's next event in arrival order and the frame it
    // plays at (never before the previous event's); false once the block has
    // no more.
    bool next(DeviceMidiEvent& event, int& frame);

    // How many events a full queue refused.
    std::uint64_t droppedEventCount() const { return dropped.load(std::memory_order_relaxed); }

private:
    void handleAsyncUpdate() override;

    BoundedQueue<DeviceMidiEvent, kCapacity> queue;
    std::atomic<std::uint64_t> dropped{0};

    // Audio thread: the event taken from the queue that the block before had
    // no room for, and where the current block stands.
    DeviceMidiEvent waiting;
    bool hasWaiting = false;
    double blockStartSeconds = 0.0;
    double blockSampleRate = 48000.0;
    int blockFrames = 0;
    int lastFrame = 0;
    int eventsAtLastFrame = 0;
};

} // namespace yemt

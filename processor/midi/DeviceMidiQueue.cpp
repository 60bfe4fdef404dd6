/*
 * Buffers device MIDI between the threads that receive it and the audio callback. An incoming
 * message is stamped, filtered and pushed into the queue; for each block, beginBlock fixes the
 * time window and next is then called until it returns false. An event popped but not yet due
 * stays in waiting, which keeps the arrival order across blocks.
 */
#include "processor/midi/DeviceMidiQueue.h"

#include "processor/midi/MidiInput.h"

#include <algorithm>

namespace yemt {

DeviceMidiQueue::~DeviceMidiQueue()
{
    cancelPendingUpdate();
}

void DeviceMidiQueue::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    // Stamped here rather than trusting the device's stamp: one clock for
    // every device, the same one the audio callback reads.
    push(message.getRawData(), message.getRawDataSize(), juce::Time::getMillisecondCounterHiRes() * 0.001);
}

bool DeviceMidiQueue::push(const std::uint8_t* data, int size, double arrivalSeconds)
{
    if (!MidiInput::playsMessage(data, size))
        return true;
    DeviceMidiEvent event;
    event.arrivalSeconds = arrivalSeconds;
    std::copy(data, data + 3, event.bytes);
    event.size = 3;
    if (queue.push(event))
        return true;
    // fetch_add returns the count before this refusal, so only the first one triggers the log
    // message.
    if (dropped.fetch_add(1, std::memory_order_relaxed) == 0)
        triggerAsyncUpdate();
    return false;
}

void DeviceMidiQueue::handleAsyncUpdate()
{
    juce::Logger::writeToLog("[YEMT] MIDI input: the audio callback stopped taking MIDI events, and "
                             + juce::String(kCapacity)
                             + " of them were waiting; events from the MIDI devices are being dropped ("
                             + juce::String(droppedEventCount()) + " so far)");
}

void DeviceMidiQueue::beginBlock(double nowSeconds, int frames, double sampleRate)
{
    blockStartSeconds = nowSeconds;
    blockFrames = std::max(0, frames);
    blockSampleRate = sampleRate > 0.0 ? sampleRate : 48000.0;
    lastFrame = 0;
    eventsAtLastFrame = 0;
}

bool DeviceMidiQueue::next(DeviceMidiEvent& event, int& frame)
{
    if (!hasWaiting) {
        if (!queue.pop(waiting))
            return false;
        hasWaiting = true;
    }
    if (waiting.arrivalSeconds > blockStartSeconds)
        return false; // arrived while this block was under way
    // Example: with 512 frames at 48000 Hz, an event 5 ms before the block start gets 512 - 240 =
    // frame 272; one 20 ms before gives -448 and lands at frame 0.
    const double place = blockFrames - (blockStartSeconds - waiting.arrivalSeconds) * blockSampleRate;
    int at = place <= 0.0 ? 0 : std::min(blockFrames - 1, static_cast<int>(place));
    at = std::max(at, lastFrame);
    if (at == lastFrame && eventsAtLastFrame >= kMaxEventsPerFrame)
        ++at;
    // hasWaiting stays true here, so the next block starts with this same event.
    if (at >= blockFrames)
        return false; // no room left in this block: the rest waits for the next one
    if (at != lastFrame) {
        lastFrame = at;
        eventsAtLastFrame = 0;
    }
    ++eventsAtLastFrame;
    event = waiting;
    hasWaiting = false;
    frame = at;
    return true;
}

} // namespace yemt

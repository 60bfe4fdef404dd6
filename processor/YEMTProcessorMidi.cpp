// The processor's side of MIDI input: the loop list handed to yemt::MidiInput
// before a block's messages, and mapped controllers applied to a loop's
// control state, its stored parameters and its voice. Audio thread.
#include "processor/YEMTProcessor.h"

void YEMTProcessor::syncMidiLoops()
{
    std::array<yemt::MidiInput::Loop, yemt::kLoopSlotCount> list{};
    int count = 0;
    for (const auto& record : registry.records()) {
        if (count == static_cast<int>(list.size()))
            break;
        // Written whole under the parameter lock from either thread (see
        // editLoopParameters); read here without it.
        list[static_cast<std::size_t>(count++)] = {record.id,
                                                   __atomic_load_n(&record.midiChannelMode, __ATOMIC_RELAXED)};
    }
    midiInput.setLoops(list.data(), count);
}

bool YEMTProcessor::handleMidiMessage(const juce::uint8* data, int size, int)
{
    yemt::assertAudioThread(audioCallback);
    // Every event of the block reaches this point, refused pieces included,
    // so no note-off is lost.
    handledMidiEvents.fetch_add(1, std::memory_order_relaxed);
    return midiInput.handleMessage(data, size);
}

bool YEMTProcessor::applyMidiControlChange(yemt::VoiceHandle loop, const yemt::MidiControlChange& change)
{
    auto* state = controlExchange.working().loopControls.find(loop);
    const auto field = yemt::midiControlField(change.controlId);
    if (state == nullptr || field == nullptr)
        return false;
    // The ramps are read from the stored record, the voice takes the value,
    // and the record follows (when the loop has one; none is made). Field by
    // field: every listening loop takes each controller, many a block. Engine
    // setters only store atomics and queue; nothing here waits.
    const double panRamp = registry.readParameter(loop, &LoopParameters::panSmoothingSeconds).value_or(0.05);
    const double volumeRamp = registry.readParameter(loop, &LoopParameters::volumeSmoothingSeconds).value_or(0.05);
    if (yemt::applyMidiControlToEngine(engine, loop, *state, change, panRamp, volumeRamp) != yemt::EngineStatus::ok)
        return false;
    state->values().*field = change.value;
    registry.storeParameter(loop, field, change.value);
    return true;
}

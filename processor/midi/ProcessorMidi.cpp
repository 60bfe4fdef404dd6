// The processor's side of MIDI input: the loop list handed to yemt::MidiInput
// before a block's messages, and mapped controllers applied to a loop's
// control state, its stored parameters and its voice. Audio thread.
#include "processor/YEMTProcessor.h"

void YEMTProcessor::syncMidiLoops()
{
    std::array<yemt::MidiInput::Loop, yemt::kLoopSlotCount> list{};
    int count = 0;
    for (const auto& record : loops) {
        if (count == static_cast<int>(list.size()))
            break;
        list[static_cast<std::size_t>(count++)] = {record.id, record.midiChannelMode};
    }
    midiInput.setLoops(list.data(), count);
}

bool YEMTProcessor::handleMidiMessage(const juce::uint8* data, int size, int)
{
    // Every event of the block reaches this point, refused pieces included,
    // so no note-off is lost.
    handledMidiEvents.fetch_add(1, std::memory_order_relaxed);
    return midiInput.handleMessage(data, size);
}

bool YEMTProcessor::applyMidiControlChange(yemt::VoiceHandle loop, const yemt::MidiControlChange& change)
{
    auto* state = loopControls.find(loop);
    const auto field = yemt::midiControlField(change.controlId);
    if (state == nullptr || field == nullptr)
        return false;
    double panRamp = 0.05;
    double volumeRamp = 0.05;
    {
        const juce::SpinLock::ScopedLockType hold(loopParametersLock);
        if (const auto* stored = loopParameters.find(loop)) {
            panRamp = stored->panSmoothingSeconds;
            volumeRamp = stored->volumeSmoothingSeconds;
        }
    }
    LoopControlValues values = state->values();
    if (yemt::applyMidiControlToEngine(engine, loop, values, change, panRamp, volumeRamp) != yemt::EngineStatus::ok)
        return false;
    state->values() = values;
    {
        // The stored parameters follow when the loop has them; none are made.
        const juce::SpinLock::ScopedLockType hold(loopParametersLock);
        if (auto* stored = loopParameters.find(loop))
            static_cast<LoopControlValues&>(*stored).*field = values.*field;
    }
    return true;
}

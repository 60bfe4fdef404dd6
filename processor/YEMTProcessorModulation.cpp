// The processor's side of the modulation step: grid modulation events and the
// LFO pass over every loop and the globals, and what the step needs of the
// processor (yemt::ModulationHost). Audio thread, control phase: the working
// control state is the audio thread's own; nothing here allocates or waits.
#include "processor/YEMTProcessor.h"
#include "processor/control/ParameterTable.h"

bool YEMTProcessor::applyGridModulationEvents(double now)
{
    yemt::assertAudioThread(audioCallback);
    const int count = takeGridModulationEvents(gridModulationScratch);
    bool changed = false;
    for (int i = 0; i < count; ++i) {
        const auto& event = gridModulationScratch[static_cast<std::size_t>(i)];
        auto& loopControls = controlExchange.working().loopControls;
        auto* state = loopControls.find(event.voice);
        if (state == nullptr) {
            // The first grid touch of a loop gives it a control state.
            if (const auto values = makeLoopControlsFromParameters(event.voice)) {
                installLoopControlState(event.voice, *values);
                state = loopControls.find(event.voice);
            }
        }
        if (state != nullptr)
            changed = yemt::applyGridModulationEvent(*state, event, now) || changed;
    }
    return changed;
}

bool YEMTProcessor::applyModulation(double sampleRate, double now)
{
    yemt::assertAudioThread(audioCallback);
    auto& work = controlExchange.working();
    if (!work.controls.globalsDirty && work.loopControls.empty() && !yemt::anyGlobalLfoEnabled(work.controls))
        return false;
    const auto throttle = yemt::windowThrottleFor(controlProfile, sampleRate);
    const auto& loops = registry.records();
    for (const auto& own : loops) {
        if (!yemt::LoopSlotTable<bool>::fits(own.id))
            continue;
        auto& numbers = inputSlotNumbers[own.id.slot];
        numbers.fill(0);
        std::size_t slot = 0;
        for (const auto& other : loops)
            if (other.loopNumber != own.loopNumber && slot < numbers.size())
                numbers[slot++] = other.loopNumber;
    }
    inputSlotNumbersValid = true;
    bool changed = false;
    for (const auto& record : registry.records())
        if (auto* state = work.loopControls.find(record.id))
            changed = yemt::applyLoopModulation(*this, record.id, *state, now, throttle,
                                                {work.lastWindowApplyTimes, work.lastAppliedWindows})
                      || changed;
    inputSlotNumbersValid = false;
    return yemt::applyGlobalModulation(*this, work.controls, now) || changed;
}

bool YEMTProcessor::applyLoopControls(yemt::VoiceHandle loop, const LoopControlValues& values,
                                      yemt::WindowChange window)
{
    return applyLoopControlsToEngine(loop, values, window, true, nullptr);
}

int YEMTProcessor::inputSlotLoopNumber(yemt::VoiceHandle loop, int slot)
{
    if (inputSlotNumbersValid && yemt::LoopSlotTable<bool>::fits(loop) && slot >= 0 && slot < 15)
        return inputSlotNumbers[loop.slot][static_cast<std::size_t>(slot)];
    return getInputSlotLoopNumber(loop, slot).value_or(0);
}

void YEMTProcessor::applyGlobalValues(const yemt::GlobalControlValues& v)
{
    // Engine statuses are not examined: a refused value keeps the engine's.
    for (const auto& g : yemt::kGlobalSettings)
        if (g.setter != nullptr)
            if (const auto& value = v.*(g.number))
                (engine.*(g.setter))(*value);
    // The record switches and the threshold are settings only (the chain's
    // side effects are applyGlobalSettingsPatch's).
    applyGlobalSettingsPatch(v);
}

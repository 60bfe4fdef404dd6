// The 47 host parameters: registration, the accessors, and how their changes
// reach the active loop (audio thread, control phase).
#include "processor/YEMTProcessor.h"

#include <cmath>

// Creates the host parameters from a table and carries their changes to the active loop. Setters
// convert a value in the parameter's own units and notify the host; nothing reaches the loop at
// that point. Once per block applyHostParameterChanges compares each parameter with the value it
// last saw, collects the differences and pushes them to the engine together. The processor base
// class owns the parameter objects, while the parameters array keeps plain pointers for access by
// index.
void YEMTProcessor::registerHostParameters()
{
    const auto& table = yemt::hostParameterTable();
    for (int index = 0; index < yemt::kHostParameterCount; ++index) {
        const auto& spec = table[static_cast<std::size_t>(index)];
        auto parameter = std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{spec.id, 1}, spec.name,
            juce::NormalisableRange<float>(spec.minimum, spec.maximum, spec.interval, 1.0f), spec.defaultValue,
            juce::AudioParameterFloatAttributes());
        parameters[index] = parameter.get();
        addParameter(parameter.release());
    }
}

// An index out of range or a parameter not registered yet reads as 0.
float YEMTProcessor::getParameterValue(std::uint8_t index) const
{
    if (index >= yemt::kHostParameterCount || parameters[index] == nullptr)
        return 0.0f;
    return parameters[index]->get();
}

void YEMTProcessor::setParameterValue(std::uint8_t index, double value)
{
    if (index >= yemt::kHostParameterCount || parameters[index] == nullptr)
        return;
    auto* parameter = parameters[index];
    const auto& range = parameter->getNormalisableRange();
    // Limited in the parameter's own units before the conversion to 0..1 that the host call
    // expects: in a range of 0 to 200, a value of 250 becomes 200 and is sent as 1.0.
    const float clamped = juce::jlimit(range.start, range.end, static_cast<float>(value));
    parameter->setValueNotifyingHost(range.convertTo0to1(clamped));
}

void YEMTProcessor::setPanAndVolumeParameters(double pan, double volumeDb)
{
    setParameterValue(0, pan);
    setParameterValue(1, volumeDb);
}

void YEMTProcessor::beginParameterGesture(std::uint8_t index)
{
    if (index < yemt::kHostParameterCount && parameters[index] != nullptr)
        parameters[index]->beginChangeGesture();
}

void YEMTProcessor::endParameterGesture(std::uint8_t index)
{
    if (index < yemt::kHostParameterCount && parameters[index] != nullptr)
        parameters[index]->endChangeGesture();
}

void YEMTProcessor::beginPanVolumeGesture()
{
    beginParameterGesture(0);
    beginParameterGesture(1);
}

void YEMTProcessor::endPanVolumeGesture()
{
    endParameterGesture(0);
    endParameterGesture(1);
}

// Returns true only when something was pushed to the engine. The first call after the active loop
// changes just records a baseline, so a parameter has to move after that to affect the loop.
bool YEMTProcessor::applyHostParameterChanges()
{
    if (!activeLoopValid) {
        hostParameterSnapshotTaken = false;
        return false;
    }
    if (findLoopRecord(activeLoopId) == nullptr)
        return false;
    if (!hostParameterSnapshotTaken) {
        // A newly active loop never receives the values the previous loop left.
        for (int i = 0; i < yemt::kHostParameterCount; ++i)
            lastHostParameterValues[i] = getParameterValue(static_cast<std::uint8_t>(i));
        hostParameterSnapshotTaken = true;
        return false;
    }
    // Start from the loop's control state when it has one: a state drained in
    // this block's control phase is not applied yet, and starting from the
    // applied parameters would undo it.
    auto* state = loopControls.find(activeLoopId);
    auto values = state != nullptr ? std::optional<LoopControlValues>(state->values())
                                   : makeLoopControlsFromParameters(activeLoopId);
    if (!values)
        return false;

    bool anyChanged = false;
    yemt::WindowFlags flags;
    for (int i = 0; i < yemt::kHostParameterCount; ++i) {
        const float value = getParameterValue(static_cast<std::uint8_t>(i));
        // The stored value stays as it is on a skip, so slow drifts add up: from 0.5, a move to
        // 0.50005 is ignored, and a further move to 0.5002 is then measured from 0.5 and applied.
        if (std::abs(value - lastHostParameterValues[i]) <= 0.0001f)
            continue;
        lastHostParameterValues[i] = value;
        // Changes gather in the local copy, so several parameters moved in one block reach the
        // engine in a single push.
        yemt::applyHostControlValue(*this, activeLoopId, *values, flags, yemt::hostParameterToControlParamId(i), value);
        anyChanged = true;
    }
    if (!anyChanged)
        return false;

    if (state != nullptr) {
        // A window edit still pending in the state goes out with this push.
        flags.lengthChanged = flags.lengthChanged || state->lengthChanged;
        flags.startChanged = flags.startChanged || state->startChanged;
    }
    applyLoopControlsToEngine(activeLoopId, *values, flags.windowMode(), true, nullptr);
    if (state != nullptr) {
        // The state takes the pushed values, so the next block starts from them. Both window flags
        // are cleared because that edit has just gone out; left set, they would be added to the
        // next push again.
        state->values() = *values;
        state->lengthChanged = false;
        state->startChanged = false;
    }
    return true;
}

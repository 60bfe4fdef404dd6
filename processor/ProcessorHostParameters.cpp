// The 47 host parameters: registration, the accessors, and how their changes
// reach the active loop (audio thread, control phase).
#include "processor/YEMTProcessor.h"

#include <cmath>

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

void YEMTProcessor::applyHostControlValue(LoopControlValues& v, bool& lengthChanged, bool& startChanged,
                                          yemt::VoiceHandle loop, int id, double value) const
{
    namespace Id = yemt::ControlParamId;
    switch (id) {
    case Id::pan: v.pan = value; break;
    case Id::volumeDb: v.volumeDb = value; break;
    case Id::bufferKeepGain: v.bufferKeepGain = value; break;
    case Id::inputWriteGain: v.inputWriteGain = value; break;
    case Id::loopLengthSeconds: v.loopLengthSeconds = value; lengthChanged = true; break;
    case Id::loopStartSeconds: v.loopStartSeconds = value; startChanged = true; break;
    case Id::playbackRate: v.playbackRate = value; break;
    case Id::fadeTimeSeconds: v.fadeTimeSeconds = value; break;
    case Id::sendBus1: v.sendBus1 = value; break;
    case Id::tapeStopMode: v.tapeStopMode = static_cast<std::int32_t>(std::nearbyint(value)); break;
    case Id::tapeBias: v.tapeBias = value; break;
    case Id::tapePregain: v.tapePregain = value; break;
    // The host counts the bass frequency in MIDI note numbers.
    case Id::tapeBassFrequency: v.tapeBassFrequency = 440.0 * std::pow(2.0, (value - 69.0) / 12.0); break;
    case Id::tapeBassBoost: v.tapeBassBoost = value; break;
    case Id::tapeBassQ: v.tapeBassQ = value; break;
    case Id::postLowpassFrequencyHz: v.postLowpassFrequencyHz = value; break;
    case Id::postLowpassQ: v.postLowpassQ = value; break;
    case Id::postHighpassFrequencyHz: v.postHighpassFrequencyHz = value; break;
    case Id::postHighpassQ: v.postHighpassQ = value; break;
    case Id::noteAttackSeconds: v.noteAttackSeconds = value; break;
    case Id::noteDecaySeconds: v.noteDecaySeconds = value; break;
    case Id::noteSustainLevel: v.noteSustainLevel = value; break;
    case Id::noteReleaseSeconds: v.noteReleaseSeconds = value; break;
    case Id::noteStartPercent: v.noteStartPercent = value; break;
    case Id::dawSyncEnabled: v.dawSyncEnabled = value >= 0.5; break;
    case Id::midiChannelMode: v.midiChannelMode = static_cast<std::int32_t>(std::nearbyint(value)); break;
    case Id::noteMode: v.noteMode = static_cast<std::int32_t>(std::nearbyint(value)); break;
    case Id::recordMode: v.recordMode = static_cast<std::int32_t>(std::nearbyint(value)); break;
    case Id::resetEverySeconds: v.resetEverySeconds = value; break;
    case Id::resetToPercent: v.resetToPercent = value; break;
    case Id::bufferKeepFilterCutoffHz: v.bufferKeepFilterCutoffHz = value; break;
    case Id::inputLivePercent: v.inputLivePercent = juce::jlimit(0.0, 100.0, value); break;
    default:
        if (id >= Id::firstInputSlot && id <= Id::lastInputSlot) {
            if (const auto number = getInputSlotLoopNumber(loop, id - Id::firstInputSlot))
                v.loopInputPercentByLoopNumber[static_cast<std::size_t>(*number - 1)] = juce::jlimit(0.0, 100.0, value);
        }
        break;
    }
}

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
    auto values = makeLoopControlsFromParameters(activeLoopId);
    if (!values)
        return false;

    bool anyChanged = false;
    bool lengthChanged = false;
    bool startChanged = false;
    for (int i = 0; i < yemt::kHostParameterCount; ++i) {
        const float value = getParameterValue(static_cast<std::uint8_t>(i));
        if (std::abs(value - lastHostParameterValues[i]) <= 0.0001f)
            continue;
        lastHostParameterValues[i] = value;
        applyHostControlValue(*values, lengthChanged, startChanged, activeLoopId,
                              yemt::hostParameterToControlParamId(i), value);
        anyChanged = true;
    }
    if (!anyChanged)
        return false;

    const std::int32_t windowMode = startChanged && lengthChanged ? 3 : startChanged ? 1 : lengthChanged ? 2 : 0;
    applyLoopControlsToEngine(activeLoopId, *values, windowMode, true, nullptr);
    if (auto* state = loopControls.find(activeLoopId)) {
        state->values() = *values;
        state->lengthChanged = false;
        state->startChanged = false;
    }
    return true;
}

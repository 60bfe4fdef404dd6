/*
 * Gives the host one float parameter per row of the host table and tells the audio thread which of
 * them moved. Values arrive through setValue or announce and go to the JUCE parameter in
 * normalised form; takeChanges later compares what the parameter reads with the last seen value.
 * An index out of range, or one used before registerWith has filled the pointers, reads as 0 or
 * does nothing.
 */
#include "processor/control/HostParameterBank.h"

#include <cmath>
#include <limits>

namespace yemt {

HostParameterBank::HostParameterBank()
{
    // NaN equals nothing, itself included, so the comparison in takeChanges cannot match until
    // announce has stored a real value.
    for (auto& value : announced)
        value.store(std::numeric_limits<float>::quiet_NaN());
}

void HostParameterBank::registerWith(juce::AudioProcessor& processor)
{
    const auto& table = hostParameterTable();
    for (int index = 0; index < kHostParameterCount; ++index) {
        const auto& spec = table[static_cast<std::size_t>(index)];
        auto parameter = std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{spec.id, 1}, spec.name,
            juce::NormalisableRange<float>(spec.minimum, spec.maximum, spec.interval, 1.0f), spec.defaultValue,
            juce::AudioParameterFloatAttributes());
        // The plain pointer is taken before release hands ownership to the processor, so this
        // class must never delete it.
        parameters[index] = parameter.get();
        processor.addParameter(parameter.release());
    }
}

float HostParameterBank::value(std::uint8_t index) const
{
    if (index >= kHostParameterCount || parameters[index] == nullptr)
        return 0.0f;
    return parameters[index]->get();
}

void HostParameterBank::setValue(std::uint8_t index, double value)
{
    if (index >= kHostParameterCount || parameters[index] == nullptr)
        return;
    auto* parameter = parameters[index];
    const auto& range = parameter->getNormalisableRange();
    const float clamped = juce::jlimit(range.start, range.end, static_cast<float>(value));
    parameter->setValueNotifyingHost(range.convertTo0to1(clamped));
}

// takeChanges compares with ==, so what is stored must be the exact float the parameter will
// yield. The value therefore goes to 0..1 and back, and may differ slightly from the one passed
// in.
void HostParameterBank::announce(std::uint8_t index, double value)
{
    if (index >= kHostParameterCount || parameters[index] == nullptr)
        return;
    auto* parameter = parameters[index];
    const auto& range = parameter->getNormalisableRange();
    const float normalised = range.convertTo0to1(juce::jlimit(range.start, range.end, static_cast<float>(value)));
    // Known before the audio thread can see the new value: what the parameter will read.
    announced[index].store(parameter->convertFrom0to1(normalised));
    parameter->setValueNotifyingHost(normalised);
}

void HostParameterBank::beginGesture(std::uint8_t index)
{
    if (index < kHostParameterCount && parameters[index] != nullptr)
        parameters[index]->beginChangeGesture();
}

void HostParameterBank::endGesture(std::uint8_t index)
{
    if (index < kHostParameterCount && parameters[index] != nullptr)
        parameters[index]->endChangeGesture();
}

void HostParameterBank::takeSnapshot()
{
    for (int i = 0; i < kHostParameterCount; ++i)
        lastValues[i] = value(static_cast<std::uint8_t>(i));
}

} // namespace yemt

/*
 * Turns a grid action into short trace text: the note number for notes, both fractions for
 * everything else, unknown types included.
 */
#include "processor/bridges/grid/GridAction.h"

namespace yemt::grid {

juce::String describeGridEvent(const GridAction& action)
{
    // Indexed by GridEventType's values, so the order must match the enum.
    static const char* const names[] = {"note_on", "note_off", "slice_cut", "slice_set_span"};
    juce::String text = action.type < 4 ? names[action.type] : "unknown";
    if (action.type == static_cast<std::uint8_t>(GridEventType::noteOn)
        || action.type == static_cast<std::uint8_t>(GridEventType::noteOff))
        return text + " note=" + juce::String(action.midiNote);
    return text + " a=" + juce::String(action.normalizedA, 6) + " b=" + juce::String(action.normalizedB, 6);
}

} // namespace yemt::grid

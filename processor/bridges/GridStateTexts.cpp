// The grid's two texts in the host state chunk: its recorded key patterns and
// its tile-to-loop assignments. Message thread, with processing suspended
// (state save and restore).
//
// The assignments are the grid state's own. The pattern recorder is not built
// yet, so there are no patterns to write and none to keep: the pattern writer
// gives an empty object and its reader accepts any value.
#include "processor/YEMTProcessor.h"

#include <cmath>

juce::var YEMTProcessor::gridPatternsToVar() const
{
    return juce::var(new juce::DynamicObject());
}

void YEMTProcessor::setGridPatternsFromVar(const juce::var&)
{
    updateGridPatternPlayingFlag();
}

juce::var YEMTProcessor::monomeLoopAssignmentsToVar() const
{
    auto* object = new juce::DynamicObject();
    juce::var holder(object);
    const auto& state = grid.state();
    for (std::uint32_t tile = 0; tile < yemt::grid::kMaxTiles; ++tile)
        if (const auto loopNumber = state.assignedLoop(tile); loopNumber != 0)
            object->setProperty(juce::String(tile), static_cast<int>(loopNumber));
    return holder;
}

void YEMTProcessor::setMonomeLoopAssignmentsFromVar(const juce::var& value)
{
    auto& state = grid.state();
    state.clearAssignments();
    if (auto* object = value.getDynamicObject()) {
        for (const auto& property : object->getProperties()) {
            // A name reads as the number it starts with (none reads as tile 0).
            const int tile = property.name.toString().getIntValue();
            const auto& number = property.value;
            if (tile < 0 || !(number.isInt() || number.isInt64() || number.isDouble()))
                continue;
            // Clamped in double first: a hostile 1e300 never reaches an
            // integer conversion.
            const double n = static_cast<double>(number);
            if (!std::isfinite(n) || n < 1.0)
                continue;
            state.assign(static_cast<std::uint32_t>(tile), static_cast<std::uint32_t>(std::min(n, 255.0)));
        }
    }
    std::uint32_t existing = 0;
    for (const auto& record : registry.records())
        if (record.loopNumber >= 1 && record.loopNumber <= 16)
            existing |= 1u << (record.loopNumber - 1);
    state.pruneAssignments(existing);
}

// The grid's two texts in the host state chunk (and in a session's
// "session_global.json"): its recorded key patterns and its tile-to-loop
// assignments. Message thread; the audio thread may run meanwhile (a session
// load), so the live state is only touched through the grid's own locks, and
// nothing is parsed or built while one is held.
#include "processor/YEMTProcessor.h"

#include "processor/bridges/grid/GridPatternJson.h"

juce::var YEMTProcessor::gridPatternsToVar() const
{
    return yemt::grid::gridPatternsToVar(grid.patterns().snapshot());
}

void YEMTProcessor::setGridPatternsFromVar(const juce::var& value)
{
    // Whatever the old patterns still sound is released by the next block.
    grid.patterns().replace(yemt::grid::gridPatternsFromVar(value));
    updateGridPatternPlayingFlag();
}

juce::var YEMTProcessor::monomeLoopAssignmentsToVar() const
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> assignments;
    const auto& state = grid.state();
    for (std::uint32_t tile = 0; tile < yemt::grid::kMaxTiles; ++tile)
        if (const auto loopNumber = state.assignedLoop(tile); loopNumber != 0)
            assignments.emplace_back(tile, loopNumber);
    return yemt::grid::tileAssignmentsToVar(assignments);
}

void YEMTProcessor::setMonomeLoopAssignmentsFromVar(const juce::var& value)
{
    auto& state = grid.state();
    const auto assignments = yemt::grid::tileAssignmentsFromVar(value);
    state.clearAssignments();
    for (const auto& [tile, loopNumber] : assignments)
        state.assign(tile, loopNumber);
    std::uint32_t existing = 0;
    for (const auto& record : registry.records())
        if (record.loopNumber >= 1 && record.loopNumber <= 16)
            existing |= 1u << (record.loopNumber - 1);
    state.pruneAssignments(existing);
}

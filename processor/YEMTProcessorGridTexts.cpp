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
    // The loops come from the published list, not the loop records: the audio
    // thread may create or delete a loop from the grid meanwhile.
    std::array<std::uint8_t, yemt::grid::kMaxTiles> loopOfTile{};
    for (const auto& [tile, loopNumber] : yemt::grid::tileAssignmentsFromVar(value))
        if (tile < loopOfTile.size() && loopNumber <= 16)
            loopOfTile[tile] = static_cast<std::uint8_t>(loopNumber);
    grid.state().replaceAssignments(loopOfTile, [this] { return grid.loadLoops().existingLoopBits(); });
}

// The grid's two texts in the host state chunk (and in a session's
// "session_global.json"): its recorded key patterns and its tile-to-loop
// assignments. Message thread; the audio thread may run meanwhile (a session
// load), so the live state is only touched through the grid's own locks, and
// nothing is parsed or built while one is held.
#include "processor/bridges/grid/GridController.h"

#include "processor/bridges/grid/GridPatternJson.h"

namespace yemt {

juce::var GridController::patternsToVar() const
{
    return grid::gridPatternsToVar(patternStore.snapshot());
}

void GridController::setPatternsFromVar(const juce::var& value)
{
    // Whatever the old patterns still sound is released by the next block.
    patternStore.replace(grid::gridPatternsFromVar(value));
    updatePatternPlayingFlag();
}

juce::var GridController::assignmentsToVar() const
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> assignments;
    const auto& state = gridState;
    for (std::uint32_t tile = 0; tile < grid::kMaxTiles; ++tile)
        if (const auto loopNumber = state.assignedLoop(tile); loopNumber != 0)
            assignments.emplace_back(tile, loopNumber);
    return grid::tileAssignmentsToVar(assignments);
}

void GridController::setAssignmentsFromVar(const juce::var& value)
{
    // The loops come from the published list, not the loop records: the audio
    // thread may create or delete a loop from the grid meanwhile.
    std::array<std::uint8_t, grid::kMaxTiles> loopOfTile{};
    for (const auto& [tile, loopNumber] : grid::tileAssignmentsFromVar(value))
        if (tile < loopOfTile.size() && loopNumber <= 16)
            loopOfTile[tile] = static_cast<std::uint8_t>(loopNumber);
    gridState.replaceAssignments(loopOfTile, [this] { return loadLoops().existingLoopBits(); });
}

} // namespace yemt

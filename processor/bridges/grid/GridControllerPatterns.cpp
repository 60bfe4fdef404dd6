// The grid's key patterns: what the tile keys offer the recorder, the
// menu rows that record and play, and the playback each block, whose actions
// reach the engine the same way a key's would.
//
// Audio thread only, inside the block's grid pass, which holds the pattern
// store's and the grid state's locks (taken without waiting).
#include "processor/bridges/grid/GridController.h"

#include "processor/DebugSwitches.h"
#include "processor/control/ParameterTable.h"

namespace yemt {

using namespace grid;

// The grid of times that recorded events and pattern lengths are rounded to, worked out from the
// host's settings at each call and not cached, so a changed tempo or quantize mode counts from the
// next key onwards.
double GridController::patternQuantizeSeconds() const
{
    const auto settings = host.globalSettings();
    return gridPatternQuantizeSeconds(settings.lengthQuantizeMode, quantizeBpmOf(settings));
}

void GridController::recordPatternEvent(std::uint32_t tile, const GridAction& action, double timeSeconds)
{
    // The report serves only the debug line below; recording itself is finished when this call
    // returns.
    const auto report = patternStore.record(tile, action, timeSeconds, patternQuantizeSeconds());
    if (report && isGridPatternDebugEnabled())
        logGridPatternDebug("record_action tile=%u %s raw=%.6f q=%.6f events=%d duration=%.6f",
                            static_cast<unsigned>(tile), describeGridEvent(action).text, report->rawSeconds,
                            report->quantisedSeconds, static_cast<int>(report->events), report->durationSeconds);
}

void GridController::handlePatternMenu(const GridInputEvent& event, std::uint32_t ly)
{
    auto& patterns = patternStore;
    const double unit = patternQuantizeSeconds();
    const auto tile = event.tile;
    const bool debug = isGridPatternDebugEnabled();
    if (ly == 4) {
        // Read before the toggle, because afterwards the status no longer tells whether this press
        // began or ended the recording.
        const bool wasRecording = patterns.status(tile).recording;
        const auto report = patterns.toggleRecording(tile, event.timeSeconds, unit);
        if (debug) {
            if (!wasRecording) {
                logGridPatternDebug("menu start_pattern_record tile=%u t=%.6f", static_cast<unsigned>(tile),
                                    event.timeSeconds);
            } else {
                logGridPatternDebug("menu stop_pattern_record tile=%u events=%d duration=%.6f t=%.6f",
                                    static_cast<unsigned>(tile), static_cast<int>(report.events),
                                    report.durationSeconds, event.timeSeconds);
            }
        }
    } else if (ly == 5) {
        const auto report = patterns.togglePlayback(tile, unit);
        if (debug)
            logGridPatternDebug(
                "menu toggle_pattern_playback tile=%u playback=%d recording=%d events=%d duration=%.6f t=%.6f",
                static_cast<unsigned>(tile), report.playing ? 1 : 0, report.recording ? 1 : 0,
                static_cast<int>(report.events), report.durationSeconds, event.timeSeconds);
    }
    // Refreshed after either toggle, not just the playback one, so the flag follows whatever the
    // store has decided.
    updatePatternPlayingFlag();
}

// Works in three steps: find the tiles that play, resolve each to the voice it drives now, then
// let the store advance and apply what it hands back. Voices are looked up every block, so a tile
// given another loop plays on that one.
void GridController::advancePatternPlayback(double blockSeconds)
{
    auto& patterns = patternStore;
    // Fixed arrays, so the audio thread allocates nothing. voices[i] belongs to tiles[i] and stays
    // empty when the tile has no loop.
    std::array<std::uint32_t, GridPatternStore::kMaxPatterns> tiles{};
    std::array<std::optional<VoiceHandle>, GridPatternStore::kMaxPatterns> voices{};
    const auto tileCount = patterns.playingTiles(tiles);
    if (tileCount > 0) {
        const auto loops = loadLoops();
        const auto& state = gridState;
        for (std::size_t i = 0; i < tileCount; ++i)
            voices[i] = findGridTileVoice(tiles[i], state.assignedLoop(tiles[i]), loops);
    }
    // Called even when no tile plays: notes left sounding by replaced patterns are released
    // through this batch.
    const auto batch = patterns.advance(blockSeconds, tiles, voices, tileCount);
    const bool debug = isGridPatternDebugEnabled();
    for (std::size_t i = 0; i < batch.count; ++i) {
        const auto& fired = batch.actions[i];
        if (debug)
            logGridPatternDebug("%s tile=%u %s evt=%.6f", fired.release ? "playback_release" : "playback_apply",
                                static_cast<unsigned>(fired.tile), describeGridEvent(fired.action).text,
                                fired.timeSeconds);
        // The voice comes with the action and is not looked up again by tile, so it goes where the
        // store directs it.
        applyAction(fired.voice, fired.action);
    }
    // Last, so the flag shows the state the advance and the actions have left.
    updatePatternPlayingFlag();
}

} // namespace yemt

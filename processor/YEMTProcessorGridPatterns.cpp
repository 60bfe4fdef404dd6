// The processor's grid patterns: what the tile keys offer the recorder, the
// menu rows that record and play, and the playback each block, whose actions
// reach the engine the same way a key's would.
//
// Audio thread only, inside the block's grid pass, which holds the pattern
// store's and the grid state's locks (taken without waiting).
#include "processor/YEMTProcessor.h"

#include "processor/DebugSwitches.h"

using namespace yemt::grid;

// Reads the settings anew on each call, so a changed quantize mode or BPM counts from the next
// recorded action or menu press on.
double YEMTProcessor::gridPatternQuantizeSeconds() const
{
    const auto settings = globalSettings.get();
    // The qualification is needed: inside this method the bare name finds the member itself, which
    // takes no arguments.
    return yemt::grid::gridPatternQuantizeSeconds(settings.lengthQuantizeMode, settings.lengthQuantizeBpm);
}

void YEMTProcessor::recordGridPatternEvent(std::uint32_t tile, const GridAction& action, double timeSeconds)
{
    // Nothing here asks whether the tile is recording: the store is handed the action either way,
    // and an empty report only means that no line is logged.
    const auto report = grid.patterns().record(tile, action, timeSeconds, gridPatternQuantizeSeconds());
    if (report && isGridPatternDebugEnabled())
        yemt::logGridPatternDebug("record_action tile=%u %s raw=%.6f q=%.6f events=%d duration=%.6f",
                                  static_cast<unsigned>(tile), describeGridEvent(action).text, report->rawSeconds,
                                  report->quantisedSeconds, static_cast<int>(report->events), report->durationSeconds);
}

// Row 4 toggles the tile's recording and row 5 its playback; for another row only the playing flag
// is refreshed.
void YEMTProcessor::handleGridPatternMenu(const GridInputEvent& event, std::uint32_t ly)
{
    auto& patterns = grid.patterns();
    const double unit = gridPatternQuantizeSeconds();
    const auto tile = event.tile;
    const bool debug = isGridPatternDebugEnabled();
    if (ly == 4) {
        // Read before the toggle, which changes it: the old state tells whether this press started
        // or stopped the recording.
        const bool wasRecording = patterns.status(tile).recording;
        const auto report = patterns.toggleRecording(tile, event.timeSeconds, unit);
        if (debug) {
            if (!wasRecording) {
                yemt::logGridPatternDebug("menu start_pattern_record tile=%u t=%.6f", static_cast<unsigned>(tile),
                                          event.timeSeconds);
            } else {
                yemt::logGridPatternDebug("menu stop_pattern_record tile=%u events=%d duration=%.6f t=%.6f",
                                          static_cast<unsigned>(tile), static_cast<int>(report.events),
                                          report.durationSeconds, event.timeSeconds);
            }
        }
    } else if (ly == 5) {
        // Unlike the recording toggle, this one is not given the time of the press, which only
        // goes into the log.
        const auto report = patterns.togglePlayback(tile, unit);
        if (debug)
            yemt::logGridPatternDebug(
                "menu toggle_pattern_playback tile=%u playback=%d recording=%d events=%d duration=%.6f t=%.6f",
                static_cast<unsigned>(tile), report.playing ? 1 : 0, report.recording ? 1 : 0,
                static_cast<int>(report.events), report.durationSeconds, event.timeSeconds);
    }
    updateGridPatternPlayingFlag();
}

void YEMTProcessor::advanceGridPatternPlayback(double blockSeconds)
{
    auto& patterns = grid.patterns();
    // Fixed arrays, so the audio thread allocates nothing for them; voices[i] belongs to tiles[i],
    // and only the first tileCount entries count.
    std::array<std::uint32_t, GridPatternStore::kMaxPatterns> tiles{};
    std::array<std::optional<yemt::VoiceHandle>, GridPatternStore::kMaxPatterns> voices{};
    const auto tileCount = patterns.playingTiles(tiles);
    if (tileCount > 0) {
        const auto loops = grid.loadLoops();
        const auto& state = grid.state();
        // Looked up again in each block, so a tile assigned to another loop meanwhile plays on
        // that loop's voice.
        for (std::size_t i = 0; i < tileCount; ++i)
            voices[i] = findGridTileVoice(tiles[i], state.assignedLoop(tiles[i]), loops);
    }
    // Called even when no tile plays: releases for patterns that were replaced or stopped while
    // still sounding can only come out through this batch.
    const auto batch = patterns.advance(blockSeconds, tiles, voices, tileCount);
    const bool debug = isGridPatternDebugEnabled();
    for (std::size_t i = 0; i < batch.count; ++i) {
        const auto& fired = batch.actions[i];
        if (debug)
            yemt::logGridPatternDebug("%s tile=%u %s evt=%.6f", fired.release ? "playback_release" : "playback_apply",
                                      static_cast<unsigned>(fired.tile), describeGridEvent(fired.action).text,
                                      fired.timeSeconds);
        // The voice is the one the action carries, not voices[i]: here i counts actions, there
        // tiles. One playing tile that fires three actions gives i = 0 to 2, but only voices[0] is
        // filled.
        applyGridEvent(fired.voice, fired.action);
    }
    updateGridPatternPlayingFlag();
}

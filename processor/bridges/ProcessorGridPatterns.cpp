// The processor's grid patterns: what the tile keys offer the recorder, the
// menu rows that record and play, and the playback each block, whose actions
// reach the engine the same way a key's would.
//
// Audio thread only, inside the block's grid pass, which holds the pattern
// store's and the grid state's locks (taken without waiting).
#include "processor/YEMTProcessor.h"

#include "processor/DebugSwitches.h"

using namespace yemt::grid;

namespace {

// Six decimals, so trace times read to the microsecond.
juce::String seconds(double value)
{
    return juce::String(value, 6);
}

} // namespace

// Reads the settings anew on every call, so a changed mode or BPM counts from the next recorded
// action or menu key on.
double YEMTProcessor::gridPatternQuantizeSeconds() const
{
    const auto settings = globalSettings.get();
    return yemt::grid::gridPatternQuantizeSeconds(settings.lengthQuantizeMode, settings.lengthQuantizeBpm);
}

void YEMTProcessor::recordGridPatternEvent(std::uint32_t tile, const GridAction& action, double timeSeconds)
{
    // The store is asked whether or not the trace is on; an empty report only means there is
    // nothing to log.
    const auto report = grid.patterns().record(tile, action, timeSeconds, gridPatternQuantizeSeconds());
    // The line's strings are built only behind the debug flag, which keeps that work off the audio
    // thread in normal use.
    if (report && isGridPatternDebugEnabled())
        yemt::logGridPatternDebug("record_action tile=" + juce::String(tile) + " " + describeGridEvent(action)
                                  + " raw=" + seconds(report->rawSeconds) + " q=" + seconds(report->quantisedSeconds)
                                  + " events=" + juce::String(static_cast<int>(report->events))
                                  + " duration=" + seconds(report->durationSeconds));
}

// Row 4 toggles recording and row 5 toggles playback for the event's tile; any other row changes
// nothing in the store.
void YEMTProcessor::handleGridPatternMenu(const GridInputEvent& event, std::uint32_t ly)
{
    auto& patterns = grid.patterns();
    const double unit = gridPatternQuantizeSeconds();
    const auto tile = event.tile;
    const bool debug = isGridPatternDebugEnabled();
    if (ly == 4) {
        // Must be read before the toggle, which flips it: the trace needs the old state to tell a
        // start from a stop.
        const bool wasRecording = patterns.status(tile).recording;
        const auto report = patterns.toggleRecording(tile, event.timeSeconds, unit);
        if (debug) {
            if (!wasRecording) {
                yemt::logGridPatternDebug("menu start_pattern_record tile=" + juce::String(tile)
                                          + " t=" + seconds(event.timeSeconds));
            } else {
                yemt::logGridPatternDebug("menu stop_pattern_record tile=" + juce::String(tile)
                                          + " events=" + juce::String(static_cast<int>(report.events)) + " duration="
                                          + seconds(report.durationSeconds) + " t=" + seconds(event.timeSeconds));
                // Read back after the toggle, so the trace lists the events as the store holds
                // them once the recording has ended.
                const auto events = patterns.eventsOf(tile);
                for (std::size_t i = 0; i < events.size(); ++i)
                    yemt::logGridPatternDebug(
                        "record_event tile=" + juce::String(tile) + " idx=" + juce::String(static_cast<int>(i))
                        + " t=" + seconds(events[i].timeSeconds) + " " + describeGridEvent(events[i].action));
            }
        }
    } else if (ly == 5) {
        const auto report = patterns.togglePlayback(tile, unit);
        if (debug)
            yemt::logGridPatternDebug("menu toggle_pattern_playback tile=" + juce::String(tile)
                                      + " playback=" + juce::String(report.playing ? 1 : 0)
                                      + " recording=" + juce::String(report.recording ? 1 : 0)
                                      + " events=" + juce::String(static_cast<int>(report.events)) + " duration="
                                      + seconds(report.durationSeconds) + " t=" + seconds(event.timeSeconds));
    }
    // Comes after the toggles, so the flag is refreshed from the store's new state.
    updateGridPatternPlayingFlag();
}

// Collects the playing tiles, finds each one's voice, lets the store move on by the block's
// length, then applies what fired in the order the batch gives it.
void YEMTProcessor::advanceGridPatternPlayback(double blockSeconds)
{
    auto& patterns = grid.patterns();
    // Both arrays have the store's fixed maximum size, so nothing is allocated for them here;
    // voices[i] belongs to tiles[i].
    std::array<std::uint32_t, GridPatternStore::kMaxPatterns> tiles{};
    std::array<std::optional<yemt::VoiceHandle>, GridPatternStore::kMaxPatterns> voices{};
    const auto tileCount = patterns.playingTiles(tiles);
    if (tileCount > 0) {
        const auto loops = grid.loadLoops();
        const auto& state = grid.state();
        // Looked up again in every block, so a tile given another loop plays into that one from
        // the next block; an entry without a voice stays empty.
        for (std::size_t i = 0; i < tileCount; ++i)
            voices[i] = findGridTileVoice(tiles[i], state.assignedLoop(tiles[i]), loops);
    }
    // Runs even when no tile plays, with a count of 0, and anything it returns is still applied
    // below.
    const auto batch = patterns.advance(blockSeconds, tiles, voices, tileCount);
    const bool debug = isGridPatternDebugEnabled();
    for (std::size_t i = 0; i < batch.count; ++i) {
        const auto& fired = batch.actions[i];
        if (debug)
            yemt::logGridPatternDebug(juce::String(fired.release ? "playback_release tile=" : "playback_apply tile=")
                                      + juce::String(fired.tile) + " " + describeGridEvent(fired.action)
                                      + " evt=" + seconds(fired.timeSeconds));
        // A release takes the same path as an ordinary action; the release flag only picks the
        // trace's wording. The voice is the one the batch carries, not a new lookup by tile.
        applyGridEvent(fired.voice, fired.action);
    }
    updateGridPatternPlayingFlag();
}

// The play area of a tile in its four modes: the isomorphic keyboard, the
// slice field, the pan/volume pad and the rate pad; the one routine that
// carries out a key's action on the engine (the pattern playback's too).
//
// Audio thread only. The held pad keys are read and changed under the grid
// state's spin lock, released before any engine call, parameter patch or
// queue operation. The pads reach a loop two ways at once: the engine's pan,
// volume or rate right away (with the pads' half-second ramp), and a grid
// modulation event that moves the loop's control state (its base values and
// sweeps) in the next block, so the LFO pass and the editor follow.
#include "processor/YEMTProcessor.h"

#include "processor/DebugSwitches.h"
#include "processor/modulation/ValueFunctions.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace yemt::grid;

namespace {

constexpr double kPadRampSeconds = 0.5;
constexpr double kSweepEpsilon = 1e-9;

yemt::GridSweep sweepBetween(double a, double b)
{
    return yemt::GridSweep{std::abs(a - b) > kSweepEpsilon, std::min(a, b), std::max(a, b)};
}

// What a key stands for on every pad, so one press serves all three.
PadValues padValues(std::uint32_t lx, std::uint32_t ly)
{
    PadValues values;
    values.position = sliceKeyPosition(lx, ly);
    values.pan = mixPadPan(lx);
    values.volumeDb = mixPadVolumeDb(ly);
    values.rate = ratePadRate(lx, ly);
    return values;
}

// A pad key's press only holds the key; its release decides. True for a press.
bool holdOnPress(GridState& state, const GridInputEvent& event, PadKind kind, std::uint32_t lx, std::uint32_t ly)
{
    if (!event.pressed)
        return false;
    const auto values = padValues(lx, ly);
    const auto key = packPadKey(event.x, event.y);
    state.editPads([&](GridPadKeys& pads) { return pads.press(event.tile, kind, key, values); });
    return true;
}

// The release of a mix or rate key, under the grid state's lock: applied
// (with the latest key of the kind still held, for a sweep between the two),
// or nothing when the key was not held or was the last finger of a chord
// whose sweep runs on. A key released alone otherwise stops the kind's sweeps.
struct ChordRelease {
    bool apply = false;
    PadValues own;
    std::optional<PadValues> other;
};

ChordRelease releaseChordKey(GridPadKeys& pads, const GridInputEvent& event, PadKind kind, std::uint8_t sweeps)
{
    ChordRelease result;
    const auto released = pads.release(event.tile, kind, packPadKey(event.x, event.y));
    if (!released)
        return result;
    if (!released->stillHeld && released->chorded && (pads.sweeps(event.tile) & sweeps) != 0)
        return result;
    if (!released->stillHeld)
        pads.setSweeps(event.tile, sweeps, 0);
    result.apply = true;
    result.own = released->released;
    result.other = released->stillHeld;
    return result;
}

} // namespace

void YEMTProcessor::applyGridEvent(yemt::VoiceHandle voice, const GridAction& action)
{
    switch (static_cast<GridEventType>(action.type)) {
    case GridEventType::noteOn: engine.noteOn(voice, action.midiNote, 100); break;
    case GridEventType::noteOff: engine.noteOff(voice, action.midiNote); break;
    case GridEventType::sliceCut: engine.seekToContentFraction(voice, action.normalizedA); break;
    case GridEventType::sliceSetSpan:
        engine.setLoopWindowInContent(voice, std::min(action.normalizedA, action.normalizedB),
                                      std::max(action.normalizedA, action.normalizedB));
        break;
    default: break;
    }
}

void YEMTProcessor::handleGridIsoKey(const GridInputEvent& event, std::uint32_t lx, std::uint32_t ly,
                                     yemt::VoiceHandle voice)
{
    const auto note = gridIsoNote(lx, ly);
    const auto key = packTileNoteKey(event.tile, note);
    const auto action = gridNoteAction(event.pressed ? GridEventType::noteOn : GridEventType::noteOff, note);
    if (event.pressed) {
        // A note the map cannot hold is not started: it could never be ended.
        if (!grid.heldNotes().insert(key, voice, packPadKey(event.x, event.y)))
            return;
        grid.envelopeBindings().bind(voice, note, event.x, event.y);
        engine.noteOn(voice, note, 100);
    } else {
        // The note ends on the voice it started on, even when the tile has
        // moved to another loop since. Its binding stays: the key shows the
        // note's release.
        const auto startedOn = grid.heldNotes().take(key);
        engine.noteOff(startedOn ? *startedOn : voice, note);
    }
    updateGridHeldNotesFlag();
    traceAndRecordGridIsoKey(event, action);
}

void YEMTProcessor::traceAndRecordGridIsoKey(const GridInputEvent& event, const GridAction& action)
{
    if (isGridPatternDebugEnabled())
        yemt::logGridPatternDebug("live_iso tile=%u %s %s x=%u y=%u t=%.6f", static_cast<unsigned>(event.tile),
                                  event.pressed ? "down" : "up", describeGridEvent(action).text,
                                  static_cast<unsigned>(event.x), static_cast<unsigned>(event.y), event.timeSeconds);
    recordGridPatternEvent(event.tile, action, event.timeSeconds);
}

void YEMTProcessor::endGridNoteStartedByKey(const GridInputEvent& event)
{
    const auto held = grid.heldNotes().takeStartedBy(packPadKey(event.x, event.y));
    if (!held)
        return;
    const auto note = static_cast<std::uint8_t>(held->key & 0xff);
    engine.noteOff(held->voice, note);
    updateGridHeldNotesFlag();
    // The note's start went into the tile's pattern when it was played; so
    // does its end.
    traceAndRecordGridIsoKey(event, gridNoteAction(GridEventType::noteOff, note));
}

void YEMTProcessor::handleGridSliceKey(const GridInputEvent& event, std::uint32_t lx, std::uint32_t ly,
                                       yemt::VoiceHandle voice)
{
    auto& state = grid.state();
    if (holdOnPress(state, event, PadKind::slice, lx, ly))
        return;
    const auto padKey = packPadKey(event.x, event.y);
    const auto released =
        state.editPads([&](GridPadKeys& pads) { return pads.release(event.tile, PadKind::slice, padKey); });
    if (!released)
        return;
    // A tap jumps there; with another slice key held, the window spans the
    // two (the one pressed last, when several are held).
    GridAction action;
    const double p = released->released.position;
    if (released->stillHeld) {
        const double q = released->stillHeld->position;
        action.type = static_cast<std::uint8_t>(GridEventType::sliceSetSpan);
        action.normalizedA = std::min(p, q);
        action.normalizedB = std::max(p, q);
    } else {
        action.type = static_cast<std::uint8_t>(GridEventType::sliceCut);
        action.normalizedA = p;
    }
    if (isGridPatternDebugEnabled())
        yemt::logGridPatternDebug("live_slice tile=%u %s t=%.6f", static_cast<unsigned>(event.tile),
                                  describeGridEvent(action).text, event.timeSeconds);
    applyGridEvent(voice, action);
    recordGridPatternEvent(event.tile, action, event.timeSeconds);
}

void YEMTProcessor::handleGridMixPad(const GridInputEvent& event, std::uint32_t lx, std::uint32_t ly,
                                     yemt::VoiceHandle voice)
{
    auto& state = grid.state();
    if (holdOnPress(state, event, PadKind::mix, lx, ly))
        return;
    yemt::GridModulationEvent modulation;
    const auto release = state.editPads([&](GridPadKeys& pads) {
        const auto result = releaseChordKey(pads, event, PadKind::mix, panSweep | volumeSweep);
        if (!result.apply)
            return result;
        const auto& own = result.own;
        modulation.voice = voice;
        modulation.pan = own.pan;
        modulation.volumeDb = own.volumeDb;
        // Alone it stops both sweeps; with a key still held, each of pan and
        // volume sweeps between the two keys when they differ.
        modulation.panSweep = yemt::GridSweep{};
        modulation.volumeSweep = yemt::GridSweep{};
        if (result.other) {
            modulation.panSweep = sweepBetween(own.pan, result.other->pan);
            modulation.volumeSweep =
                sweepBetween(yemt::clampVolumeDb(own.volumeDb), yemt::clampVolumeDb(result.other->volumeDb));
            pads.setSweeps(event.tile, panSweep | volumeSweep,
                           static_cast<std::uint8_t>((modulation.panSweep->enabled ? panSweep : 0)
                                                     | (modulation.volumeSweep->enabled ? volumeSweep : 0)));
        }
        return result;
    });
    if (!release.apply)
        return;
    applyGridPanVolume(voice, release.own.pan, release.own.volumeDb);
    queueGridModulationEvent(modulation);
}

void YEMTProcessor::handleGridRatePad(const GridInputEvent& event, std::uint32_t lx, std::uint32_t ly,
                                      yemt::VoiceHandle voice)
{
    auto& state = grid.state();
    if (holdOnPress(state, event, PadKind::rate, lx, ly))
        return;
    yemt::GridModulationEvent modulation;
    const auto release = state.editPads([&](GridPadKeys& pads) {
        const auto result = releaseChordKey(pads, event, PadKind::rate, rateSweep);
        if (!result.apply)
            return result;
        modulation.voice = voice;
        modulation.rate = result.own.rate;
        modulation.rateSweep = yemt::GridSweep{};
        if (result.other) {
            modulation.rateSweep = sweepBetween(result.own.rate, result.other->rate);
            pads.setSweeps(event.tile, rateSweep, modulation.rateSweep->enabled ? rateSweep : 0);
        }
        return result;
    });
    if (!release.apply)
        return;
    const double rate = std::clamp(release.own.rate, -4.0, 4.0);
    engine.setRate(voice, rate);
    yemt::LoopParametersPatch patch;
    patch.set(yemt::ControlParamId::playbackRate, rate);
    patchLoopParameters(voice, patch);
    queueGridModulationEvent(modulation);
}

void YEMTProcessor::applyGridPanVolume(yemt::VoiceHandle voice, std::optional<double> pan,
                                       std::optional<double> volumeDb)
{
    if (!pan && !volumeDb)
        return;
    yemt::VoiceParameterUpdate update;
    yemt::LoopParametersPatch patch;
    if (pan) {
        const double value = std::isnan(*pan) ? 0.0 : std::clamp(*pan, -1.0, 1.0);
        update.pan = value;
        update.panRampSeconds = kPadRampSeconds;
        update.hasPan = 1;
        patch.set(yemt::ControlParamId::pan, value);
        patch.panSmoothingSeconds = kPadRampSeconds;
    }
    if (volumeDb) {
        // Silence reaches the engine as minus infinity and is stored as the
        // stored values' floor, -160 dB, which reads back as silence (a
        // stored state never holds an infinity).
        update.volumeDb = yemt::volumeDbToEngineDb(*volumeDb);
        update.volumeRampSeconds = kPadRampSeconds;
        update.hasVolumeDb = 1;
        patch.set(yemt::ControlParamId::volumeDb, yemt::clampVolumeDb(*volumeDb));
        patch.volumeSmoothingSeconds = kPadRampSeconds;
    }
    engine.applyParameterUpdate(voice, update);
    patchLoopParameters(voice, patch);
}

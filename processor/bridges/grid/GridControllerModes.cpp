// The play area of a tile in its four modes: the isomorphic keyboard, the
// slice field, the pan/volume pad and the rate pad.
//
// Audio thread only. The held pad keys are read and changed under the grid
// state's spin lock, released before any engine call, parameter patch or
// queue operation. The pads reach a loop two ways at once: the engine's pan,
// volume or rate right away (with the pads' half-second ramp), and a grid
// modulation event that moves the loop's control state (its base values and
// sweeps) in the next block, so the LFO pass and the editor follow.
#include "processor/bridges/grid/GridController.h"

#include "engine/LoopEngine.h"
#include "processor/DebugSwitches.h"
#include "processor/bridges/grid/GridGeometry.h"
#include "processor/control/ValueFunctions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace yemt {

using namespace grid;

namespace {

constexpr double kPadRampSeconds = 0.5;
constexpr double kSweepEpsilon = 1e-9;

GridSweep sweepBetween(double a, double b)
{
    return GridSweep{std::abs(a - b) > kSweepEpsilon, std::min(a, b), std::max(a, b)};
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

void GridController::handleIsoKey(const GridInputEvent& event, std::uint32_t lx, std::uint32_t ly, VoiceHandle voice)
{
    const auto note = gridIsoNote(lx, ly);
    const auto key = packTileNoteKey(event.tile, note);
    const auto action = gridNoteAction(event.pressed ? GridEventType::noteOn : GridEventType::noteOff, note);
    if (event.pressed) {
        // A note the map cannot hold is not started: it could never be ended.
        if (!heldNoteMap.insert(key, voice, packPadKey(event.x, event.y)))
            return;
        bindings.bind(voice, note, event.x, event.y);
        engine.noteOn(voice, note, 100);
    } else {
        // The note ends on the voice it started on, even when the tile has
        // moved to another loop since. Its binding stays: the key shows the
        // note's release.
        const auto startedOn = heldNoteMap.take(key);
        engine.noteOff(startedOn ? *startedOn : voice, note);
    }
    updateHeldNotesFlag();
    traceAndRecordIsoKey(event, action);
}

void GridController::traceAndRecordIsoKey(const GridInputEvent& event, const GridAction& action)
{
    if (isGridPatternDebugEnabled())
        logGridPatternDebug("live_iso tile=%u %s %s x=%u y=%u t=%.6f", static_cast<unsigned>(event.tile),
                            event.pressed ? "down" : "up", describeGridEvent(action).text,
                            static_cast<unsigned>(event.x), static_cast<unsigned>(event.y), event.timeSeconds);
    recordPatternEvent(event.tile, action, event.timeSeconds);
}

void GridController::endNoteStartedByKey(const GridInputEvent& event)
{
    const auto held = heldNoteMap.takeStartedBy(packPadKey(event.x, event.y));
    if (!held)
        return;
    const auto note = static_cast<std::uint8_t>(held->key & 0xff);
    engine.noteOff(held->voice, note);
    updateHeldNotesFlag();
    // The note's start went into the tile's pattern when it was played; so
    // does its end.
    traceAndRecordIsoKey(event, gridNoteAction(GridEventType::noteOff, note));
}

void GridController::handleSliceKey(const GridInputEvent& event, std::uint32_t lx, std::uint32_t ly, VoiceHandle voice)
{
    auto& state = gridState;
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
        logGridPatternDebug("live_slice tile=%u %s t=%.6f", static_cast<unsigned>(event.tile),
                            describeGridEvent(action).text, event.timeSeconds);
    applyAction(voice, action);
    recordPatternEvent(event.tile, action, event.timeSeconds);
}

void GridController::handleMixPad(const GridInputEvent& event, std::uint32_t lx, std::uint32_t ly, VoiceHandle voice)
{
    auto& state = gridState;
    if (holdOnPress(state, event, PadKind::mix, lx, ly))
        return;
    GridModulationEvent modulation;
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
        modulation.panSweep = GridSweep{};
        modulation.volumeSweep = GridSweep{};
        if (result.other) {
            modulation.panSweep = sweepBetween(own.pan, result.other->pan);
            modulation.volumeSweep = sweepBetween(clampVolumeDb(own.volumeDb), clampVolumeDb(result.other->volumeDb));
            pads.setSweeps(event.tile, panSweep | volumeSweep,
                           static_cast<std::uint8_t>((modulation.panSweep->enabled ? panSweep : 0)
                                                     | (modulation.volumeSweep->enabled ? volumeSweep : 0)));
        }
        return result;
    });
    if (!release.apply)
        return;
    applyPanVolume(voice, release.own.pan, release.own.volumeDb);
    modulationQueue.push(modulation);
}

void GridController::handleRatePad(const GridInputEvent& event, std::uint32_t lx, std::uint32_t ly, VoiceHandle voice)
{
    auto& state = gridState;
    if (holdOnPress(state, event, PadKind::rate, lx, ly))
        return;
    GridModulationEvent modulation;
    const auto release = state.editPads([&](GridPadKeys& pads) {
        const auto result = releaseChordKey(pads, event, PadKind::rate, rateSweep);
        if (!result.apply)
            return result;
        modulation.voice = voice;
        modulation.rate = result.own.rate;
        modulation.rateSweep = GridSweep{};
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
    LoopParametersPatch patch;
    patch.set(ControlParamId::playbackRate, rate);
    host.patchLoopParameters(voice, patch);
    modulationQueue.push(modulation);
}

void GridController::applyPanVolume(VoiceHandle voice, std::optional<double> pan, std::optional<double> volumeDb)
{
    if (!pan && !volumeDb)
        return;
    VoiceParameterUpdate update;
    LoopParametersPatch patch;
    if (pan) {
        const double value = std::isnan(*pan) ? 0.0 : std::clamp(*pan, -1.0, 1.0);
        update.pan = value;
        update.panRampSeconds = kPadRampSeconds;
        update.hasPan = 1;
        patch.set(ControlParamId::pan, value);
        patch.panSmoothingSeconds = kPadRampSeconds;
    }
    if (volumeDb) {
        // Silence reaches the engine as minus infinity and is stored as the
        // stored values' floor, -160 dB, which reads back as silence (a
        // stored state never holds an infinity).
        update.volumeDb = volumeDbToEngineDb(*volumeDb);
        update.volumeRampSeconds = kPadRampSeconds;
        update.hasVolumeDb = 1;
        patch.set(ControlParamId::volumeDb, clampVolumeDb(*volumeDb));
        patch.volumeSmoothingSeconds = kPadRampSeconds;
    }
    engine.applyParameterUpdate(voice, update);
    host.patchLoopParameters(voice, patch);
}

} // namespace yemt

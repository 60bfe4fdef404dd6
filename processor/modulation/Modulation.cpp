/*
 * Writes host parameter values, LFO values and grid events into the control state and pushes that
 * state out through ModulationHost. For a loop, applyLoopModulation evaluates the enabled LFOs,
 * fits an LFO-driven window into the recorded content, throttles it and pushes. The changed and
 * dirty flags in the state carry pending work from one call to the next and are lowered only after
 * a push was accepted. Global values follow the same pattern with a single dirty flag and no
 * throttle.
 */
#include "processor/modulation/Modulation.h"

#include "processor/control/ValueFunctions.h"
#include "processor/control/ValueRanges.h"
#include "processor/modulation/GridModulationQueue.h"
#include "processor/modulation/LfoMath.h"

#include <algorithm>
#include <cmath>

namespace yemt {

namespace Id = ControlParamId;

namespace {

double percent(double value)
{
    return std::clamp(value, 0.0, 100.0);
}

// Input slots and the live input share the percentage clamp in both paths.
bool applyPercentValue(ModulationHost& host, VoiceHandle loop, LoopControlValues& v, int id, double value)
{
    if (id == Id::inputLivePercent) {
        v.inputLivePercent = percent(value);
        return true;
    }
    if (id >= Id::firstInputSlot && id <= Id::lastInputSlot) {
        // Percentages are stored by the number of the loop that feeds the slot, not by the slot: a
        // slot fed by loop 5 writes index 4.
        const int number = host.inputSlotLoopNumber(loop, id - Id::firstInputSlot);
        if (number >= 1 && number <= 16)
            v.loopInputPercentByLoopNumber[static_cast<std::size_t>(number - 1)] = percent(value);
        // A slot with no loop behind it still counts as handled. The value is dropped, and the
        // caller does not go on to look the id up as an ordinary field.
        return true;
    }
    return false;
}

void raiseWindowFlag(int id, WindowFlags& flags)
{
    if (id == Id::loopLengthSeconds)
        flags.lengthChanged = true;
    else if (id == Id::loopStartSeconds)
        flags.startChanged = true;
}

} // namespace

WindowThrottle windowThrottleFor(std::uint8_t profile, double sampleRate)
{
    const double samples = profile == 1 ? 1024.0 : profile == 2 ? 4096.0 : 2048.0;
    const double rate = std::isfinite(sampleRate) ? std::max(sampleRate, 1.0) : 1.0;
    // The default profile at 48000 Hz gives an interval of 2048 / 48000, about 0.043 s, and a
    // smallest move of 2048 / 16384 = 0.125 s, which does not depend on the rate.
    return {samples / rate, samples / 16384.0};
}

void applyHostControlValue(ModulationHost& host, VoiceHandle loop, LoopControlValues& v, WindowFlags& flags, int id,
                           double value)
{
    if (applyPercentValue(host, loop, v, id, value))
        return;
    switch (id) {
    // The host counts the bass frequency in MIDI note numbers.
    case Id::tapeBassFrequency: v.tapeBassFrequency = bassNoteToHz(value); return;
    case Id::tapeStopMode: v.tapeStopMode = roundHalfToEvenClamped(value, 0, kLastTapeStopMode, v.tapeStopMode); return;
    case Id::midiChannelMode:
        v.midiChannelMode =
            roundHalfToEvenClamped(value, MidiChannelMode::none, MidiChannelMode::channel16, v.midiChannelMode);
        return;
    case Id::noteMode:
        v.noteMode = roundHalfToEvenClamped(value, NoteMode::fromPlayPosition, NoteMode::fromWindowStart, v.noteMode);
        return;
    case Id::recordMode:
        v.recordMode = roundHalfToEvenClamped(value, RecordMode::continuous, RecordMode::fixedLength, v.recordMode);
        return;
    case Id::dawSyncEnabled:
        // NaN compares false with 0.5 and would switch the sync off, so it is kept out here.
        if (!std::isnan(value))
            v.dawSyncEnabled = value >= 0.5;
        return;
    default: break;
    }
    // The ids left over are plain numbers. An id without a field gives null and is ignored.
    if (double* field = loopControlField(v, id)) {
        *field = value;
        raiseWindowFlag(id, flags);
    }
}

std::optional<double> hostControlValueOf(const LoopControlValues& v, int id, int inputSlotNumber)
{
    if (id >= Id::firstInputSlot && id <= Id::lastInputSlot) {
        // The id alone does not say which percentage is meant, because they are stored by loop
        // number. The caller has to resolve the slot first.
        if (inputSlotNumber < 1 || inputSlotNumber > 16)
            return std::nullopt;
        return v.loopInputPercentByLoopNumber[static_cast<std::size_t>(inputSlotNumber - 1)];
    }
    switch (id) {
    case Id::inputLivePercent: return v.inputLivePercent;
    case Id::tapeBassFrequency: return bassHzToNote(v.tapeBassFrequency);
    case Id::tapeStopMode: return static_cast<double>(v.tapeStopMode);
    case Id::midiChannelMode: return static_cast<double>(v.midiChannelMode);
    case Id::noteMode: return static_cast<double>(v.noteMode);
    case Id::recordMode: return static_cast<double>(v.recordMode);
    case Id::dawSyncEnabled: return v.dawSyncEnabled ? 1.0 : 0.0;
    default: break;
    }
    if (const double* field = loopControlField(v, id))
        return *field;
    return std::nullopt;
}

void applyLfoControlValue(ModulationHost& host, VoiceHandle loop, LoopControlState& state, WindowFlags& flags, int id,
                          double value)
{
    // Refusing a value that is not finite leaves the field at its previous value.
    if (!std::isfinite(value) || !ControlParamId::acceptsLfo(id) || id >= Id::loopIdCount)
        return;
    if (applyPercentValue(host, loop, state, id, value))
        return;
    if (double* field = loopControlField(state, id)) {
        *field = value;
        // Both sets of flags go up: the caller's describe this call, while the state's own stay
        // raised until applyLoopModulation has pushed the window.
        raiseWindowFlag(id, flags);
        if (id == Id::loopLengthSeconds)
            state.lengthChanged = true;
        else if (id == Id::loopStartSeconds)
            state.startChanged = true;
    }
}

// The order matters: LFO values are written first, the window is fitted to the content next, and
// only the fitted window is throttled and pushed. When the host refuses the push, the flags stay
// as they are, so pending changes go out with a later call.
bool applyLoopModulation(ModulationHost& host, VoiceHandle loop, LoopControlState& state, double now,
                         const WindowThrottle& throttle, WindowHistory history)
{
    bool lfoApplied = false;
    // Needed only as an argument. The decision below reads the state's flags, because those also
    // hold moves that were held back earlier.
    WindowFlags callerFlags;
    for (int id = 0; id < Id::loopIdCount; ++id) {
        const auto& lfo = state.lfos[static_cast<std::size_t>(id)];
        if (!lfo.enabled || !Id::acceptsLfo(id))
            continue;
        applyLfoControlValue(host, loop, state, callerFlags, id, lfo.valueAt(now));
        lfoApplied = true;
    }

    // Keep an LFO-driven window inside the recorded content. Only those: the
    // engine reports the content of a loop with nothing recorded as its
    // current window, and its content lags a block behind a queued window
    // change, so clamping a plain edit would pull it back to where it was.
    const bool windowModulated = state.lfos[Id::loopStartSeconds].enabled || state.lfos[Id::loopLengthSeconds].enabled;
    // The placeholder status skips the fitting below without asking the engine when no LFO drives
    // the window.
    const auto engineState = windowModulated ? host.loopState(loop) : LoopState{EngineStatus::invalid_state};
    if (engineState.status == EngineStatus::ok && std::isfinite(engineState.contentStartSeconds)
        && std::isfinite(engineState.contentEndSeconds)
        && engineState.contentEndSeconds > engineState.contentStartSeconds) {
        const double contentStart = engineState.contentStartSeconds;
        const double contentEnd = engineState.contentEndSeconds;
        // The length is settled before the start, because the latest start that fits depends on
        // it. With content from 2 to 10 s, length 3 and start 9, the start becomes 7; a start of 1
        // becomes 2.
        double length = std::isfinite(state.loopLengthSeconds) && state.loopLengthSeconds > 0.0
                            ? state.loopLengthSeconds
                            : std::max(engineState.windowLengthSeconds, 0.000001);
        length = length < 0.000001 ? 0.000001 : std::min(contentEnd - contentStart, length);
        // A NaN start fails the first comparison, and std::min then returns its first argument,
        // the latest start that fits. Swapping the arguments would let the NaN through.
        const double start = state.loopStartSeconds < contentStart
                                 ? contentStart
                                 : std::min(std::max(contentEnd - length, contentStart), state.loopStartSeconds);
        // Negated so that it also holds when the old value was NaN; replacing it then counts as a
        // change.
        if (!(std::abs(length - state.loopLengthSeconds) <= 0.000001))
            state.lengthChanged = true;
        if (!(std::abs(start - state.loopStartSeconds) <= 0.000001))
            state.startChanged = true;
        state.loopLengthSeconds = length;
        state.loopStartSeconds = start;
    }

    if (!lfoApplied && !state.startChanged && !state.lengthChanged && !state.dirty)
        return false;

    const WindowFlags loopFlags{state.lengthChanged, state.startChanged};
    WindowChange mode = loopFlags.windowChange();
    // Only LFO-driven windows are throttled: a one-off edit always reaches the
    // engine, and a held-back LFO move keeps its flags for a later block.
    bool heldBack = false;
    if (mode != WindowChange::none && windowModulated) {
        const double* lastTime = history.applyTimes.find(loop);
        // A loop without an earlier push gets a time far in the past, so the interval does not
        // hold back its first move.
        const double last = lastTime != nullptr ? *lastTime : -1.0e12;
        if (now - last < throttle.intervalSeconds) {
            heldBack = true;
        } else if (const auto* lastWindow = history.appliedWindows.find(loop)) {
            // A move is held back only when both start and length are close to the last push. At a
            // smallest move of 0.125 s, shifting the start by 0.2 s is enough to send both.
            heldBack = std::abs(lastWindow->start - state.loopStartSeconds) < throttle.smallestMoveSeconds
                       && std::abs(lastWindow->length - state.loopLengthSeconds) < throttle.smallestMoveSeconds;
        }
        // Only the window is left out of the push; the loop's other values still go to the host.
        if (heldBack)
            mode = WindowChange::none;
    }

    if (!host.applyLoopControls(loop, state, mode))
        return false;
    // The history is written after the host accepted the push, so a refused window does not start
    // a new interval.
    if (mode != WindowChange::none) {
        history.applyTimes.assign(loop, now);
        history.appliedWindows.assign(loop, WindowSeconds{state.loopStartSeconds, state.loopLengthSeconds});
    }
    if (!heldBack) {
        state.lengthChanged = false;
        state.startChanged = false;
    }
    // Lowered even when the window was held back: the other values have gone out, and the window
    // has its own flags.
    state.dirty = false;
    return true;
}

bool anyGlobalLfoEnabled(const ControlBlock& controls)
{
    for (const auto& lfo : controls.lfos)
        if (lfo.enabled)
            return true;
    return false;
}

bool applyGlobalModulation(ModulationHost& host, ControlBlock& controls, double now)
{
    bool lfoApplied = false;
    for (const auto& target : kGlobalSettings) {
        // The write below goes through the target's number member, so settings stored as another
        // kind are skipped.
        if (target.kind != StoredKind::number || !Id::acceptsLfo(target.id))
            continue;
        const auto& lfo = controls.lfos[static_cast<std::size_t>(target.id)];
        if (!lfo.enabled)
            continue;
        double value = lfo.valueAt(now);
        if (!std::isfinite(value))
            continue;
        // std::round takes halves away from zero: 2.5 becomes 3.
        if (target.whole)
            value = std::round(value);
        controls.*(target.number) = value;
        lfoApplied = true;
    }
    // An enabled LFO with a finite value leads to a push on each call, even if the value did not
    // move.
    if (!lfoApplied && !controls.globalsDirty)
        return false;
    host.applyGlobalValues(controls);
    controls.globalsDirty = false;
    return true;
}

bool applyGridModulationEvent(LoopControlState& state, const GridModulationEvent& event, double now)
{
    bool applied = false;
    // Set values are written before the sweeps are handled, so a sweep in the same event starts
    // from the value just set. Infinite values are dropped here, which is why the volume is
    // clamped before it is passed in.
    const auto set = [&](double& field, const std::optional<double>& value) {
        if (value && std::isfinite(*value)) {
            field = *value;
            state.dirty = true;
            applied = true;
        }
    };
    set(state.pan, event.pan);
    // A pad's silence is minus infinity: the stored floor, -160 dB.
    if (event.volumeDb && !std::isnan(*event.volumeDb))
        set(state.volumeDb, clampVolumeDb(*event.volumeDb));
    set(state.playbackRate, event.rate);

    const auto sweep = [&](int id, double field, const std::optional<GridSweep>& value) {
        if (!value)
            return;
        auto& lfo = state.lfos[static_cast<std::size_t>(id)];
        applied = true;
        // Switching a sweep off leaves the slot's range, period and phase in place and the field
        // at its current value.
        if (!value->enabled) {
            lfo.enabled = false;
            return;
        }
        lfo.enabled = true;
        lfo.initialized = true;
        lfo.min = value->min;
        lfo.max = value->max;
        // Range and period must be settled before the phase is computed, since the phase depends
        // on them. The test also catches a NaN period.
        if (!(lfo.period > 0.0))
            lfo.period = 10.0;
        lfo.phase = sweepPhaseForValue(lfo, now, field);
    };
    sweep(Id::pan, state.pan, event.panSweep);
    sweep(Id::volumeDb, state.volumeDb, event.volumeSweep);
    sweep(Id::playbackRate, state.playbackRate, event.rateSweep);
    return applied;
}

} // namespace yemt

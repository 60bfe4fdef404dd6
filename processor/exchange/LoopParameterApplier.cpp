// See LoopParameterApplier.h for the thread rules.
#include "processor/exchange/LoopParameterApplier.h"

#include "processor/control/ParameterTable.h"
#include "processor/control/ValueFunctions.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace yemt {

namespace {

// The finite test comes first because std::max(NaN, 0.005) returns NaN. NaN, infinity and anything
// shorter than 0.005 s all come out as 0.005, while 2.0 stays 2.0.
double atLeastMinimumLength(double seconds)
{
    return std::isfinite(seconds) ? std::max(seconds, 0.005) : 0.005;
}

double engineVolumeDb(double db)
{
    // NaN fails every comparison below and would pass through std::clamp unchanged, so it is
    // turned into 0 dB first.
    if (std::isnan(db))
        return 0.0;
    // The bottom of the range means true silence, not a very small gain: -160 and -200 both become
    // negative infinity. The threshold sits just above -160 so that a value off by a rounding
    // error still counts. Above it only the upper clamp can change a value, as 20 dB to 12.
    if (db <= -159.999999999)
        return -std::numeric_limits<double>::infinity();
    if (db == std::numeric_limits<double>::infinity())
        return 12.0;
    return std::clamp(db, -160.0, 12.0);
}

// A ramp of zero is kept; a negative, NaN or infinite one is replaced by 0.05 s.
double rampOrDefault(double seconds)
{
    return std::isfinite(seconds) && seconds >= 0.0 ? seconds : 0.05;
}

int code(EngineStatus status)
{
    return static_cast<int>(status);
}

void storeValues(LoopParameters& p, const LoopControlValues& v, double panRamp, double volumeRamp)
{
    // The assignment below overwrites the loop window along with everything else. The old start
    // and length are put back because apply() stores those only when the request changes them.
    const double keepStart = p.loopStartSeconds;
    const double keepLength = p.loopLengthSeconds;
    static_cast<LoopControlValues&>(p) = v;
    p.loopStartSeconds = keepStart;
    p.loopLengthSeconds = keepLength;
    p.panSmoothingSeconds = panRamp;
    p.volumeSmoothingSeconds = volumeRamp;
    // These limits must follow the whole-struct assignment, which would otherwise put the
    // unlimited values back.
    p.tapeStopMode = std::clamp(v.tapeStopMode, 0, kLastTapeStopMode);
    p.midiChannelMode = clampMidiChannelMode(v.midiChannelMode);
    p.noteMode = clampTwoStateMode(v.noteMode);
    p.recordMode = clampTwoStateMode(v.recordMode);
    p.inputLivePercent = std::clamp(v.inputLivePercent, 0.0, 100.0);
}

} // namespace

LoopParameterApplier::LoopParameterApplier(LoopEngine& e, LoopRegistry& r) : engine(e), registry(r) {}

// Works on the engine first and on the registry last, and only when each status it collected is
// ok. On failure it returns false with the stored parameters untouched; engine calls that had
// already succeeded are not rolled back.
bool LoopParameterApplier::apply(VoiceHandle id, const LoopApplyRequest& request, juce::String* status)
{
    const auto& v = request.values;
    const double newLength = atLeastMinimumLength(v.loopLengthSeconds);
    double currentLength = newLength;
    // When the request leaves the length alone, its loopLengthSeconds need not match the engine's,
    // so the fade limit is taken from the engine's length. If the engine can't tell, the requested
    // length is used.
    if (!setsWindowLength(request.window)) {
        const auto engineLength = engine.loopLengthSeconds(id);
        if (engineLength.status == EngineStatus::ok)
            currentLength = atLeastMinimumLength(engineLength.value);
    }
    const double fade = std::clamp(std::isfinite(v.fadeTimeSeconds) ? v.fadeTimeSeconds : 0.0, 0.0, 10.0);
    // A quarter of the loop is the longest fade allowed further down: a 2 s loop with a 1 s fade
    // gets 0.5 s.
    const double postRoll = std::max(0.25 * currentLength, 0.0);

    double panRamp = 0.05;
    double volumeRamp = 0.05;
    // The ramp times come from the stored parameters, not from the request. With nothing stored
    // for this loop the pointer is null and both stay at 0.05 s.
    registry.readParameters(id, [&panRamp, &volumeRamp](const LoopParameters* stored) {
        if (stored != nullptr) {
            panRamp = rampOrDefault(stored->panSmoothingSeconds);
            volumeRamp = rampOrDefault(stored->volumeSmoothingSeconds);
        }
    });

    EngineStatus update = EngineStatus::ok;
    if (request.applyAll) {
        // Each has flag marks its value as part of the update, so a value added here needs its
        // flag set too.
        VoiceParameterUpdate u;
        u.writeGain = v.inputWriteGain;
        u.hasWriteGain = 1;
        u.keepGain = v.bufferKeepGain;
        u.hasKeepGain = 1;
        u.keepFilterCutoffHz = v.bufferKeepFilterCutoffHz;
        u.hasKeepFilterCutoffHz = 1;
        u.pan = v.pan;
        u.panRampSeconds = panRamp;
        u.hasPan = 1;
        u.volumeDb = engineVolumeDb(v.volumeDb);
        u.volumeRampSeconds = volumeRamp;
        u.hasVolumeDb = 1;
        u.note.attackSeconds = v.noteAttackSeconds;
        u.note.decaySeconds = v.noteDecaySeconds;
        u.note.sustainLevel = v.noteSustainLevel;
        u.note.releaseSeconds = v.noteReleaseSeconds;
        u.note.startMode = engineNoteStartMode(v.noteMode);
        u.note.startSpreadPercent = v.noteStartPercent;
        u.note.resetEverySeconds = v.resetEverySeconds;
        u.note.resetToPercent = v.resetToPercent;
        u.hasNote = 1;
        u.tapeStopMode = static_cast<std::uint8_t>(std::clamp(v.tapeStopMode, 0, kLastTapeStopMode));
        u.hasTapeStopMode = 1;
        update = engine.applyParameterUpdate(id, u);
    }

    EngineStatus window = EngineStatus::ok;
    switch (request.window) {
    case WindowChange::start: window = engine.setLoopStartSeconds(id, v.loopStartSeconds); break;
    case WindowChange::length: window = engine.setLoopLengthSeconds(id, newLength); break;
    // Start and length together go in one call that takes the window's end, not its length: start
    // 1.0 with length 0.5 gives 1.0 to 1.5.
    case WindowChange::startAndLength:
        window = engine.scheduleLoopWindow(id, v.loopStartSeconds, v.loopStartSeconds + newLength);
        break;
    case WindowChange::none: break;
    }

    // The values with a setter of their own, in the table's order, the fade
    // taking two calls (its own and the record tail's).
    EngineStatus calls[kEngineSetterCalls] = {};
    // Entries for calls that are not made must read as ok, both in the check and in the status
    // line, whatever number ok has.
    std::fill(std::begin(calls), std::end(calls), EngineStatus::ok);
    if (request.applyAll) {
        const double shortFade = std::min(postRoll, fade);
        std::size_t n = 0;
        // Each setter row takes one entry of calls and each fade row two, so kEngineSetterCalls
        // must cover that sum. The status line below walks the table the same way to match codes
        // to names; change both loops together.
        for (const auto& p : kLoopParameters) {
            if (p.route == EngineRoute::setter) {
                // The row names both the engine method and the value's field through member
                // pointers; engineOffset is added to the value on its way to the engine only, so
                // the stored value stays without it.
                calls[n++] = (engine.*(p.setter))(id, v.*(p.number) + p.engineOffset);
            } else if (p.route == EngineRoute::fade) {
                calls[n++] = engine.setFadeSeconds(id, shortFade);
                calls[n++] = engine.setRecordTailSeconds(id, shortFade);
            }
        }
        // Routing reports no status, so it has no influence on the result.
        applyInputRouting(id, v);
    }

    bool ok = window == EngineStatus::ok;
    if (request.applyAll) {
        ok = ok && update == EngineStatus::ok;
        for (const auto s : calls)
            ok = ok && s == EngineStatus::ok;
    }

    if (status != nullptr) {
        // Built only when asked for: the audio thread passes no status.
        juce::String line = "update=" + juce::String(code(update)) + " loopWindow=" + juce::String(code(window));
        std::size_t n = 0;
        for (const auto& p : kLoopParameters) {
            if (p.route == EngineRoute::setter)
                line << p.logName << code(calls[n++]);
            else if (p.route == EngineRoute::fade) {
                line << " fade=" << code(calls[n++]);
                line << " postRoll=" << code(calls[n++]);
            }
        }
        *status = line;
    }
    if (!ok)
        return false;

    // The window fields are written after storeValues, which keeps the old ones. The length stored
    // is the limited one the engine was given, not the one requested.
    registry.editParameters(id, request.applyAll, [&](LoopParameters* p) {
        if (request.applyAll)
            storeValues(*p, v, panRamp, volumeRamp);
        if (setsWindowStart(request.window))
            p->loopStartSeconds = v.loopStartSeconds;
        if (setsWindowLength(request.window))
            p->loopLengthSeconds = newLength;
    });
    return true;
}

void LoopParameterApplier::applyInputRouting(VoiceHandle id, const LoopControlValues& values)
{
    // A loop that is not in the registry has no loop number to compare with, so nothing is routed,
    // not even its live input.
    const auto* own = registry.find(id);
    if (own == nullptr)
        return;
    const double live = std::clamp(values.inputLivePercent, 0.0, 100.0) / 100.0;
    engine.setLiveInputGain(id, live, live);
    // Sets the gain from each other loop into this one. The range test protects the array index,
    // loop 3 reading entry 2, and a record with this loop's own number is skipped, so its route is
    // left as it was.
    for (const auto& record : registry.records()) {
        if (record.loopNumber == own->loopNumber || record.loopNumber < 1 || record.loopNumber > 16)
            continue;
        const double percent = values.loopInputPercentByLoopNumber[static_cast<std::size_t>(record.loopNumber - 1)];
        // NaN counts as 0 percent, since the clamp would let it through; 50 becomes a gain of 0.5.
        const double gain = std::clamp(std::isnan(percent) ? 0.0 : percent, 0.0, 100.0) / 100.0;
        engine.setRouteGain(record.id, id, gain, gain);
    }
}

void LoopParameterApplier::reapplyRouting(const LoopSlotTable<LoopControlState>& loopControls)
{
    const auto& loops = registry.records();
    // Clears first, because applyInputRouting skips some routes and a loop with neither control
    // state nor stored parameters is not visited by it at all. Without this pass those would keep
    // their old gains. Three loops mean six routes cleared.
    for (const auto& destination : loops) {
        engine.setLiveInputGain(destination.id, 0.0, 0.0);
        for (const auto& source : loops)
            if (!loopIdEquals(source.id, destination.id))
                engine.setRouteGain(source.id, destination.id, 0.0, 0.0);
    }
    for (const auto& record : loops) {
        if (const auto* state = loopControls.find(record.id)) {
            applyInputRouting(record.id, *state);
        } else if (const auto stored = registry.storedParameters(record.id)) {
            applyInputRouting(record.id, stored->controlValues());
        }
    }
}

} // namespace yemt

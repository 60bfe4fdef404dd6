// A loop's stored parameters and the one path that pushes them into its voice
// in a fixed order, plus the loop's input routing. Runs on the message thread
// (editor, presets, import, duplicate, host API) and on the audio thread (host
// parameters, modulation). Engine setters are safe from any thread and window
// changes go through the engine's multi-producer command ring; the stored
// records are copied whole under loopParametersLock.
#include "processor/YEMTProcessor.h"

#include "engine/Clamp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Lock = juce::SpinLock::ScopedLockType;

// Returns at least 0.005 s. The finite test comes first because std::max(NaN, 0.005) would return
// NaN; 0.001 becomes 0.005 and 2.0 stays 2.0.
double atLeastMinimumLength(double seconds)
{
    return std::isfinite(seconds) ? std::max(seconds, 0.005) : 0.005;
}

// The NaN test has to lead: comparisons with NaN are false, so std::clamp would hand it through.
// Values at the bottom of the range turn into negative infinity, so -200 gives full silence
// instead of -160 dB, while 20 gives 12.
double engineVolumeDb(double db)
{
    if (std::isnan(db))
        return 0.0;
    if (db <= -159.999999999)
        return -std::numeric_limits<double>::infinity();
    if (db == std::numeric_limits<double>::infinity())
        return 12.0;
    return std::clamp(db, -160.0, 12.0);
}

// Zero is kept as a valid, immediate ramp; negative, infinite and NaN values give 0.05 s.
double rampOrDefault(double seconds)
{
    return std::isfinite(seconds) && seconds >= 0.0 ? seconds : 0.05;
}

int code(yemt::EngineStatus status)
{
    return static_cast<int>(status);
}

// Replaces the control values of a stored record but leaves its loop window alone, because the
// caller writes start and length itself for the window modes that changed them.
void storeValues(yemt::LoopParameters& p, const yemt::LoopControlValues& v, double panRamp, double volumeRamp)
{
    const double keepStart = p.loopStartSeconds;
    const double keepLength = p.loopLengthSeconds;
    // Assigns the whole base part at once, raw values and window included. The window therefore
    // has to be saved before this line, and the clamps below have to follow it.
    static_cast<yemt::LoopControlValues&>(p) = v;
    p.loopStartSeconds = keepStart;
    p.loopLengthSeconds = keepLength;
    p.panSmoothingSeconds = panRamp;
    p.volumeSmoothingSeconds = volumeRamp;
    p.tapeStopMode = std::clamp(v.tapeStopMode, 0, 3);
    p.midiChannelMode = std::clamp(v.midiChannelMode, 0, 17);
    p.noteMode = std::clamp(v.noteMode, 0, 1);
    p.recordMode = std::clamp(v.recordMode, 0, 1);
    p.inputLivePercent = std::clamp(v.inputLivePercent, 0.0, 100.0);
}

} // namespace

// Runs the edit on the stored record under loopParametersLock, first creating a default record for
// an unknown id; if the table gives no entry, the edit is dropped. The edit must be short and must
// not call anything that takes this lock, since juce::SpinLock is not re-entrant.
template <typename Edit>
void YEMTProcessor::editLoopParameters(yemt::VoiceHandle id, bool copyModesToRecord, Edit&& edit)
{
    const Lock hold(loopParametersLock);
    auto* p = loopParameters.find(id);
    if (p == nullptr)
        p = loopParameters.assign(id, LoopParameters{});
    if (p == nullptr)
        return;
    edit(p);
    // The MIDI path reads the two modes from the record on the audio thread
    // without this lock, so they are stored as single atomic words (writers
    // are serialised by the lock, as both threads apply values).
    if (copyModesToRecord)
        if (auto* record = findLoopRecordMutable(id)) {
            __atomic_store_n(&record->midiChannelMode, p->midiChannelMode, __ATOMIC_RELAXED);
            __atomic_store_n(&record->noteMode, p->noteMode, __ATOMIC_RELAXED);
        }
}

// Merges the set fields into the stored record and makes no engine call, so a caller that wants
// the change to be heard must also tell the engine. The modes are copied to the loop record if the
// patch holds at least one of them.
void YEMTProcessor::patchLoopParameters(yemt::VoiceHandle id, const yemt::LoopParametersPatch& patch)
{
    editLoopParameters(id, patch.midiChannelMode || patch.noteMode, [&patch](LoopParameters* p) {
        // Tests whether the patch field is set, not what it holds, so a patched 0.0 or false still
        // overwrites the stored value.
        const auto put = [](auto& field, const auto& value) {
            if (value)
                field = *value;
        };
        put(p->pan, patch.pan);
        put(p->panSmoothingSeconds, patch.panSmoothingSeconds);
        put(p->volumeDb, patch.volumeDb);
        put(p->volumeSmoothingSeconds, patch.volumeSmoothingSeconds);
        put(p->inputWriteGain, patch.inputWriteGain);
        put(p->bufferKeepGain, patch.bufferKeepGain);
        if (patch.bufferKeepFilterCutoffHz)
            p->bufferKeepFilterCutoffHz = yemt::clampKeepFilterCutoffHz(*patch.bufferKeepFilterCutoffHz);
        put(p->loopStartSeconds, patch.loopStartSeconds);
        put(p->loopLengthSeconds, patch.loopLengthSeconds);
        put(p->playbackRate, patch.playbackRate);
        put(p->fadeTimeSeconds, patch.fadeTimeSeconds);
        put(p->sendBus1, patch.sendBus1);
        put(p->tapeBias, patch.tapeBias);
        put(p->tapePregain, patch.tapePregain);
        put(p->tapeBassFrequency, patch.tapeBassFrequency);
        put(p->tapeBassBoost, patch.tapeBassBoost);
        put(p->tapeBassQ, patch.tapeBassQ);
        // The mode fields and the live percentage are limited on the way in, as in storeValues: a
        // patched mode of 7 is stored as 3.
        if (patch.tapeStopMode)
            p->tapeStopMode = std::clamp(*patch.tapeStopMode, 0, 3);
        put(p->postLowpassFrequencyHz, patch.postLowpassFrequencyHz);
        put(p->postLowpassQ, patch.postLowpassQ);
        put(p->postHighpassFrequencyHz, patch.postHighpassFrequencyHz);
        put(p->postHighpassQ, patch.postHighpassQ);
        put(p->noteAttackSeconds, patch.noteAttackSeconds);
        put(p->noteDecaySeconds, patch.noteDecaySeconds);
        put(p->noteSustainLevel, patch.noteSustainLevel);
        put(p->noteReleaseSeconds, patch.noteReleaseSeconds);
        put(p->noteStartPercent, patch.noteStartPercent);
        put(p->resetEverySeconds, patch.resetEverySeconds);
        put(p->resetToPercent, patch.resetToPercent);
        if (patch.midiChannelMode)
            p->midiChannelMode = std::clamp(*patch.midiChannelMode, 0, 17);
        if (patch.noteMode)
            p->noteMode = std::clamp(*patch.noteMode, 0, 1);
        if (patch.recordMode)
            p->recordMode = std::clamp(*patch.recordMode, 0, 1);
        if (patch.inputLivePercent)
            p->inputLivePercent = std::clamp(*patch.inputLivePercent, 0.0, 100.0);
        put(p->dawSyncEnabled, patch.dawSyncEnabled);
    });
}

bool YEMTProcessor::applyLoopControlsToEngine(yemt::VoiceHandle id, const LoopControlValues& values,
                                              std::int32_t windowMode, bool applyAll, juce::String* status)
{
    LoopApplyRequest request;
    request.values = values;
    request.windowMode = windowMode;
    request.applyAll = applyAll;
    return applyLoopParameters(id, request, status);
}

// Pushes the batch update, then the window, then the single setters and routing, and writes the
// stored record last. On false the record keeps its former values, while engine calls already made
// stay in effect.
bool YEMTProcessor::applyLoopParameters(yemt::VoiceHandle id, const LoopApplyRequest& request, juce::String* status)
{
    using yemt::EngineStatus;
    if (!engineReady) {
        if (status != nullptr)
            *status = "engine-not-ready";
        return false;
    }
    const auto& v = request.values;
    const double newLength = atLeastMinimumLength(v.loopLengthSeconds);
    double currentLength = newLength;
    // Window mode 0 changes nothing, 1 the start, 2 the length and 3 both. In modes 0 and 1 the
    // requested length is not applied, so the fade limit below must use the length the engine has
    // now; if that cannot be read, the requested one stands in.
    if (request.windowMode == 0 || request.windowMode == 1) {
        const auto engineLength = engine.loopLengthSeconds(id);
        if (engineLength.status == EngineStatus::ok)
            currentLength = atLeastMinimumLength(engineLength.value);
    }
    const double fade = std::clamp(std::isfinite(v.fadeTimeSeconds) ? v.fadeTimeSeconds : 0.0, 0.0, 10.0);
    // The fade limit is a quarter of the loop: a 2 s loop allows 0.5 s.
    const double postRoll = std::max(0.25 * currentLength, 0.0);

    double panRamp = 0.05;
    double volumeRamp = 0.05;
    {
        // The ramps come from the stored record, not from the request. The lock covers just this
        // read and must be released before editLoopParameters takes it again at the end.
        const Lock hold(loopParametersLock);
        if (const auto* stored = loopParameters.find(id)) {
            panRamp = rampOrDefault(stored->panSmoothingSeconds);
            volumeRamp = rampOrDefault(stored->volumeSmoothingSeconds);
        }
    }

    EngineStatus update = EngineStatus::ok;
    if (request.applyAll) {
        // Groups these values into one engine call; the has flags mark which of them are filled
        // in.
        yemt::VoiceParameterUpdate u;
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
        // The two numberings are reversed: noteMode 0 becomes startMode 1, and noteMode 1 becomes
        // 0. Clamping first makes -3 count as 0 and 5 as 1.
        u.note.startMode = std::clamp(v.noteMode, 0, 1) == 0 ? 1 : 0;
        u.note.startSpreadPercent = v.noteStartPercent;
        u.note.resetEverySeconds = v.resetEverySeconds;
        u.note.resetToPercent = v.resetToPercent;
        u.hasNote = 1;
        // Clamp before narrowing: an unclamped 256 would wrap to 0 and -1 to 255.
        u.tapeStopMode = static_cast<std::uint8_t>(std::clamp(v.tapeStopMode, 0, 3));
        u.hasTapeStopMode = 1;
        update = engine.applyParameterUpdate(id, u);
    }

    EngineStatus window = EngineStatus::ok;
    switch (request.windowMode) {
    case 1: window = engine.setLoopStartSeconds(id, v.loopStartSeconds); break;
    case 2: window = engine.setLoopLengthSeconds(id, newLength); break;
    // Takes an end position, not a length, and moves both edges in one call: start 1.5 with length
    // 2 gives 1.5 to 3.5.
    case 3: window = engine.scheduleLoopWindow(id, v.loopStartSeconds, v.loopStartSeconds + newLength); break;
    default: break;
    }

    EngineStatus calls[13] = {};
    // Without applyAll these entries are never assigned but are still printed in the status line,
    // so they must hold ok whatever number that enumerator has.
    std::fill(std::begin(calls), std::end(calls), EngineStatus::ok);
    if (request.applyAll) {
        // With a 2 s loop a requested fade of 1 s reaches the engine as 0.5 s, while one of 0.1 s
        // passes unchanged. The stored record keeps the requested value, so a longer loop can use
        // more of it later.
        const double shortFade = std::min(postRoll, fade);
        // The index of a call must match its label in the names array below; adding a setter means
        // changing both, the array sizes and the loop bound of 13.
        calls[0] = engine.setRate(id, v.playbackRate);
        calls[1] = engine.setFadeSeconds(id, shortFade);
        calls[2] = engine.setRecordTailSeconds(id, shortFade);
        calls[3] = engine.setReverbSend(id, v.sendBus1);
        calls[4] = engine.setTapeBias(id, v.tapeBias);
        // The engine value is offset by one from the stored value: a stored pregain of 0 is sent
        // as 1.0.
        calls[5] = engine.setTapePregain(id, v.tapePregain + 1.0);
        calls[6] = engine.setTapeBassFrequencyHz(id, v.tapeBassFrequency);
        calls[7] = engine.setTapeBassBoostDb(id, v.tapeBassBoost);
        calls[8] = engine.setTapeBassQ(id, v.tapeBassQ);
        calls[9] = engine.setPostLowpassHz(id, v.postLowpassFrequencyHz);
        calls[10] = engine.setPostLowpassQ(id, v.postLowpassQ);
        calls[11] = engine.setPostHighpassHz(id, v.postHighpassFrequencyHz);
        calls[12] = engine.setPostHighpassQ(id, v.postHighpassQ);
        // Routing returns nothing, so it has no part in the result or the status line.
        applyLoopInputRouting(id, v);
    }

    bool ok = window == EngineStatus::ok;
    if (request.applyAll) {
        ok = ok && update == EngineStatus::ok;
        for (const auto s : calls)
            ok = ok && s == EngineStatus::ok;
    }

    if (status != nullptr) {
        // Built only when asked for: the audio thread passes no status.
        static const char* const names[13] = {" rate=", " fade=", " postRoll=", " send1=", " tapeBias=",
                                              " tapePregain=", " tapeBassFrequency=", " tapeBassBoost=",
                                              " tapeBassQ=", " postLpfHz=", " postLpfQ=", " postHpfHz=",
                                              " postHpfQ="};
        juce::String line = "update=" + juce::String(code(update)) + " loopWindow=" + juce::String(code(window));
        for (int i = 0; i < 13; ++i)
            line << names[i] << code(calls[i]);
        *status = line;
    }
    if (!ok)
        return false;

    // storeValues leaves the window fields alone, so the two tests after it decide which edges
    // change. The length stored is the one after the minimum: a request of 0.001 s is kept as
    // 0.005 s.
    editLoopParameters(id, request.applyAll, [&](LoopParameters* p) {
        if (request.applyAll)
            storeValues(*p, v, panRamp, volumeRamp);
        if (request.windowMode == 1 || request.windowMode == 3)
            p->loopStartSeconds = v.loopStartSeconds;
        if (request.windowMode == 2 || request.windowMode == 3)
            p->loopLengthSeconds = newLength;
    });
    return true;
}

// Sets the live input gain of one loop and the gains from the other loops into it. A handle
// without a loop record returns before an engine call is made.
void YEMTProcessor::applyLoopInputRouting(yemt::VoiceHandle id, const LoopControlValues& values)
{
    const auto* own = findLoopRecord(id);
    if (own == nullptr)
        return;
    // The percentage becomes a linear gain used for both gain arguments: 25 gives 0.25.
    const double live = std::clamp(values.inputLivePercent, 0.0, 100.0) / 100.0;
    engine.setLiveInputGain(id, live, live);
    for (const auto& record : loops) {
        // Skips the loop itself and keeps the index below within 0 to 15.
        if (record.loopNumber == own->loopNumber || record.loopNumber < 1 || record.loopNumber > 16)
            continue;
        // Sources are looked up by loop number, not by position in the list: loop 5 reads entry 4
        // even if it is the second loop present.
        const double percent = values.loopInputPercentByLoopNumber[static_cast<std::size_t>(record.loopNumber - 1)];
        const double gain = std::clamp(std::isnan(percent) ? 0.0 : percent, 0.0, 100.0) / 100.0;
        engine.setRouteGain(record.id, id, gain, gain);
    }
}

// Rebuilds the routing in two passes. Everything is set to zero first, so a gain left from an
// earlier set of loops cannot survive; with three loops that is 3 live gains and 6 routes. The
// second pass must come after it, or its gains would be wiped.
void YEMTProcessor::reapplyLoopRouting()
{
    if (!engineReady)
        return;
    for (const auto& destination : loops) {
        engine.setLiveInputGain(destination.id, 0.0, 0.0);
        for (const auto& source : loops)
            if (!yemt::loopIdEquals(source.id, destination.id))
                engine.setRouteGain(source.id, destination.id, 0.0, 0.0);
    }
    for (const auto& record : loops) {
        // Prefers the loop's control state and falls back to values built from its stored
        // parameters. A loop with neither stays at the zero gains set above.
        if (const auto* state = loopControls.find(record.id)) {
            applyLoopInputRouting(record.id, *state);
        } else if (const auto values = makeLoopControlsFromParameters(record.id)) {
            applyLoopInputRouting(record.id, *values);
        }
    }
}

namespace yemt {

// Asks the published state, then the stored parameters, then the engine. The first source that
// exists decides, even if its rate is unusable; in that case the fallback is used, not the next
// source.
double resolveLoopPlaybackRate(const YEMTProcessor& processor, VoiceHandle id, double fallback)
{
    double rate = fallback;
    if (const auto state = processor.getPublishedLoopControlState(id)) {
        rate = state->playbackRate;
    } else if (const auto stored = processor.getLoopParameters(id)) {
        rate = stored->playbackRate;
    } else {
        const auto loop = processor.getEngine().loopState(id);
        if (loop.status == EngineStatus::ok)
            rate = loop.rate;
    }
    // Judges the magnitude, so reverse rates pass while zero and near-zero rates do not. A rate of
    // 0 with fallback 0.5 gives 0.5, and with fallback 0 it gives 1.0.
    const auto usable = [](double r) { return std::isfinite(r) && std::abs(r) >= 1e-6; };
    if (!usable(rate))
        rate = usable(fallback) ? fallback : 1.0;
    // The sign survives the limit: -6 becomes -4.
    return std::clamp(rate, -4.0, 4.0);
}

} // namespace yemt

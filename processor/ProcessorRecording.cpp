// Record arming, the record threshold, the record chain, take truncation and
// the host transport follower.
//
// Threads: toggleRecord and the start/stop/arm operations run on the message
// thread (editor, host API) or inside the audio callback (grid); the audio
// thread runs startArmedRecordings, drainEngineEvents and
// syncLoopsToHostTransport. The arms, take starts, chain cursor and the
// records' recordArmed flags are touched only under recordLock, which every
// public operation here takes once for its whole run (it is re-entrant, so the
// operations may call one another). Engine calls are lock-free.
#include "processor/YEMTProcessor.h"

#include <cmath>

namespace {

using Scoped = yemt::RecordStateLock::Scoped;
using yemt::EngineStatus;
using yemt::TransportAction;

} // namespace

// ---- small helpers (recordLock held) ----

void YEMTProcessor::dropTakeStart(yemt::VoiceHandle id)
{
    recordStartSnapshots.erase(id);
}

// A handle whose loop no longer exists is ignored, so callers need not check first.
void YEMTProcessor::setRecordArmedFlag(yemt::VoiceHandle id, bool armed)
{
    if (auto* record = findLoopRecordMutable(id))
        record->recordArmed = armed;
}

// Leaves recordChainLoop at its old value; it has meaning only while both flags are set, so
// readers must test them first.
void YEMTProcessor::clearChainCursor()
{
    recordChainActive = false;
    recordChainTaking = false;
}

bool YEMTProcessor::isLoopRecordArmed(yemt::VoiceHandle id) const
{
    const Scoped hold(recordLock);
    const auto* record = findLoopRecord(id);
    return record != nullptr && record->recordArmed;
}

bool YEMTProcessor::hasRecordArms() const
{
    const Scoped hold(recordLock);
    return !recordArms.empty();
}

std::optional<yemt::VoiceHandle> YEMTProcessor::getRecordChainLoop() const
{
    const Scoped hold(recordLock);
    if (recordChainActive && recordChainTaking)
        return recordChainLoop;
    return std::nullopt;
}

// ---- threshold and modes ----

bool YEMTProcessor::isRecordThresholdActive() const
{
    // The lowest setting, -120 dB, means off. The small margin keeps a value that is -120 apart
    // from rounding from counting as a threshold.
    return getRecordThresholdDb() > -119.999999;
}

double YEMTProcessor::getRecordThresholdGain() const
{
    const double db = juce::jlimit(-120.0, 0.0, getRecordThresholdDb());
    // Converts decibels to linear amplitude: -20 dB gives 0.1. Settings from -120 to -100 dB give
    // 0, yet those above -120 still count as an active threshold.
    return db > -100.0 ? std::pow(10.0, db * 0.05) : 0.0;
}

std::int32_t YEMTProcessor::getLoopRecordMode(yemt::VoiceHandle id) const
{
    // A loop without stored parameters counts as mode 0.
    const juce::SpinLock::ScopedLockType hold(loopParametersLock);
    if (const auto* p = loopParameters.find(id))
        return juce::jlimit(0, 1, p->recordMode);
    return 0;
}

// ---- starting and stopping ----

bool YEMTProcessor::prepareRecordStart(yemt::VoiceHandle id)
{
    // Used when the loop has no stored parameters; otherwise its fade time becomes the record
    // tail.
    double tail = 0.1;
    {
        // This scope must close before getLoopRecordMode is called below, which takes the same
        // non-re-entrant lock.
        const juce::SpinLock::ScopedLockType hold(loopParametersLock);
        if (const auto* p = loopParameters.find(id))
            tail = p->fadeTimeSeconds > 0.0 ? p->fadeTimeSeconds : 0.0;  // NaN gives 0 too
    }
    if (engine.setRecordTailSeconds(id, tail) != EngineStatus::ok)
        return false;
    // A non-zero mode records a fixed number of frames, one pass of the window; mode 0 records
    // until it is stopped.
    if (getLoopRecordMode(id) != 0) {
        if (engine.setRecordContinuous(id, false) != EngineStatus::ok)
            return false;
        return engine.setRecordOnceFrames(id, recordLengthFrames(id)) == EngineStatus::ok;
    }
    return engine.setRecordContinuous(id, true) == EngineStatus::ok;
}

// Counts the frames that pass while the loop plays its window once. A 2 s window at rate 0.5 lasts
// 4 s, which is 192,000 frames at 48 kHz. The result is at least 1.
std::uint64_t YEMTProcessor::recordLengthFrames(yemt::VoiceHandle id) const
{
    const double r = engineSampleRate > 0.0 ? engineSampleRate : (getSampleRate() > 0.0 ? getSampleRate() : 48000.0);
    double length = 60.0;
    double rate = 1.0;
    const auto state = engine.loopState(id);
    if (state.status == EngineStatus::ok) {
        length = state.windowLengthSeconds;
        rate = state.rate;
    } else {
        // If the engine cannot report the loop, the stored length and rate are used; with neither,
        // 60 s at rate 1.
        const juce::SpinLock::ScopedLockType hold(loopParametersLock);
        if (const auto* p = loopParameters.find(id)) {
            length = p->loopLengthSeconds;
            rate = p->playbackRate;
        }
    }
    if (!std::isfinite(length) || length <= 0.0)
        length = 1.0 / r;
    // The magnitude makes reverse playback count like forward. A rate of nearly zero is left out,
    // as it would stretch the length without limit.
    if (std::isfinite(rate) && std::abs(rate) > 1e-6)
        length /= std::abs(rate);
    // Checked again because the division can overflow to infinity or shrink to zero.
    if (!std::isfinite(length) || !(length > 0.0))
        length = 1.0 / r;
    const double frames = length * r;
    if (!std::isfinite(frames) || frames <= 1.0)
        return 1;
    return static_cast<std::uint64_t>(std::max<long long>(1, std::llround(frames)));
}

// Disarms the loop, sets up the engine's record mode, notes where the take begins and then starts
// the transport. The same function serves manual, armed and chained starts.
bool YEMTProcessor::startRecording(yemt::VoiceHandle id)
{
    if (!engineReady)
        return false;
    const Scoped hold(recordLock);
    setRecordArmedFlag(id, false);
    if (!prepareRecordStart(id))
        return false;
    if (getLoopRecordMode(id) != 0) {
        // A fixed-length take has no start on file, so autoTruncateRecordedTake finds nothing and
        // leaves the window alone.
        dropTakeStart(id);
    } else {
        // Read before the transport call, so that the position and cycle count describe the moment
        // before recording begins.
        const auto cycles = engine.loopCycleCount(id);
        const auto state = engine.loopState(id);
        RecordTakeStart start;
        start.valid = cycles.status == EngineStatus::ok && state.status == EngineStatus::ok
                      && std::isfinite(state.positionSeconds);
        if (start.valid) {
            start.startSeconds = state.positionSeconds;
            start.cycleCount = cycles.value;
            start.forward = state.rate > 0.0;
        }
        // Stored even when invalid: it replaces the start of an earlier take, and truncation
        // refuses it.
        recordStartSnapshots.assign(id, start);
    }
    if (engine.applyTransport(id, TransportAction::PlayAndRecord) != EngineStatus::ok) {
        // Without this a later stop could trim the loop to a take that never began.
        dropTakeStart(id);
        return false;
    }
    return true;
}

// Stops the take and then, if the option is on, trims the loop window to what was recorded. A
// failed query merely skips the trim; the result depends on the stop alone.
bool YEMTProcessor::stopRecording(yemt::VoiceHandle id)
{
    if (!engineReady)
        return false;
    const Scoped hold(recordLock);
    // These three are read before the stop, so they describe the take while it was still running.
    const auto state = engine.loopState(id);
    const auto window = engine.loopWindowSeconds(id);
    const auto cycles = engine.loopCycleCount(id);
    if (engine.applyTransport(id, TransportAction::StopRecording) != EngineStatus::ok)
        return false;
    if (state.status == EngineStatus::ok && window.status == EngineStatus::ok && cycles.status == EngineStatus::ok)
        autoTruncateRecordedTake(id, state, window, cycles.value);
    dropTakeStart(id);
    return true;
}

// Stops like stopRecording but never trims the window.
bool YEMTProcessor::forceRecordOff(yemt::VoiceHandle id)
{
    if (!engineReady)
        return false;
    const Scoped hold(recordLock);
    if (engine.applyTransport(id, TransportAction::StopRecording) != EngineStatus::ok)
        return false;
    dropTakeStart(id);
    return true;
}

// Narrows the loop window to the recorded stretch. Returns false, with the window untouched, when
// the option is off, there is no usable take start, or the take cannot be described by one start
// and one end.
bool YEMTProcessor::autoTruncateRecordedTake(yemt::VoiceHandle id, const yemt::LoopState& state,
                                             const yemt::LoopWindowResult& window, std::uint64_t cycles)
{
    if (!isAutoTruncationEnabled())
        return false;
    RecordTakeStart start;
    {
        const Scoped hold(recordLock);
        const auto* stored = recordStartSnapshots.find(id);
        if (stored == nullptr)
            return false;
        start = *stored;
    }
    // A higher cycle count means playback passed the window's end during the take, so start and
    // end no longer bound it. Reverse takes are left out because their end lies before their
    // start.
    if (!start.valid || !start.forward || cycles > start.cycleCount)
        return false;
    const double e0 = state.positionSeconds;
    const double s0 = start.startSeconds;
    const double ws = window.start;
    const double we = window.end;
    if (!std::isfinite(e0) || !std::isfinite(s0) || !std::isfinite(ws) || !std::isfinite(we))
        return false;
    // One frame in seconds, the shortest window the code below may produce.
    const double f = 1.0 / (getSampleRate() > 0.0 ? getSampleRate() : 48000.0);
    if (!(we > ws + f))
        return false;
    // Keeps the start inside the window with room for one frame before its end. With a window of
    // 10 to 70 s, a take from 12 to 15 s gives start 12; a take that began at 8 s gives start 10.
    const double s = ws > s0 ? ws : std::min(std::max(we - f, ws), s0);
    // The end is the stop position, limited to the window's end but at least one frame after the
    // start: 15 in that example, or 12 plus one frame if the stop came at 12.
    const double e = s + f > e0 ? s + f : std::min(we, e0);
    if (engine.scheduleLoopWindow(id, s, e) != EngineStatus::ok)
        return false;
    yemt::LoopParametersPatch patch;
    patch.loopStartSeconds = s;
    patch.loopLengthSeconds = e - s;
    // Stored after the engine has accepted the window, so the record does not claim a trim that
    // was refused.
    patchLoopParameters(id, patch);
    return true;
}

// ---- arms ----

bool YEMTProcessor::armRecording(yemt::VoiceHandle id)
{
    const Scoped hold(recordLock);
    // With no threshold there is nothing to wait for, so recording starts at once and no arm is
    // stored.
    if (!isRecordThresholdActive()) {
        setRecordArmedFlag(id, false);
        if (!startRecording(id)) {
            dropTakeStart(id);
            return false;
        }
        return true;
    }
    // Kind 0 is a plain arm and kind 1 a chain arm. The arm waits in the table until
    // startArmedRecordings uses it.
    if (recordArms.assign(id, RecordArm{id, 0}) == nullptr)
        return false;
    setRecordArmedFlag(id, true);
    dropTakeStart(id);
    return true;
}

// Begins a chain at this loop, either at once or, with a threshold, through a kind 1 arm. Earlier
// chain state is cleared first, so there is one chain at a time.
bool YEMTProcessor::armChainedRecording(yemt::VoiceHandle id)
{
    if (!engineReady)
        return false;
    const Scoped hold(recordLock);
    if (!isRecordChainEnabled() || findLoopRecord(id) == nullptr)
        return false;
    recordArms.erase(id);
    setRecordArmedFlag(id, false);
    dropTakeStart(id);
    resetRecordChain();
    if (isRecordThresholdActive()) {
        clearRecordArmsOfKind(1);
        recordArms.assign(id, RecordArm{id, 1});
        setRecordArmedFlag(id, true);
        return true;
    }
    if (!startRecording(id))
        return false;
    // Set after a successful start; a failed one leaves the chain as resetRecordChain left it,
    // inactive.
    recordChainLoop = id;
    recordChainActive = true;
    recordChainTaking = true;
    return true;
}

// Handles plain arms and refuses chain arms, so that toggleRecord can try both cancel functions
// and learn from the result whether one applied.
bool YEMTProcessor::cancelRecordArm(yemt::VoiceHandle id)
{
    const Scoped hold(recordLock);
    const auto* arm = recordArms.find(id);
    if (arm == nullptr || arm->kind != 0)
        return false;
    setRecordArmedFlag(id, false);
    recordArms.erase(id);
    return true;
}

bool YEMTProcessor::cancelChainedRecordArm(yemt::VoiceHandle id)
{
    const Scoped hold(recordLock);
    const auto* arm = recordArms.find(id);
    if (arm == nullptr || arm->kind != 1 || !yemt::loopIdEquals(arm->loop, id))
        return false;
    setRecordArmedFlag(id, false);
    recordArms.erase(id);
    clearChainCursor();
    return true;
}

void YEMTProcessor::resetRecordChain()
{
    const Scoped hold(recordLock);
    clearRecordArmsOfKind(1);
    clearChainCursor();
}

void YEMTProcessor::clearRecordArmsOfKind(std::uint8_t kind)
{
    const Scoped hold(recordLock);
    for (std::uint32_t slot = 0; slot < yemt::kLoopSlotCount; ++slot) {
        auto& entry = recordArms.entryAt(slot);
        if (!entry.present || entry.value.kind != kind)
            continue;
        // Copied out first, because the entry is given up below while its id is still needed.
        const auto loop = entry.id;
        setRecordArmedFlag(loop, false);
        entry.present = false;
        if (kind == 0)
            dropTakeStart(loop);
    }
}

// Clears just the flags on the loop records; the arms themselves stay in the table.
void YEMTProcessor::clearRecordArmFlags()
{
    const Scoped hold(recordLock);
    for (auto& record : loops)
        record.recordArmed = false;
}

void YEMTProcessor::pruneRecordArms()
{
    const Scoped hold(recordLock);
    // A chain whose current loop has been removed cannot hand over to a next one, so it ends here.
    if (recordChainActive && (!recordChainTaking || findLoopRecord(recordChainLoop) == nullptr)) {
        resetRecordChain();
        return;
    }
    for (std::uint32_t slot = 0; slot < yemt::kLoopSlotCount; ++slot) {
        auto& entry = recordArms.entryAt(slot);
        // Removes arms whose loop is gone. There is no armed flag to clear, since it went with the
        // loop record.
        if (!entry.present || findLoopRecord(entry.id) != nullptr)
            continue;
        const auto loop = entry.id;
        const auto kind = entry.value.kind;
        entry.present = false;
        if (kind == 0)
            dropTakeStart(loop);
    }
}

// One press does one thing, tried in this order: cancel an arm, stop a running take, or arm or
// start a new one.
bool YEMTProcessor::toggleRecord(yemt::VoiceHandle id)
{
    if (!engineReady)
        return false;
    const Scoped hold(recordLock);
    if (cancelChainedRecordArm(id) || cancelRecordArm(id)) {
        dropTakeStart(id);
        return true;
    }
    const bool chain = isRecordChainEnabled();
    const auto state = engine.loopState(id);
    if (state.status == EngineStatus::ok) {
        if (state.recording != 0) {
            if (chain) {
                // Stopping the chain's current loop by hand ends the chain; otherwise that loop's
                // next cycle event would move recording on to the following loop.
                if (recordChainActive && recordChainTaking && yemt::loopIdEquals(recordChainLoop, id))
                    resetRecordChain();
                cancelChainedRecordArm(id);
                cancelRecordArm(id);
                return stopRecording(id);
            }
            const bool stopped = stopRecording(id);
            dropTakeStart(id);
            if (stopped)
                cancelRecordArm(id);
            return stopped;
        }
        if (chain) {
            dropTakeStart(id);
            return armChainedRecording(id);
        }
        const bool armed = armRecording(id);
        if (!armed)
            dropTakeStart(id);
        return armed;
    }
    // Reached when the loop state could not be read. Leftover arms are dropped and the narrower
    // isRecording query decides between stop and start; if that fails too, nothing is started.
    cancelChainedRecordArm(id);
    cancelRecordArm(id);
    const auto recording = engine.isRecording(id);
    if (recording.status != EngineStatus::ok) {
        dropTakeStart(id);
        return false;
    }
    if (recording.flag != 0)
        return stopRecording(id);
    dropTakeStart(id);
    if (chain)
        return armChainedRecording(id);
    const bool armed = armRecording(id);
    if (!armed)
        dropTakeStart(id);
    return armed;
}

// ---- audio thread ----

void YEMTProcessor::startArmedRecordings()
{
    // Uses up every stored arm in one call. The input level is not looked at here, so the caller
    // must call this once the threshold has been reached.
    const Scoped hold(recordLock);
    for (std::uint32_t slot = 0; slot < yemt::kLoopSlotCount; ++slot) {
        auto& entry = recordArms.entryAt(slot);
        if (!entry.present)
            continue;
        const auto arm = entry.value;
        // Given up before the start is tried, so a start that fails is not repeated on the next
        // call.
        entry.present = false;
        setRecordArmedFlag(arm.loop, false);
        const bool exists = findLoopRecord(arm.loop) != nullptr;
        if (arm.kind == 0) {
            if (!exists || !startRecording(arm.loop))
                dropTakeStart(arm.loop);
        } else if (exists && startRecording(arm.loop)) {
            // The chain cursor moves to this loop only now that its take has really started.
            recordChainLoop = arm.loop;
            recordChainActive = true;
            recordChainTaking = true;
        } else {
            clearChainCursor();
        }
    }
}

void YEMTProcessor::drainEngineEvents()
{
    if (!engineReady)
        return;
    const Scoped hold(recordLock);
    // Taken once before draining, so that all batches are compared with the same loop.
    const bool chainSet = recordChainActive && recordChainTaking;
    const auto chainLoop = recordChainLoop;
    bool cycled = false;
    bool failed = false;
    // A full batch may mean more events are waiting, so it reads again; a short one ends the loop.
    // With room for 64, 70 events take two reads and exactly 64 also take two, the second empty.
    // Events are drained even without a chain, so they do not pile up.
    for (;;) {
        const auto drained = engine.drainEvents(engineEventScratch.data(), engineEventScratch.size());
        if (drained.status != EngineStatus::ok) {
            failed = true;
            break;
        }
        if (chainSet)
            for (std::uint64_t i = 0; i < drained.value; ++i) {
                const auto& event = engineEventScratch[static_cast<std::size_t>(i)];
                if (event.kind == static_cast<std::uint8_t>(yemt::EngineEventKind::LoopCycled)
                    && event.slot == chainLoop.slot)
                    cycled = true;
            }
        if (drained.value != engineEventScratch.size())
            break;
    }
    // Without a complete event list the end of a take could be missed, so the chain is given up.
    if (failed) {
        clearRecordArmsOfKind(1);
        clearChainCursor();
        return;
    }
    if (!chainSet || !cycled)
        return;
    // The current loop must stop before the next one starts, so the chain records one loop at a
    // time. Going straight to the transport leaves out the trim, as the take ran to the end of its
    // window.
    if (engine.applyTransport(chainLoop, TransportAction::StopRecording) != EngineStatus::ok) {
        clearRecordArmsOfKind(1);
        clearChainCursor();
        return;
    }
    dropTakeStart(chainLoop);
    for (std::size_t i = 0; i < loops.size(); ++i) {
        if (!yemt::loopIdEquals(loops[i].id, chainLoop))
            continue;
        // The next loop is the next list entry, in order of loop number: with loops 1, 2 and 5,
        // loop 2 hands over to 5. After the last loop, or if the start fails, the chain ends and
        // does not wrap round.
        if (i + 1 < loops.size() && startRecording(loops[i + 1].id)) {
            recordChainLoop = loops[i + 1].id;
            recordChainActive = true;
            recordChainTaking = true;
            return;
        }
        break;
    }
    resetRecordChain();
}

void YEMTProcessor::syncLoopsToHostTransport()
{
    auto* playHead = getPlayHead();
    if (playHead == nullptr) {
        // Forgetting the state makes the next reading a fresh baseline, so a play head that
        // reappears is not mistaken for a start or stop.
        hostTransportKnown = false;
        return;
    }
    const auto position = playHead->getPosition();
    if (!position.hasValue()) {
        hostTransportKnown = false;
        return;
    }
    const bool playing = position->getIsPlaying();
    // The first reading is only remembered: loops do not jump into play because the host was
    // already running.
    if (!hostTransportKnown) {
        hostWasPlaying = playing;
        hostTransportKnown = true;
        return;
    }
    // Acts on changes alone, so a loop started or stopped by hand while the host keeps running is
    // left as the user set it.
    if (playing == hostWasPlaying)
        return;
    hostWasPlaying = playing;
    for (const auto& record : loops) {
        bool follows = false;
        {
            // Held just long enough to read one flag and released before the engine calls.
            const juce::SpinLock::ScopedLockType hold(loopParametersLock);
            if (const auto* p = loopParameters.find(record.id))
                follows = p->dawSyncEnabled;
        }
        if (!follows)
            continue;
        const auto state = engine.loopState(record.id);
        if (state.status != EngineStatus::ok)
            continue;
        // Loops already in the wanted state get no command, so one that is playing is not sent
        // Play again.
        if (playing && state.playing == 0)
            engine.applyTransport(record.id, TransportAction::Play);
        else if (!playing && state.playing != 0)
            engine.applyTransport(record.id, TransportAction::Stop);
    }
}

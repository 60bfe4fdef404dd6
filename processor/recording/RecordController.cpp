// See RecordController.h for the thread rules.
#include "processor/recording/RecordController.h"

#include "processor/loops/LoopSampleRate.h"

#include <algorithm>
#include <cmath>

namespace yemt {

namespace {

using Scoped = RecordStateLock::Scoped;

} // namespace

RecordController::RecordController(LoopEngine& e, LoopRegistry& r, const RecordSettings& s)
    : engine(e), registry(r), settings(s)
{
    for (auto& armed : publishedArms)
        armed.store(VoiceHandle::invalid().packed(), std::memory_order_relaxed);
}

// ---- small helpers (recordLock held) ----

void RecordController::dropTakeStart(VoiceHandle id)
{
    recordStartSnapshots.erase(id);
}

void RecordController::setRecordArmedFlag(VoiceHandle id, bool armed)
{
    auto* record = registry.findMutable(id);
    if (record != nullptr)
        record->recordArmed = armed;
    publishArmed(id, record != nullptr && armed);
}

void RecordController::publishArmed(VoiceHandle id, bool armed)
{
    if (id.slot >= kLoopSlotCount)
        return;
    auto& slot = publishedArms[id.slot];
    if (armed)
        slot.store(id.packed(), std::memory_order_release);
    else if (slot.load(std::memory_order_relaxed) == id.packed())
        slot.store(VoiceHandle::invalid().packed(), std::memory_order_release);
}

void RecordController::clearChainCursor()
{
    recordChainActive = false;
    recordChainTaking = false;
}

bool RecordController::isLoopRecordArmed(VoiceHandle id) const
{
    const Scoped hold(recordLock);
    const auto* record = registry.find(id);
    return record != nullptr && record->recordArmed;
}

bool RecordController::isLoopRecordArmedPublished(VoiceHandle id) const
{
    return id.slot < kLoopSlotCount && publishedArms[id.slot].load(std::memory_order_acquire) == id.packed();
}

bool RecordController::hasRecordArms() const
{
    const Scoped hold(recordLock);
    return !recordArms.empty();
}

std::optional<VoiceHandle> RecordController::getRecordChainLoop() const
{
    const Scoped hold(recordLock);
    if (recordChainActive && recordChainTaking)
        return recordChainLoop;
    return std::nullopt;
}

// ---- threshold and modes ----

bool RecordController::isRecordThresholdActive() const
{
    return settings.recordThresholdDb() > -119.999999;
}

double RecordController::getRecordThresholdGain() const
{
    const double db = juce::jlimit(-120.0, 0.0, settings.recordThresholdDb());
    return db > -100.0 ? std::pow(10.0, db * 0.05) : 0.0;
}

std::int32_t RecordController::getLoopRecordMode(VoiceHandle id) const
{
    return registry.readParameters(
        id, [](const LoopParameters* p) { return p != nullptr ? juce::jlimit(0, 1, p->recordMode) : 0; });
}

// ---- starting and stopping ----

bool RecordController::prepareRecordStart(VoiceHandle id)
{
    const double tail = registry.readParameters(id, [](const LoopParameters* p) {
        if (p == nullptr)
            return 0.1;
        return p->fadeTimeSeconds > 0.0 ? p->fadeTimeSeconds : 0.0; // NaN gives 0 too
    });
    if (engine.setRecordTailSeconds(id, tail) != EngineStatus::ok)
        return false;
    if (getLoopRecordMode(id) != 0) {
        if (engine.setRecordContinuous(id, false) != EngineStatus::ok)
            return false;
        return engine.setRecordOnceFrames(id, recordLengthFrames(id)) == EngineStatus::ok;
    }
    return engine.setRecordContinuous(id, true) == EngineStatus::ok;
}

std::uint64_t RecordController::recordLengthFrames(VoiceHandle id) const
{
    const double r = firstUsableSampleRateHz(settings.engineSampleRate(), settings.hostSampleRate());
    double length = 60.0;
    double rate = 1.0;
    const auto state = engine.loopState(id);
    if (state.status == EngineStatus::ok) {
        length = state.windowLengthSeconds;
        // Not the reported rate: a stopped loop's tape stop slows that one.
        rate = state.setRate * state.rateMultiplier;
    } else {
        registry.readParameters(id, [&length, &rate](const LoopParameters* p) {
            if (p != nullptr) {
                length = p->loopLengthSeconds;
                rate = p->playbackRate;
            }
        });
    }
    if (!std::isfinite(length) || length <= 0.0)
        length = 1.0 / r;
    if (std::isfinite(rate) && std::abs(rate) > 1e-6)
        length /= std::abs(rate);
    if (!std::isfinite(length) || !(length > 0.0))
        length = 1.0 / r;
    const double frames = length * r;
    if (!std::isfinite(frames) || frames <= 1.0)
        return 1;
    return static_cast<std::uint64_t>(std::max<long long>(1, std::llround(frames)));
}

bool RecordController::startRecording(VoiceHandle id)
{
    if (!settings.engineReady())
        return false;
    const Scoped hold(recordLock);
    setRecordArmedFlag(id, false);
    if (!prepareRecordStart(id))
        return false;
    if (getLoopRecordMode(id) != 0) {
        dropTakeStart(id);
    } else {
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
        recordStartSnapshots.assign(id, start);
    }
    if (engine.applyTransport(id, TransportAction::PlayAndRecord) != EngineStatus::ok) {
        dropTakeStart(id);
        return false;
    }
    return true;
}

bool RecordController::stopRecording(VoiceHandle id)
{
    if (!settings.engineReady())
        return false;
    const Scoped hold(recordLock);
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

bool RecordController::forceRecordOff(VoiceHandle id)
{
    if (!settings.engineReady())
        return false;
    const Scoped hold(recordLock);
    if (engine.applyTransport(id, TransportAction::StopRecording) != EngineStatus::ok)
        return false;
    dropTakeStart(id);
    return true;
}

bool RecordController::autoTruncateRecordedTake(VoiceHandle id, const LoopState& state, const LoopWindowResult& window,
                                                std::uint64_t cycles)
{
    if (!settings.autoTruncationEnabled())
        return false;
    RecordTakeStart start;
    {
        const Scoped hold(recordLock);
        const auto* stored = recordStartSnapshots.find(id);
        if (stored == nullptr)
            return false;
        start = *stored;
    }
    if (!start.valid || !start.forward || cycles > start.cycleCount)
        return false;
    const double e0 = state.positionSeconds;
    const double s0 = start.startSeconds;
    const double ws = window.start;
    const double we = window.end;
    if (!std::isfinite(e0) || !std::isfinite(s0) || !std::isfinite(ws) || !std::isfinite(we))
        return false;
    const double f = 1.0 / firstUsableSampleRateHz(settings.hostSampleRate());
    if (!(we > ws + f))
        return false;
    const double s = ws > s0 ? ws : std::min(std::max(we - f, ws), s0);
    const double e = s + f > e0 ? s + f : std::min(we, e0);
    if (engine.scheduleLoopWindow(id, s, e) != EngineStatus::ok)
        return false;
    LoopParametersPatch patch;
    patch.loopStartSeconds = s;
    patch.loopLengthSeconds = e - s;
    registry.patchParameters(id, patch);
    return true;
}

// ---- arms ----

bool RecordController::armRecording(VoiceHandle id)
{
    const Scoped hold(recordLock);
    if (!isRecordThresholdActive()) {
        setRecordArmedFlag(id, false);
        if (!startRecording(id)) {
            dropTakeStart(id);
            return false;
        }
        return true;
    }
    if (recordArms.assign(id, RecordArm{id, 0}) == nullptr)
        return false;
    setRecordArmedFlag(id, true);
    dropTakeStart(id);
    return true;
}

bool RecordController::armChainedRecording(VoiceHandle id)
{
    if (!settings.engineReady())
        return false;
    const Scoped hold(recordLock);
    if (!settings.recordChainEnabled() || registry.find(id) == nullptr)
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
    recordChainLoop = id;
    recordChainActive = true;
    recordChainTaking = true;
    return true;
}

bool RecordController::cancelRecordArm(VoiceHandle id)
{
    const Scoped hold(recordLock);
    const auto* arm = recordArms.find(id);
    if (arm == nullptr || arm->kind != 0)
        return false;
    setRecordArmedFlag(id, false);
    recordArms.erase(id);
    return true;
}

bool RecordController::cancelChainedRecordArm(VoiceHandle id)
{
    const Scoped hold(recordLock);
    const auto* arm = recordArms.find(id);
    if (arm == nullptr || arm->kind != 1 || !loopIdEquals(arm->loop, id))
        return false;
    setRecordArmedFlag(id, false);
    recordArms.erase(id);
    clearChainCursor();
    return true;
}

void RecordController::resetRecordChain()
{
    const Scoped hold(recordLock);
    clearRecordArmsOfKind(1);
    clearChainCursor();
}

void RecordController::clearRecordArmsOfKind(std::uint8_t kind)
{
    const Scoped hold(recordLock);
    for (std::uint32_t slot = 0; slot < kLoopSlotCount; ++slot) {
        auto& entry = recordArms.entryAt(slot);
        if (!entry.present || entry.value.kind != kind)
            continue;
        const auto loop = entry.id;
        setRecordArmedFlag(loop, false);
        entry.present = false;
        if (kind == 0)
            dropTakeStart(loop);
    }
}

void RecordController::clearRecordArmFlags()
{
    const Scoped hold(recordLock);
    registry.forEachRecord([](LoopRecord& record) { record.recordArmed = false; });
    for (auto& armed : publishedArms)
        armed.store(VoiceHandle::invalid().packed(), std::memory_order_release);
}

void RecordController::pruneRecordArms()
{
    const Scoped hold(recordLock);
    if (recordChainActive && (!recordChainTaking || registry.find(recordChainLoop) == nullptr)) {
        resetRecordChain();
        return;
    }
    for (std::uint32_t slot = 0; slot < kLoopSlotCount; ++slot) {
        auto& entry = recordArms.entryAt(slot);
        if (!entry.present || registry.find(entry.id) != nullptr)
            continue;
        const auto loop = entry.id;
        const auto kind = entry.value.kind;
        entry.present = false;
        if (kind == 0)
            dropTakeStart(loop);
    }
}

bool RecordController::toggleRecord(VoiceHandle id)
{
    if (!settings.engineReady())
        return false;
    const Scoped hold(recordLock);
    if (cancelChainedRecordArm(id) || cancelRecordArm(id)) {
        dropTakeStart(id);
        return true;
    }
    const bool chain = settings.recordChainEnabled();
    const auto state = engine.loopState(id);
    if (state.status == EngineStatus::ok) {
        if (state.recording != 0) {
            if (chain) {
                if (recordChainActive && recordChainTaking && loopIdEquals(recordChainLoop, id))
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

void RecordController::startArmedRecordings()
{
    const Scoped hold(recordLock);
    for (std::uint32_t slot = 0; slot < kLoopSlotCount; ++slot) {
        auto& entry = recordArms.entryAt(slot);
        if (!entry.present)
            continue;
        const auto arm = entry.value;
        entry.present = false;
        setRecordArmedFlag(arm.loop, false);
        const bool exists = registry.find(arm.loop) != nullptr;
        if (arm.kind == 0) {
            if (!exists || !startRecording(arm.loop))
                dropTakeStart(arm.loop);
        } else if (exists && startRecording(arm.loop)) {
            recordChainLoop = arm.loop;
            recordChainActive = true;
            recordChainTaking = true;
        } else {
            clearChainCursor();
        }
    }
}

void RecordController::drainEngineEvents()
{
    if (!settings.engineReady())
        return;
    const Scoped hold(recordLock);
    const bool chainSet = recordChainActive && recordChainTaking;
    const auto chainLoop = recordChainLoop;
    bool cycled = false;
    bool failed = false;
    for (;;) {
        const auto drained = engine.drainEvents(engineEventScratch.data(), engineEventScratch.size());
        if (drained.status != EngineStatus::ok) {
            failed = true;
            break;
        }
        if (chainSet)
            for (std::uint64_t i = 0; i < drained.value; ++i) {
                const auto& event = engineEventScratch[static_cast<std::size_t>(i)];
                if (event.kind == static_cast<std::uint8_t>(EngineEventKind::LoopCycled)
                    && event.slot == chainLoop.slot)
                    cycled = true;
            }
        if (drained.value != engineEventScratch.size())
            break;
    }
    if (failed) {
        clearRecordArmsOfKind(1);
        clearChainCursor();
        return;
    }
    if (!chainSet || !cycled)
        return;
    if (engine.applyTransport(chainLoop, TransportAction::StopRecording) != EngineStatus::ok) {
        clearRecordArmsOfKind(1);
        clearChainCursor();
        return;
    }
    dropTakeStart(chainLoop);
    const auto& loops = registry.records();
    for (std::size_t i = 0; i < loops.size(); ++i) {
        if (!loopIdEquals(loops[i].id, chainLoop))
            continue;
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

// ---- lifetime of loops ----

void RecordController::forgetLoop(VoiceHandle id)
{
    const Scoped hold(recordLock);
    recordStartSnapshots.erase(id);
    publishArmed(id, false);
    bool chainedArm = false;
    if (const auto* arm = recordArms.find(id))
        chainedArm = arm->kind == 1 && loopIdEquals(arm->loop, id);
    recordArms.erase(id);
    if ((recordChainActive && loopIdEquals(recordChainLoop, id)) || chainedArm)
        resetRecordChain();
}

void RecordController::clearAll()
{
    const Scoped hold(recordLock);
    recordStartSnapshots.clear();
    recordArms.clear();
}

void RecordController::reset()
{
    clearRecordArmFlags();
    const Scoped hold(recordLock);
    recordStartSnapshots.clear();
    recordArms.clear();
    recordChainActive = false;
    recordChainTaking = false;
    recordChainLoop = VoiceHandle::invalid();
}

} // namespace yemt

// See RecordController.h for the thread rules.
#include "processor/recording/RecordController.h"

#include "processor/control/ValueFunctions.h"
#include "processor/loops/LoopSampleRate.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace yemt {

namespace {

// The controller whose record state the current thread owns, if any, and the
// one whose block the current thread renders (the audio thread inside a block
// never waits for the queue's lock).
thread_local const RecordController* tOwner = nullptr;
thread_local const RecordController* tBlock = nullptr;

// Blocks older than this mean the callback has stopped (a device block is far
// shorter; a stopped device leaves the caller waiting this long at most).
constexpr double kCallbackStoppedSeconds = 0.25;

} // namespace

RecordController::RecordController(LoopEngine& e, LoopRegistry& r, ControlExchange& q, const RecordSettings& s)
    : engine(e), registry(r), settings(s), queue(q)
{
    for (auto& armed : publishedArms)
        armed.store(VoiceHandle::invalid().packed(), std::memory_order_relaxed);
}

// ---- small helpers (the executing thread) ----

void RecordController::dropTakeStart(VoiceHandle id)
{
    recordStartSnapshots.erase(id);
}

// Keeps the two marks of an arm in step: the flag in the loop's record and the atomic slot that
// other threads read. A loop that is not registered is published as not armed, whatever was asked
// for.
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
    // Disarming takes effect only while the slot still holds this same handle, so a late call for
    // an old handle cannot wipe the arm of another loop that now uses the slot.
    if (armed)
        slot.store(id.packed(), std::memory_order_release);
    else if (slot.load(std::memory_order_relaxed) == id.packed())
        slot.store(VoiceHandle::invalid().packed(), std::memory_order_release);
}

// recordChainLoop keeps its old value. It means something only while recordChainActive is set.
void RecordController::clearChainCursor()
{
    recordChainActive = false;
    recordChainTaking = false;
}

bool RecordController::isLoopRecordArmed(VoiceHandle id) const
{
    return isLoopRecordArmedPublished(id);
}

bool RecordController::isLoopRecordArmedPublished(VoiceHandle id) const
{
    // Comparing the whole packed handle, not just the slot, makes an outdated handle read as not
    // armed.
    return id.slot < kLoopSlotCount && publishedArms[id.slot].load(std::memory_order_acquire) == id.packed();
}

bool RecordController::hasRecordArms() const
{
    return publishedArmCount.load(std::memory_order_acquire) != 0;
}

std::optional<VoiceHandle> RecordController::getRecordChainLoop() const
{
    const auto packed = publishedChainLoop.load(std::memory_order_acquire);
    if (packed == VoiceHandle::invalid().packed())
        return std::nullopt;
    return VoiceHandle::fromPacked(packed);
}

// Copies the state of the executing thread into atomics for the others. execute calls it after the
// command has run, so hasRecordArms and getRecordChainLoop show the situation as of the last
// finished command.
void RecordController::publishSummary()
{
    std::uint32_t arms = 0;
    for (std::uint32_t slot = 0; slot < kLoopSlotCount; ++slot)
        arms += recordArms.entryAt(slot).present ? 1 : 0;
    publishedArmCount.store(arms, std::memory_order_release);
    const bool chained = recordChainActive && recordChainTaking;
    publishedChainLoop.store(chained ? recordChainLoop.packed() : VoiceHandle::invalid().packed(),
                             std::memory_order_release);
}

// ---- threshold and modes ----

bool RecordController::isRecordThresholdActive() const
{
    // A threshold of -120 dB means off, and the small margin absorbs rounding. With the threshold
    // off, arming a loop starts the take at once.
    return settings.thresholdDb() > -119.999999;
}

double RecordController::getRecordThresholdGain() const
{
    const double db = settings.thresholdDb();
    // -20 dB gives 10^-1 = 0.1. Between about -120 and -100 dB the threshold counts as active
    // while its gain is 0.
    return db > -100.0 ? std::pow(10.0, db * 0.05) : 0.0;
}

RecordMode RecordController::getLoopRecordMode(VoiceHandle id) const
{
    return registry.readParameters(id, [](const LoopParameters* p) {
        return p != nullptr ? clampTwoStateMode(p->recordMode) : RecordMode::continuous;
    });
}

// ---- starting and stopping ----

bool RecordController::prepareRecordStart(VoiceHandle id)
{
    // The tail and the record mode have to reach the engine before the transport action that
    // starts the take. A refusal at one step makes the function return false, and the caller then
    // sends no start. A loop without parameters gets a tail of 0.1 s.
    const double tail = registry.readParameters(id, [](const LoopParameters* p) {
        if (p == nullptr)
            return 0.1;
        return p->fadeTimeSeconds > 0.0 ? p->fadeTimeSeconds : 0.0; // NaN gives 0 too
    });
    if (engine.setRecordTailSeconds(id, tail) != EngineStatus::ok)
        return false;
    if (getLoopRecordMode(id) == RecordMode::fixedLength) {
        if (engine.setRecordContinuous(id, false) != EngineStatus::ok)
            return false;
        return engine.setRecordOnceFrames(id, recordLengthFrames(id)) == EngineStatus::ok;
    }
    return engine.setRecordContinuous(id, true) == EngineStatus::ok;
}

// Length of a fixed-length take: the window's length divided by the playback speed, times the
// sample rate. A 4 s window at rate 2 passes in 2 s, which is 96000 frames at 48000 Hz. The sign
// of the rate does not matter. The result is at least 1.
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
        // Without a state from the engine the stored parameters stand in; if those are missing
        // too, 60 s at rate 1 remain.
        registry.readParameters(id, [&length, &rate](const LoopParameters* p) {
            if (p != nullptr) {
                length = p->loopLengthSeconds;
                rate = p->playbackRate;
            }
        });
    }
    // A length that cannot be used becomes one frame, expressed in seconds.
    if (!std::isfinite(length) || length <= 0.0)
        length = 1.0 / r;
    // A rate close to zero is left out, because dividing by it would ask for an enormous take.
    if (std::isfinite(rate) && std::abs(rate) > 1e-6)
        length /= std::abs(rate);
    // Checked again because the division itself can overflow to infinity or underflow to zero.
    if (!std::isfinite(length) || !(length > 0.0))
        length = 1.0 / r;
    const double frames = length * r;
    if (!std::isfinite(frames) || frames <= 1.0)
        return 1;
    return static_cast<std::uint64_t>(std::max<long long>(1, std::llround(frames)));
}

bool RecordController::startRecordingNow(VoiceHandle id)
{
    if (!settings.engineReady())
        return false;
    // The start uses up the arm, so the flag goes down even if a later step fails.
    setRecordArmedFlag(id, false);
    if (!prepareRecordStart(id))
        return false;
    // A fixed-length take keeps no snapshot, and without one autoTruncateRecordedTakeNow leaves
    // the window alone.
    if (getLoopRecordMode(id) == RecordMode::fixedLength) {
        dropTakeStart(id);
    } else {
        // Read before the transport action, so position and cycle count describe the moment the
        // take begins. The stop compares its own readings with them.
        const auto cycles = engine.loopCycleCount(id);
        const auto state = engine.loopState(id);
        RecordTakeStart start;
        // An unusable snapshot is stored as well. It replaces one from an earlier take, and its
        // valid flag blocks the truncation.
        start.valid = cycles.status == EngineStatus::ok && state.status == EngineStatus::ok
                      && std::isfinite(state.positionSeconds);
        if (start.valid) {
            start.startSeconds = state.positionSeconds;
            start.cycleCount = cycles.value;
            // A rate of 0 counts as not forward, which also rules out truncation later.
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

bool RecordController::stopRecordingNow(VoiceHandle id)
{
    if (!settings.engineReady())
        return false;
    // These readings must come before the stop, since truncation needs the position, window and
    // cycle count as they were while the take was running.
    const auto state = engine.loopState(id);
    const auto window = engine.loopWindowSeconds(id);
    const auto cycles = engine.loopCycleCount(id);
    // When the engine refuses the stop, the snapshot stays, so a later stop can still truncate the
    // take.
    if (engine.applyTransport(id, TransportAction::StopRecording) != EngineStatus::ok)
        return false;
    // The truncation is optional: if it is skipped or refused, the stop still counts as done.
    if (state.status == EngineStatus::ok && window.status == EngineStatus::ok && cycles.status == EngineStatus::ok)
        autoTruncateRecordedTakeNow(id, state, window, cycles.value);
    dropTakeStart(id);
    return true;
}

// Unlike stopRecordingNow this does not truncate, so the loop's window stays as it was.
bool RecordController::forceRecordOffNow(VoiceHandle id)
{
    if (!settings.engineReady())
        return false;
    if (engine.applyTransport(id, TransportAction::StopRecording) != EngineStatus::ok)
        return false;
    dropTakeStart(id);
    return true;
}

// Shrinks the loop's window to the part just recorded, using the snapshot from startRecordingNow
// and the readings taken at the stop. It returns false and changes nothing when truncation is off,
// a reading is unusable, or the engine refuses the new window.
bool RecordController::autoTruncateRecordedTakeNow(VoiceHandle id, const LoopState& state,
                                                   const LoopWindowResult& window, std::uint64_t cycles)
{
    if (!settings.autoTruncationEnabled())
        return false;
    RecordTakeStart start;
    {
        const auto* stored = recordStartSnapshots.find(id);
        if (stored == nullptr)
            return false;
        start = *stored;
    }
    // Once the loop has wrapped, or when it ran backwards, the start and end positions no longer
    // mark the recorded part.
    if (!start.valid || !start.forward || cycles > start.cycleCount)
        return false;
    const double e0 = state.positionSeconds;
    const double s0 = start.startSeconds;
    const double ws = window.start;
    const double we = window.end;
    if (!std::isfinite(e0) || !std::isfinite(s0) || !std::isfinite(ws) || !std::isfinite(we))
        return false;
    // One frame in seconds, the shortest window this function will set.
    const double f = 1.0 / firstUsableSampleRateHz(settings.hostSampleRate());
    if (!(we > ws + f))
        return false;
    // With a window of 0 to 8 s, a start at 2 and a stop at 5, s is 2 and e is 5. A stop at 2
    // gives a window of one frame from 2. A start before the window is moved up to its beginning.
    const double s = ws > s0 ? ws : std::min(std::max(we - f, ws), s0);
    const double e = s + f > e0 ? s + f : std::min(we, e0);
    if (engine.scheduleLoopWindow(id, s, e) != EngineStatus::ok)
        return false;
    // The stored parameters follow only after the engine took the window, so the two do not drift
    // apart on a refusal. They hold a length, not an end: 2 to 5 s is stored as start 2, length 3.
    LoopParametersPatch patch;
    patch.set(ControlParamId::loopStartSeconds, s);
    patch.set(ControlParamId::loopLengthSeconds, e - s);
    registry.patchParameters(id, patch);
    return true;
}

// ---- arms ----

bool RecordController::armRecordingNow(VoiceHandle id)
{
    // With no threshold to wait for, arming means recording right away, and no arm is stored.
    if (!isRecordThresholdActive()) {
        setRecordArmedFlag(id, false);
        if (!startRecordingNow(id)) {
            dropTakeStart(id);
            return false;
        }
        return true;
    }
    // assign returns null when the arm could not be stored. The flag is raised only afterwards, so
    // a loop is not shown as armed without an entry.
    if (recordArms.assign(id, RecordArm{id, RecordArmKind::threshold}) == nullptr)
        return false;
    setRecordArmedFlag(id, true);
    // A snapshot left from an earlier take must not be applied to the one this arm will start.
    dropTakeStart(id);
    return true;
}

bool RecordController::armChainedRecordingNow(VoiceHandle id)
{
    if (!settings.engineReady())
        return false;
    if (!settings.recordChainEnabled() || registry.find(id) == nullptr)
        return false;
    // The loop's earlier arm and the chain as it stood are removed first, so that a single chain
    // position exists at a time. This does not stop a take that is already running.
    recordArms.erase(id);
    setRecordArmedFlag(id, false);
    dropTakeStart(id);
    resetRecordChainNow();
    if (isRecordThresholdActive()) {
        clearRecordArmsOfKindNow(RecordArmKind::chain);
        // The chain has no position yet; startArmedRecordingsNow sets it when the arm turns into a
        // take.
        recordArms.assign(id, RecordArm{id, RecordArmKind::chain});
        setRecordArmedFlag(id, true);
        return true;
    }
    if (!startRecordingNow(id))
        return false;
    // Set only after the start succeeded, so drainEngineEventsNow does not wait for cycles of a
    // loop that is not recording.
    recordChainLoop = id;
    recordChainActive = true;
    recordChainTaking = true;
    return true;
}

bool RecordController::cancelRecordArmNow(VoiceHandle id)
{
    const auto* arm = recordArms.find(id);
    // A chain arm is refused here and left untouched. toggleRecordNow relies on this when it tries
    // both cancel functions in turn.
    if (arm == nullptr || arm->kind != RecordArmKind::threshold)
        return false;
    setRecordArmedFlag(id, false);
    recordArms.erase(id);
    return true;
}

bool RecordController::cancelChainedRecordArmNow(VoiceHandle id)
{
    const auto* arm = recordArms.find(id);
    if (arm == nullptr || arm->kind != RecordArmKind::chain || !loopIdEquals(arm->loop, id))
        return false;
    setRecordArmedFlag(id, false);
    recordArms.erase(id);
    clearChainCursor();
    return true;
}

// Forgets the chain's arms and its position but sends nothing to the engine. A take in progress
// goes on, only without a successor.
void RecordController::resetRecordChainNow()
{
    clearRecordArmsOfKindNow(RecordArmKind::chain);
    clearChainCursor();
}

void RecordController::clearRecordArmsOfKindNow(RecordArmKind kind)
{
    for (std::uint32_t slot = 0; slot < kLoopSlotCount; ++slot) {
        auto& entry = recordArms.entryAt(slot);
        if (!entry.present || entry.value.kind != kind)
            continue;
        // The handle is copied before the entry is emptied, because it is still needed for the
        // flag and the snapshot.
        const auto loop = entry.id;
        setRecordArmedFlag(loop, false);
        entry.present = false;
        if (kind == RecordArmKind::threshold)
            dropTakeStart(loop);
    }
}

// Lowers the flags only. The entries in recordArms remain; resetNow clears both.
void RecordController::clearRecordArmFlagsNow()
{
    registry.forEachRecord([](LoopRecord& record) { record.recordArmed = false; });
    for (auto& armed : publishedArms)
        armed.store(VoiceHandle::invalid().packed(), std::memory_order_release);
}

void RecordController::pruneRecordArmsNow()
{
    // A chain whose loop has gone from the registry, or that is not taking, ends as a whole. The
    // pass stops there, and other arms without a loop are left for the next call.
    if (recordChainActive && (!recordChainTaking || registry.find(recordChainLoop) == nullptr)) {
        resetRecordChainNow();
        return;
    }
    for (std::uint32_t slot = 0; slot < kLoopSlotCount; ++slot) {
        auto& entry = recordArms.entryAt(slot);
        if (!entry.present || registry.find(entry.id) != nullptr)
            continue;
        const auto loop = entry.id;
        const auto kind = entry.value.kind;
        entry.present = false;
        if (kind == RecordArmKind::threshold)
            dropTakeStart(loop);
    }
}

// One button with three outcomes: an armed loop is disarmed, a recording loop is stopped, and
// otherwise the loop is armed, which starts the take at once when no threshold is active.
bool RecordController::toggleRecordNow(VoiceHandle id)
{
    if (!settings.engineReady())
        return false;
    // Comes first, so that pressing again on a waiting loop only takes the arm back and does not
    // go on to start a take.
    if (cancelChainedRecordArmNow(id) || cancelRecordArmNow(id)) {
        dropTakeStart(id);
        return true;
    }
    const bool chain = settings.recordChainEnabled();
    const auto state = engine.loopState(id);
    if (state.status == EngineStatus::ok) {
        if (state.recording != 0) {
            if (chain) {
                // The chain position goes before the stop. Otherwise a cycle event still waiting
                // in the engine could start the next loop after the user has stopped this one.
                if (recordChainActive && recordChainTaking && loopIdEquals(recordChainLoop, id))
                    resetRecordChainNow();
                cancelChainedRecordArmNow(id);
                cancelRecordArmNow(id);
                return stopRecordingNow(id);
            }
            const bool stopped = stopRecordingNow(id);
            dropTakeStart(id);
            if (stopped)
                cancelRecordArmNow(id);
            return stopped;
        }
        if (chain) {
            dropTakeStart(id);
            return armChainedRecordingNow(id);
        }
        const bool armed = armRecordingNow(id);
        if (!armed)
            dropTakeStart(id);
        return armed;
    }
    cancelChainedRecordArmNow(id);
    cancelRecordArmNow(id);
    // The full state could not be read, so the plain recording query decides. If that fails as
    // well, nothing is started and the toggle reports false.
    const auto recording = engine.isRecording(id);
    if (recording.status != EngineStatus::ok) {
        dropTakeStart(id);
        return false;
    }
    if (recording.flag != 0)
        return stopRecordingNow(id);
    dropTakeStart(id);
    if (chain)
        return armChainedRecordingNow(id);
    const bool armed = armRecordingNow(id);
    if (!armed)
        dropTakeStart(id);
    return armed;
}

// ---- audio thread ----

void RecordController::startArmedRecordingsNow()
{
    // Turns the waiting arms of both kinds into takes. Each entry is removed before its start is
    // tried, so an arm whose start fails is not tried again.
    for (std::uint32_t slot = 0; slot < kLoopSlotCount; ++slot) {
        auto& entry = recordArms.entryAt(slot);
        if (!entry.present)
            continue;
        // A copy, since the entry is emptied on the next line.
        const auto arm = entry.value;
        entry.present = false;
        setRecordArmedFlag(arm.loop, false);
        const bool exists = registry.find(arm.loop) != nullptr;
        if (arm.kind == RecordArmKind::threshold) {
            if (!exists || !startRecordingNow(arm.loop))
                dropTakeStart(arm.loop);
        } else if (exists && startRecordingNow(arm.loop)) {
            // The chain's position is set here, once its first take is really running.
            recordChainLoop = arm.loop;
            recordChainActive = true;
            recordChainTaking = true;
        } else {
            clearChainCursor();
        }
    }
}

void RecordController::drainEngineEventsNow()
{
    if (!settings.engineReady())
        return;
    // Even without a chain the events are drained, so they do not pile up in the engine; they are
    // just not looked at.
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
        // A full batch may mean more is waiting, so the loop goes on until a batch comes back
        // partly filled.
        if (drained.value != engineEventScratch.size())
            break;
    }
    // A cycle event may have been missed, so the chain ends here. Threshold arms are not affected.
    if (failed) {
        clearRecordArmsOfKindNow(RecordArmKind::chain);
        clearChainCursor();
        return;
    }
    // However many cycles one drain reports, the chain moves on by a single loop.
    if (!chainSet || !cycled)
        return;
    // The current loop is stopped before the next one starts. The action goes straight to the
    // engine instead of through stopRecordingNow, so a chained take is not truncated.
    if (engine.applyTransport(chainLoop, TransportAction::StopRecording) != EngineStatus::ok) {
        clearRecordArmsOfKindNow(RecordArmKind::chain);
        clearChainCursor();
        return;
    }
    dropTakeStart(chainLoop);
    const auto& loops = registry.records();
    // The successor is the next record in the registry's order. With loops A, B and C, the end of
    // A starts B, and after C the chain ends instead of returning to A. It also ends when the next
    // loop cannot be started.
    for (std::size_t i = 0; i < loops.size(); ++i) {
        if (!loopIdEquals(loops[i].id, chainLoop))
            continue;
        if (i + 1 < loops.size() && startRecordingNow(loops[i + 1].id)) {
            recordChainLoop = loops[i + 1].id;
            recordChainActive = true;
            recordChainTaking = true;
            return;
        }
        break;
    }
    resetRecordChainNow();
}

// ---- lifetime of loops ----

void RecordController::forgetLoopNow(VoiceHandle id)
{
    recordStartSnapshots.erase(id);
    // Clears the published slot directly, which works whether or not the loop is still in the
    // registry.
    publishArmed(id, false);
    bool chainedArm = false;
    // Has to be read before the erase below. A loop that was armed for the chain or holds its
    // position takes the whole chain down with it.
    if (const auto* arm = recordArms.find(id))
        chainedArm = arm->kind == RecordArmKind::chain && loopIdEquals(arm->loop, id);
    recordArms.erase(id);
    if ((recordChainActive && loopIdEquals(recordChainLoop, id)) || chainedArm)
        resetRecordChainNow();
}

void RecordController::clearAllNow()
{
    recordStartSnapshots.clear();
    recordArms.clear();
}

// Goes further than clearAllNow: it also lowers the arm flags, both in the records and in the
// published slots, and forgets the chain. No transport action is sent.
void RecordController::resetNow()
{
    clearRecordArmFlagsNow();
    recordStartSnapshots.clear();
    recordArms.clear();
    recordChainActive = false;
    recordChainTaking = false;
    recordChainLoop = VoiceHandle::invalid();
}

// ---- who runs an operation ----

RecordController::AudioBlock::AudioBlock(RecordController& c) : controller(c), previous(tOwner), previousBlock(tBlock)
{
    // For the life of this object the thread counts as owner and as being inside a block, which
    // run checks first. The earlier values are put back at the end, so scopes can be nested.
    tOwner = &controller;
    tBlock = &controller;
    controller.audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    controller.lastBlockTicks.store(juce::Time::getHighResolutionTicks(), std::memory_order_relaxed);
    // Stored last and with release, so a thread that sees the block as running also sees the
    // thread id and the time stored before it.
    controller.inBlock.store(true, std::memory_order_release);
    controller.commandPointPassed = false;
}

RecordController::AudioBlock::~AudioBlock()
{
    // lastBlockTicks stays at the start of the block, so callbackRunning goes on answering yes
    // between blocks until the limit has passed.
    controller.inBlock.store(false, std::memory_order_release);
    tBlock = previousBlock;
    tOwner = previous;
}

void RecordController::AudioBlock::runCommands()
{
    // From here to the end of the block, run carries out taken commands before its own.
    controller.commandPointPassed = true;
    controller.runTaken();
}

RecordController::Exclusive::Exclusive(const RecordController& controller) : previous(tOwner)
{
    // Marks ownership only and takes no lock. Calls to run further down this thread then execute
    // directly instead of queueing and waiting for themselves.
    tOwner = &controller;
}

RecordController::Exclusive::~Exclusive()
{
    tOwner = previous;
}

bool RecordController::callbackRunning() const
{
    // Suspended processing counts as stopped at once, without waiting for the time limit.
    if (settings.processingSuspended())
        return false;
    if (inBlock.load(std::memory_order_acquire))
        return true;
    const auto since = juce::Time::getHighResolutionTicks() - lastBlockTicks.load(std::memory_order_relaxed);
    return juce::Time::highResolutionTicksToSeconds(since) < kCallbackStoppedSeconds;
}

void RecordController::runTaken()
{
    queue.runTakenCommands([this](const Command& command) {
        queuedCount.fetch_sub(1, std::memory_order_acq_rel);
        const bool done = execute(command);
        // This must be the last use of the command. Its result lives on the stack of the waiting
        // thread, which may return from run as soon as it sees the value.
        command.result->store(done ? 1 : 0, std::memory_order_release);
    });
}

void RecordController::takeQueue()
{
    // Only commands make an owner take the queue: an owner's own step (a loop
    // going, the chain reset in a restore) leaves the values to the next
    // block, as it did when no command waited.
    if (takingQueue || (!queue.hasTakenCommands() && !queue.hasQueuedCommands()))
        return;
    // If bringing the values into force or running a command leads back here, the nested call
    // returns at once and the outer one finishes the work.
    takingQueue = true;
    // Values go first, so that a start or stop queued with them already works with the new
    // settings.
    settings.bringQueuedValuesIntoForce();
    runTaken(); // taken by a drain before anything still queued
    queue.takeQueuedCommands();
    runTaken();
    takingQueue = false;
}

// Chooses where a command runs. An owner, or the thread that renders the blocks, runs it directly;
// if nothing renders, the caller runs it under the callback lock; otherwise it is queued and the
// caller sleeps until an owner has carried it out. The call returns only after the command has
// run, so pointers in it may refer to the caller's stack.
bool RecordController::run(const Command& command)
{
    // The audio thread inside its block. Past the block's command point, the
    // commands a drain took since (a grid key's loop published) run first;
    // before it (a value of the control phase resetting the chain), they wait
    // for their values. What is still queued waits for the next block, whose
    // lock the audio thread does not wait for.
    if (tBlock == this) {
        if (commandPointPassed)
            runTaken();
        return execute(command);
    }
    // Any other owner carries out what other threads queued before this
    // operation first: requests take effect in the order they were made, so
    // the last one wins (a stop queued while blocks stalled, then a start).
    const auto runAsOwner = [this](const Command& c) {
        takeQueue();
        return execute(c);
    };
    if (tOwner == this)
        return runAsOwner(command);
    const Exclusive owner(*this);
    // The thread that renders the blocks itself, outside a block.
    if (audioThread.load(std::memory_order_relaxed) == std::this_thread::get_id())
        return runAsOwner(command);
    // Nothing renders: keep the callback out while the operation runs.
    const auto runLocked = [this, &runAsOwner](const Command& c) {
        const juce::ScopedLock hold(settings.callbackLock());
        return runAsOwner(c);
    };
    if (!callbackRunning())
        return runLocked(command);

    // -1 means still waiting, 0 refused, 1 done. The queued command points to this variable, so
    // the function must not return while the command can still be picked up.
    std::atomic<int> result{-1};
    Command queued = command;
    queued.result = &result;
    const auto push = [this, &queued] {
        if (!queue.queueCommand(queued))
            return false;
        queuedCount.fetch_add(1, std::memory_order_acq_rel); // counted once an owner can take it
        return true;
    };
    // The push fails when the queue does not accept the command. It is then tried again after each
    // pause of 100 microseconds.
    bool pushed = push();
    while (result.load(std::memory_order_acquire) < 0) {
        if (!callbackRunning()) {
            // The callback stopped: whatever is queued, this command included,
            // runs here, where the audio thread can no longer take it.
            const juce::ScopedLock hold(settings.callbackLock());
            // If the command was queued, it has run by the end of this call and its result is set.
            // If it never got in, it is executed directly after the others.
            takeQueue();
            if (!pushed)
                return execute(command);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (!pushed)
            pushed = push();
    }
    return result.load(std::memory_order_acquire) == 1;
}

// The single place where a command turns into its operation, whichever thread runs it. Operations
// without a result of their own report true.
bool RecordController::execute(const Command& c)
{
    bool result = true;
    switch (c.kind) {
    case CommandKind::Toggle: result = toggleRecordNow(c.loop); break;
    case CommandKind::Start: result = startRecordingNow(c.loop); break;
    case CommandKind::Stop: result = stopRecordingNow(c.loop); break;
    case CommandKind::ForceOff: result = forceRecordOffNow(c.loop); break;
    case CommandKind::Arm: result = armRecordingNow(c.loop); break;
    case CommandKind::ArmChained: result = armChainedRecordingNow(c.loop); break;
    case CommandKind::CancelArm: result = cancelRecordArmNow(c.loop); break;
    case CommandKind::CancelChainedArm: result = cancelChainedRecordArmNow(c.loop); break;
    case CommandKind::ResetChain: resetRecordChainNow(); break;
    case CommandKind::ClearArmsOfKind: clearRecordArmsOfKindNow(c.armKind); break;
    case CommandKind::ClearArmFlags: clearRecordArmFlagsNow(); break;
    case CommandKind::Prune: pruneRecordArmsNow(); break;
    case CommandKind::StartArmed: startArmedRecordingsNow(); break;
    case CommandKind::DrainEvents: drainEngineEventsNow(); break;
    case CommandKind::AutoTruncate:
        result = autoTruncateRecordedTakeNow(c.loop, *c.takeEnd->state, *c.takeEnd->window, c.takeEnd->cycles);
        break;
    case CommandKind::Transport: result = changeTransportNow(c.changes, c.changeCount); break;
    case CommandKind::Forget: forgetLoopNow(c.loop); break;
    case CommandKind::ClearAll: clearAllNow(); break;
    case CommandKind::Reset: resetNow(); break;
    }
    // After the switch, so that other threads see the new arm count and chain loop, also when the
    // operation failed halfway.
    publishSummary();
    return result;
}

// The public operations only pack their arguments into a command; run decides on which thread the
// matching Now function is called.
bool RecordController::toggleRecord(VoiceHandle id)
{
    return run({CommandKind::Toggle, id});
}
bool RecordController::startRecording(VoiceHandle id)
{
    return run({CommandKind::Start, id});
}
bool RecordController::stopRecording(VoiceHandle id)
{
    return run({CommandKind::Stop, id});
}
bool RecordController::forceRecordOff(VoiceHandle id)
{
    return run({CommandKind::ForceOff, id});
}
bool RecordController::armRecording(VoiceHandle id)
{
    return run({CommandKind::Arm, id});
}
bool RecordController::armChainedRecording(VoiceHandle id)
{
    return run({CommandKind::ArmChained, id});
}
bool RecordController::cancelRecordArm(VoiceHandle id)
{
    return run({CommandKind::CancelArm, id});
}
bool RecordController::cancelChainedRecordArm(VoiceHandle id)
{
    return run({CommandKind::CancelChainedArm, id});
}
void RecordController::resetRecordChain()
{
    run({CommandKind::ResetChain});
}
void RecordController::clearRecordArmsOfKind(RecordArmKind kind)
{
    Command command{CommandKind::ClearArmsOfKind};
    command.armKind = kind;
    run(command);
}
void RecordController::clearRecordArmFlags()
{
    run({CommandKind::ClearArmFlags});
}
void RecordController::pruneRecordArms()
{
    run({CommandKind::Prune});
}
void RecordController::startArmedRecordings()
{
    run({CommandKind::StartArmed});
}
void RecordController::drainEngineEvents()
{
    run({CommandKind::DrainEvents});
}
bool RecordController::autoTruncateRecordedTake(VoiceHandle id, const LoopState& state, const LoopWindowResult& window,
                                                std::uint64_t cycles)
{
    // Lives on this stack and holds pointers to the caller's state and window. That works because
    // run does not return before the command was carried out.
    const RecordTakeEnd takeEnd{&state, &window, cycles};
    Command command{CommandKind::AutoTruncate, id};
    command.takeEnd = &takeEnd;
    return run(command);
}
bool RecordController::changeTransport(TransportChange* changes, std::size_t count)
{
    Command command{CommandKind::Transport};
    command.changes = changes;
    command.changeCount = count;
    return run(command);
}
// Carries out each change as rate, action, seek, clear, in that order. The first refusal skips the
// remaining steps of that change, but the changes after it are still tried. The outcome is written
// into the caller's array, and the result is true only if each change succeeded; a count of 0
// gives true.
bool RecordController::changeTransportNow(TransportChange* changes, std::size_t count)
{
    bool allTaken = true;
    for (std::size_t i = 0; i < count; ++i) {
        auto& change = changes[i];
        EngineStatus status = EngineStatus::ok;
        if (change.rate)
            status = engine.setRate(change.loop, *change.rate);
        if (status == EngineStatus::ok && change.action)
            status = engine.applyTransport(change.loop, *change.action);
        if (status == EngineStatus::ok && change.windowFraction)
            status = engine.seekToWindowFraction(change.loop, *change.windowFraction);
        if (status == EngineStatus::ok && change.clear)
            status = engine.clearLoop(change.loop);
        change.status = status;
        allTaken = allTaken && status == EngineStatus::ok;
    }
    return allTaken;
}
void RecordController::forgetLoop(VoiceHandle id)
{
    run({CommandKind::Forget, id});
}
void RecordController::clearAll()
{
    run({CommandKind::ClearAll});
}
void RecordController::reset()
{
    run({CommandKind::Reset});
}

} // namespace yemt

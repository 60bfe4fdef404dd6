// The control-state queue, its drain on the audio thread and the publication of
// snapshots. See YEMTProcessor.h for which thread calls what.
#include "processor/YEMTProcessor.h"

#include <cmath>

namespace {

using Lock = juce::SpinLock::ScopedLockType;

} // namespace

// Control changes from other threads are merged into the pending update under pendingLock, applied
// to loopControls, controls and the active loop by drainPendingControlUpdates, and handed to
// readers as snapshots by publishControlState. A sequence number travels along, so a producer can
// tell when its change has been published. processBlock sets this pointer to its own processor for
// the control phase and clears it afterwards. Being thread-local, it stays null on other threads
// even while a callback is running.
thread_local const YEMTProcessor* YEMTProcessor::controlPhaseOwner = nullptr;

// ---- queue operations (any thread) ----

void YEMTProcessor::setActiveLoop(ActiveLoop loop)
{
    const Lock hold(pendingLock);
    // The number is taken under the lock, so the update carries that of its newest change: with 5,
    // 6 and 7 queued before one drain, the drain applies all three and reports 7.
    pending->sequence = ++controlQueueSequence;
    pending->activeLoopId = loop.id;
    pending->activeLoopValid = loop.valid;
    pending->activeLoopChanged = true;
}

void YEMTProcessor::setGlobalControlState(const ControlBlock& block)
{
    const Lock hold(pendingLock);
    pending->sequence = ++controlQueueSequence;
    pending->globals = block;
    pending->globalsChanged = true;
}

void YEMTProcessor::setLoopControlState(yemt::VoiceHandle id, const LoopControlState& state)
{
    queueLoopControlState(id, state);
}

void YEMTProcessor::queueLoopControlState(yemt::VoiceHandle id, const LoopControlState& state)
{
    const Lock hold(pendingLock);
    pending->sequence = ++controlQueueSequence;
    // The later call wins: a state queued after the removal of the same loop cancels that removal.
    pending->removedLoops.erase(id);
    pending->changedLoops.assign(id, state);
}

// Within the control phase the applied tables are edited at once; elsewhere the removal is queued,
// and also struck from whatever the queue already holds for this loop.
void YEMTProcessor::removeLoopControlState(yemt::VoiceHandle id)
{
    if (inAudioCallback()) {
        loopControls.erase(id);
        lastWindowApplyTimes.erase(id);
        lastAppliedWindows.erase(id);
        if (activeLoopValid && yemt::loopIdEquals(activeLoopId, id))
            activeLoopValid = false;
        return;
    }
    // The slot indexes the removal table below, so an id the table cannot hold stops here, before
    // it takes a sequence number.
    if (!yemt::LoopSlotTable<bool>::fits(id))
        return;
    const Lock hold(pendingLock);
    pending->sequence = ++controlQueueSequence;
    // A full snapshot still waiting would bring the loop back, as a state or as the active loop,
    // so it is taken out of there too.
    if (pending->hasFullSnapshot) {
        pending->fullSnapshot.loopStates.erase(id);
        if (pending->fullSnapshot.activeLoopValid && yemt::loopIdEquals(pending->fullSnapshot.activeLoopId, id))
            pending->fullSnapshot.activeLoopValid = false;
    }
    pending->changedLoops.erase(id);
    // One removal per slot: keep the later generation; the drain then removes
    // every entry of that slot up to it.
    const auto& queued = pending->removedLoops.entryAt(id.slot);
    // With generation 5 queued, a removal of 3 changes nothing; with 3 queued, a removal of 5
    // replaces it. The drain then erases a held 3, 4 or 5 and keeps a 6.
    if (!queued.present || !yemt::isLaterGeneration(queued.id.generation, id.generation))
        pending->removedLoops.assign(id, true);
    // activeLoopChanged stays set, so the drain still handles the request, finds it invalid and
    // leaves no loop active.
    if (pending->activeLoopChanged && pending->activeLoopValid && yemt::loopIdEquals(pending->activeLoopId, id))
        pending->activeLoopValid = false;
}

// On the queued path the drain drops a state whose loop has no record, so the record has to exist
// by the time of the next drain.
void YEMTProcessor::installLoopControlState(yemt::VoiceHandle id, const LoopControlValues& values)
{
    const auto state = yemt::makeDefaultLoopControlState(values);
    if (inAudioCallback())
        loopControls.assign(id, state);
    else
        queueLoopControlState(id, state);
}

// A full snapshot replaces everything, so earlier queued changes are discarded first. Changes
// queued after it are kept beside it and applied on top by the same drain.
void YEMTProcessor::queueControlSnapshot(const PublishedControlState& snapshot)
{
    const Lock hold(pendingLock);
    pending->reset();
    pending->sequence = ++controlQueueSequence;
    pending->hasFullSnapshot = true;
    pending->fullSnapshot = snapshot;
}

// ---- audio side ----

bool YEMTProcessor::drainPendingControlUpdates()
{
    if (inAudioCallback()) {
        // The audio thread only ever tries: when a producer holds the lock, its
        // change waits for the next block instead of the audio thread waiting.
        const juce::SpinLock::ScopedTryLockType attempt(pendingLock);
        if (!attempt.isLocked() || !pending->hasChanges())
            return false;
        // After the swap producers fill the other update, which the previous drain left empty, and
        // this one is applied without the lock. That allows only one drain at a time, since
        // draining itself has no lock.
        std::swap(pending, draining);
    } else {
        // Other callers (construction, prepareToPlay, a loop operation with
        // processing suspended) wait the few moments a producer holds it, so
        // what they publish right after includes every queued change.
        const Lock hold(pendingLock);
        if (!pending->hasChanges())
            return false;
        std::swap(pending, draining);
    }
    auto& update = *draining;
    bool changed = false;
    // A newer queued change is published even when it changed nothing, so
    // its producer sees it taken in.
    if (update.sequence > appliedControlSequence) {
        appliedControlSequence = update.sequence;
        changed = true;
    }

    // The order of the steps from here on matters: the snapshot lays the base, removals clear
    // slots, and only then do queued loop states, globals and the active loop go on top.
    if (update.hasFullSnapshot) {
        loopControls = update.fullSnapshot.loopStates;
        loopControls.forEach([](yemt::VoiceHandle, LoopControlState& state) { state.dirty = true; });
        controls = update.fullSnapshot.globals;
        controls.globalsDirty = true;
        activeLoopId = update.fullSnapshot.activeLoopId;
        activeLoopValid = update.fullSnapshot.activeLoopValid;
        // Makes applyHostParameterChanges take the current parameter values as its new baseline
        // instead of pushing older differences into the newly active loop.
        hostParameterSnapshotTaken = false;
        lastWindowApplyTimes.clear();
        lastAppliedWindows.clear();
        changed = true;
    }

    // Removals come before the changed states, so a new loop that reuses a slot within the same
    // update is not erased by the removal of its predecessor.
    for (std::uint32_t slot = 0; slot < yemt::kLoopSlotCount; ++slot) {
        const auto& removal = update.removedLoops.entryAt(slot);
        if (!removal.present)
            continue;
        const auto& held = loopControls.entryAt(slot);
        if (held.present && !yemt::isLaterGeneration(held.id.generation, removal.id.generation)) {
            const auto heldId = held.id;
            loopControls.erase(heldId);
            changed = true;
        }
        // Cleared whichever generation holds the slot, even when the held state is newer and
        // stays.
        lastWindowApplyTimes.entryAt(slot).present = false;
        lastAppliedWindows.entryAt(slot).present = false;
        if (activeLoopValid && activeLoopId.slot == slot
            && !yemt::isLaterGeneration(activeLoopId.generation, removal.id.generation)) {
            activeLoopValid = false;
            hostParameterSnapshotTaken = false;
            changed = true;
        }
    }

    update.changedLoops.forEach([this, &changed](yemt::VoiceHandle id, const LoopControlState& state) {
        // A state queued for a loop that is gone (deleted on the audio thread
        // after it was queued) would take the slot, which a new loop may own.
        if (findLoopRecord(id) == nullptr)
            return;
        // assign may yield no entry, so the dirty mark is set only on a state that was really
        // stored.
        if (auto* stored = loopControls.assign(id, state))
            stored->dirty = true;
        changed = true;
    });

    if (update.globalsChanged) {
        controls = update.globals;
        controls.globalsDirty = true;
        changed = true;
    }

    if (update.activeLoopChanged) {
        // A request for a loop whose record has gone meanwhile counts as a request for no active
        // loop.
        const bool requestedValid = update.activeLoopValid && findLoopRecord(update.activeLoopId) != nullptr;
        // Two invalid states count as equal whatever their ids. Choosing the loop that is already
        // active changes nothing either, which keeps the host parameter baseline and any parameter
        // move not yet applied.
        const bool differs = requestedValid != activeLoopValid
                             || (requestedValid && !yemt::loopIdEquals(update.activeLoopId, activeLoopId));
        if (differs) {
            activeLoopId = update.activeLoopId;
            activeLoopValid = requestedValid;
            hostParameterSnapshotTaken = false;
            changed = true;
        }
    }

    // Emptied only after everything is applied: the next swap hands this object to the producers,
    // who expect no old changes in it.
    update.reset();
    return changed;
}

bool YEMTProcessor::publishControlState()
{
    const bool published = snapshotPool->publish([this](PublishedControlState& snapshot) {
        snapshot.activeLoopId = activeLoopId;
        snapshot.activeLoopValid = activeLoopValid;
        // Lets a producer compare numbers: with 12 queued and 10 published, its last two changes
        // are not visible to readers yet.
        snapshot.appliedSequence = appliedControlSequence;
        snapshot.globals = controls;
        snapshot.loopStates = loopControls;
    });
    // When publishing fails the flag keeps its value, so a pending publication is tried again at a
    // later block.
    if (published)
        publishPending.store(false);
    return published;
}

// Tries up to 1000 times with a sleep of 1 ms between, so it can block for a second or more and
// then return without having published. The sleep rules it out for the audio thread.
void YEMTProcessor::drainAndPublishControlState()
{
    if (drainPendingControlUpdates())
        markControlStateDirty();
    // The caller changed the set of loops: publish now, whatever the throttle.
    // Readers pin snapshots only briefly, so a free one turns up quickly.
    for (int attempt = 0; attempt < 1000 && !publishControlState(); ++attempt)
        juce::Thread::sleep(1);
}

std::optional<YEMTProcessor::LoopControlValues>
YEMTProcessor::makeLoopControlsFromParameters(yemt::VoiceHandle id) const
{
    const auto stored = getLoopParameters(id);
    if (!stored)
        return std::nullopt;
    return stored->controlValues();
}

// ---- readers (any thread) ----

std::uint64_t YEMTProcessor::getLastQueuedControlSequence() const
{
    const Lock hold(pendingLock);
    return controlQueueSequence;
}

std::uint64_t YEMTProcessor::getPublishedControlSequence() const
{
    return snapshotPool->read([](const PublishedControlState& s) { return s.appliedSequence; });
}

std::shared_ptr<const YEMTProcessor::PublishedControlState> YEMTProcessor::loadPublishedControlState() const
{
    return snapshotPool->load();
}

YEMTProcessor::ActiveLoop YEMTProcessor::getPublishedActiveLoop() const
{
    return snapshotPool->read([](const PublishedControlState& s) { return ActiveLoop{s.activeLoopId, s.activeLoopValid}; });
}

YEMTProcessor::ControlBlock YEMTProcessor::getPublishedGlobalControls() const
{
    return snapshotPool->read([](const PublishedControlState& s) { return s.globals; });
}

std::optional<YEMTProcessor::LoopControlState> YEMTProcessor::getPublishedLoopControlState(yemt::VoiceHandle id) const
{
    // The state is copied out inside the read, so the result does not point into a snapshot that
    // may be reused later.
    return snapshotPool->read([id](const PublishedControlState& s) -> std::optional<LoopControlState> {
        if (const auto* state = s.loopStates.find(id))
            return *state;
        return std::nullopt;
    });
}

// Looks through the layers from oldest to newest, and each one that has the field set overrides
// the last: the applied value, the published globals, a queued full snapshot, then queued globals.
// With -40 applied, nothing published and -30 queued, the result is -30, or -40 when a producer
// holds the lock at that moment.
template <typename Value>
Value YEMTProcessor::readGlobalSetting(Value applied, std::optional<Value> yemt::GlobalControlValues::*field) const
{
    Value value = applied;
    const auto take = [&value, field](const yemt::GlobalControlValues& globals) {
        if (globals.*field)
            value = *(globals.*field);
    };
    snapshotPool->read([&take](const PublishedControlState& s) { take(s.globals); });
    // Pending values win, but only when the queue is free right now: a reader
    // never waits for a producer.
    const juce::SpinLock::ScopedTryLockType attempt(pendingLock);
    if (attempt.isLocked()) {
        if (pending->hasFullSnapshot)
            take(pending->fullSnapshot.globals);
        if (pending->globalsChanged)
            take(pending->globals);
    }
    return value;
}

bool YEMTProcessor::isRecordChainEnabled() const
{
    return readGlobalSetting(getGlobalSettings().recordChainEnabled, &yemt::GlobalControlValues::recordChainEnabled);
}

bool YEMTProcessor::isAutoTruncationEnabled() const
{
    return readGlobalSetting(getGlobalSettings().autoTruncationEnabled, &yemt::GlobalControlValues::autoTruncationEnabled);
}

double YEMTProcessor::getRecordThresholdDb() const
{
    return readGlobalSetting(getGlobalSettings().recordThresholdDb, &yemt::GlobalControlValues::recordThresholdDb);
}

// ---- global settings ----

void YEMTProcessor::applyGlobalSettingsPatch(const GlobalSettingsPatch& patch)
{
    {
        const Lock hold(globalSettingsLock);
        auto& g = globalSettings;
        if (patch.inputDb) g.inputDb = *patch.inputDb;
        if (patch.dryDb) g.dryDb = *patch.dryDb;
        if (patch.wetDb) g.wetDb = *patch.wetDb;
        if (patch.lengthQuantizeMode) g.lengthQuantizeMode = *patch.lengthQuantizeMode;
        if (patch.rateScaleMode) g.rateScaleMode = *patch.rateScaleMode;
        // Limited first, then rounded to a whole number: 0.4 gives 1, 120.6 gives 121 and 450
        // gives 300.
        if (patch.lengthQuantizeBpm)
            g.lengthQuantizeBpm = std::nearbyint(juce::jlimit(1.0, 300.0, *patch.lengthQuantizeBpm));
        if (patch.reverbPredelayMs) g.reverbPredelayMs = *patch.reverbPredelayMs;
        if (patch.reverbInputAmountPercent) g.reverbInputAmountPercent = *patch.reverbInputAmountPercent;
        if (patch.reverbInputLowpassHz) g.reverbInputLowpassHz = *patch.reverbInputLowpassHz;
        if (patch.reverbInputHighpassHz) g.reverbInputHighpassHz = *patch.reverbInputHighpassHz;
        if (patch.reverbDampingHz) g.reverbDampingHz = *patch.reverbDampingHz;
        if (patch.reverbModFrequencyHz) g.reverbModFrequencyHz = *patch.reverbModFrequencyHz;
        if (patch.reverbModDepthMs) g.reverbModDepthMs = *patch.reverbModDepthMs;
        if (patch.reverbShimmerPercent) g.reverbShimmerPercent = *patch.reverbShimmerPercent;
    }
    // These three go through their setters, which take globalSettingsLock themselves. A spin lock
    // cannot be taken twice by one thread, so the calls must stay outside the block above.
    if (patch.recordChainEnabled)
        setRecordChainEnabled(*patch.recordChainEnabled);
    if (patch.autoTruncationEnabled)
        setAutoTruncationEnabled(*patch.autoTruncationEnabled);
    if (patch.recordThresholdDb)
        setRecordThresholdDb(*patch.recordThresholdDb);
}

void YEMTProcessor::setRecordChainEnabled(bool enabled)
{
    {
        const Lock hold(globalSettingsLock);
        globalSettings.recordChainEnabled = enabled;
    }
    if (!enabled)
        resetRecordChain();
    // Before the engine is ready only the stored setting changes. The lock is already released
    // here, so it is not held during the engine call.
    if (engineReady)
        engine.setRecordChainEnabled(enabled ? 1 : 0);
}

void YEMTProcessor::setAutoTruncationEnabled(bool enabled)
{
    const Lock hold(globalSettingsLock);
    globalSettings.autoTruncationEnabled = enabled;
}

void YEMTProcessor::setRecordThresholdDb(double db)
{
    const Lock hold(globalSettingsLock);
    // Values outside the range are limited, not refused: 6 becomes 0 and -200 becomes -120.
    globalSettings.recordThresholdDb = juce::jlimit(-120.0, 0.0, db);
}

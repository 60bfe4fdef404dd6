// See ControlExchange.h for the thread rules.
#include "processor/exchange/ControlExchange.h"

#include <cmath>

namespace yemt {

namespace {

using Lock = juce::SpinLock::ScopedLockType;

// The exchange whose control phase runs on this thread, if any. A plain member
// flag would let a message-thread caller that happens to run during the
// control phase write the audio thread's tables.
thread_local const ControlExchange* controlPhaseOwner = nullptr;

} // namespace

ControlExchange::ControlExchange()
{
    pendingStorage[0] = std::make_unique<PendingControlUpdate>();
    pendingStorage[1] = std::make_unique<PendingControlUpdate>();
    pending = pendingStorage[0].get();
    draining = pendingStorage[1].get();
    snapshotPool = ControlSnapshotPool::create();
}

ControlExchange::ControlPhase::ControlPhase(const ControlExchange& exchange) : previous(controlPhaseOwner)
{
    controlPhaseOwner = &exchange;
}

ControlExchange::ControlPhase::~ControlPhase()
{
    controlPhaseOwner = previous;
}

bool ControlExchange::inControlPhase() const
{
    return controlPhaseOwner == this;
}

// ---- queue operations (any thread) ----

void ControlExchange::setActiveLoop(ActiveLoop loop)
{
    if (inControlPhase()) {
        // The audio thread (a grid key) chooses a loop it just found in the
        // registry: it takes effect now, without waiting on a producer. A
        // choice still queued is older than this one: it is rewritten to this
        // one when the queue is free (when it is not, that older choice lands
        // a block later).
        const bool differs =
            loop.valid != work.activeLoopValid || (loop.valid && !loopIdEquals(loop.id, work.activeLoopId));
        if (differs) {
            work.activeLoopId = loop.id;
            work.activeLoopValid = loop.valid;
            work.hostParameterSnapshotTaken = false;
            markDirty();
        }
        const juce::SpinLock::ScopedTryLockType attempt(pendingLock);
        if (attempt.isLocked() && pending->activeLoopChanged) {
            pending->activeLoopId = loop.id;
            pending->activeLoopValid = loop.valid;
        }
        return;
    }
    const Lock hold(pendingLock);
    pending->sequence = ++queueSequence;
    pending->activeLoopId = loop.id;
    pending->activeLoopValid = loop.valid;
    pending->activeLoopChanged = true;
}

void ControlExchange::setGlobals(const ControlBlock& block)
{
    const Lock hold(pendingLock);
    pending->sequence = ++queueSequence;
    pending->globals = block;
    pending->globalsChanged = true;
}

void ControlExchange::queueLoopState(VoiceHandle id, const LoopControlState& state)
{
    const Lock hold(pendingLock);
    pending->sequence = ++queueSequence;
    pending->removedLoops.erase(id);
    pending->changedLoops.assign(id, state);
}

void ControlExchange::removeLoopState(VoiceHandle id)
{
    if (inControlPhase()) {
        work.loopControls.erase(id);
        work.lastWindowApplyTimes.erase(id);
        work.lastAppliedWindows.erase(id);
        if (work.activeLoopValid && loopIdEquals(work.activeLoopId, id))
            work.activeLoopValid = false;
        return;
    }
    if (!LoopSlotTable<bool>::fits(id))
        return;
    const Lock hold(pendingLock);
    pending->sequence = ++queueSequence;
    if (pending->hasFullSnapshot) {
        pending->fullSnapshot.loopStates.erase(id);
        if (pending->fullSnapshot.activeLoopValid && loopIdEquals(pending->fullSnapshot.activeLoopId, id))
            pending->fullSnapshot.activeLoopValid = false;
    }
    pending->changedLoops.erase(id);
    // One removal per slot: keep the later generation; the drain then removes
    // every entry of that slot up to it.
    const auto& queued = pending->removedLoops.entryAt(id.slot);
    if (!queued.present || !isLaterGeneration(queued.id.generation, id.generation))
        pending->removedLoops.assign(id, true);
    if (pending->activeLoopChanged && pending->activeLoopValid && loopIdEquals(pending->activeLoopId, id))
        pending->activeLoopValid = false;
}

void ControlExchange::installLoopState(VoiceHandle id, const LoopControlValues& values)
{
    const auto installed = makeDefaultLoopControlState(values);
    if (inControlPhase())
        work.loopControls.assign(id, installed);
    else
        queueLoopState(id, installed);
}

void ControlExchange::queueSnapshot(const PublishedControlState& snapshot)
{
    const Lock hold(pendingLock);
    pending->reset();
    pending->sequence = ++queueSequence;
    pending->hasFullSnapshot = true;
    pending->fullSnapshot = snapshot;
}

bool ControlExchange::queueCommand(const RecordCommand& command)
{
    const Lock hold(pendingLock);
    if (pending->commandCount == pending->commands.size())
        return false;
    pending->commands[pending->commandCount++] = command;
    return true;
}

bool ControlExchange::hasQueuedCommands() const
{
    const Lock hold(pendingLock);
    return pending->commandCount != 0;
}

// ---- the commands' owner ----

namespace {

// Moves the update's commands behind those in [into, into + count), which
// has room for them.
template <typename Into>
void moveCommands(PendingControlUpdate& from, Into& into, std::size_t& count)
{
    for (std::size_t i = 0; i < from.commandCount; ++i)
        into[count++] = from.commands[i];
    from.commandCount = 0;
}

} // namespace

void ControlExchange::takeQueuedCommands()
{
    const Lock hold(pendingLock);
    if (takenCount + pending->commandCount > taken.size())
        return; // never: the owner runs the taken ones first
    moveCommands(*pending, taken, takenCount);
}

// ---- audio side ----

bool ControlExchange::drain(const LoopRegistry& registry)
{
    if (inControlPhase()) {
        // The audio thread only ever tries: when a producer holds the lock, its
        // change waits for the next block instead of the audio thread waiting.
        const juce::SpinLock::ScopedTryLockType attempt(pendingLock);
        if (!attempt.isLocked() || !pending->hasChanges())
            return false;
        // Commands taken earlier and not run yet leave room for these before
        // any more are taken: their owner runs them within the block.
        if (takenCount + pending->commandCount > taken.size())
            return false;
        std::swap(pending, draining);
        moveCommands(*draining, taken, takenCount);
    } else {
        // Other callers (construction, prepareToPlay, a loop operation that
        // keeps the callback out) wait the few moments a producer holds it, so
        // what they publish right after includes every queued value. The
        // commands go back to the queue's head, where their owner takes them.
        const Lock hold(pendingLock);
        if (!pending->hasValueChanges())
            return false;
        std::swap(pending, draining);
        moveCommands(*draining, pending->commands, pending->commandCount);
    }
    auto& update = *draining;
    bool changed = false;
    // A newer queued change is published even when it changed nothing, so
    // its producer sees it taken in.
    if (update.sequence > appliedSequence) {
        appliedSequence = update.sequence;
        changed = true;
    }

    if (update.hasFullSnapshot) {
        work.loopControls = update.fullSnapshot.loopStates;
        work.loopControls.forEach([](VoiceHandle, LoopControlState& loop) { loop.dirty = true; });
        work.controls = update.fullSnapshot.globals;
        work.controls.globalsDirty = true;
        work.activeLoopId = update.fullSnapshot.activeLoopId;
        work.activeLoopValid = update.fullSnapshot.activeLoopValid;
        work.hostParameterSnapshotTaken = false;
        work.lastWindowApplyTimes.clear();
        work.lastAppliedWindows.clear();
        changed = true;
    }

    for (std::uint32_t slot = 0; slot < kLoopSlotCount; ++slot) {
        const auto& removal = update.removedLoops.entryAt(slot);
        if (!removal.present)
            continue;
        const auto& held = work.loopControls.entryAt(slot);
        if (held.present && !isLaterGeneration(held.id.generation, removal.id.generation)) {
            const auto heldId = held.id;
            work.loopControls.erase(heldId);
            changed = true;
        }
        work.lastWindowApplyTimes.entryAt(slot).present = false;
        work.lastAppliedWindows.entryAt(slot).present = false;
        if (work.activeLoopValid && work.activeLoopId.slot == slot
            && !isLaterGeneration(work.activeLoopId.generation, removal.id.generation)) {
            work.activeLoopValid = false;
            work.hostParameterSnapshotTaken = false;
            changed = true;
        }
    }

    update.changedLoops.forEach([this, &changed, &registry](VoiceHandle id, const LoopControlState& queued) {
        // A state queued for a loop that is gone (deleted on the audio thread
        // after it was queued) would take the slot, which a new loop may own.
        if (registry.find(id) == nullptr)
            return;
        if (auto* stored = work.loopControls.assign(id, queued))
            stored->dirty = true;
        changed = true;
    });

    if (update.globalsChanged) {
        work.controls = update.globals;
        work.controls.globalsDirty = true;
        changed = true;
    }

    if (update.activeLoopChanged) {
        const bool requestedValid = update.activeLoopValid && registry.find(update.activeLoopId) != nullptr;
        const bool differs = requestedValid != work.activeLoopValid
                             || (requestedValid && !loopIdEquals(update.activeLoopId, work.activeLoopId));
        if (differs) {
            work.activeLoopId = update.activeLoopId;
            work.activeLoopValid = requestedValid;
            work.hostParameterSnapshotTaken = false;
            changed = true;
        }
    }

    update.reset();
    return changed;
}

bool ControlExchange::publish()
{
    const bool published = snapshotPool->publish([this](PublishedControlState& snapshot) {
        snapshot.activeLoopId = work.activeLoopId;
        snapshot.activeLoopValid = work.activeLoopValid;
        snapshot.appliedSequence = appliedSequence;
        snapshot.globals = work.controls;
        snapshot.loopStates = work.loopControls;
    });
    if (published)
        publishPending.store(false);
    return published;
}

void ControlExchange::drainAndPublish(const LoopRegistry& registry)
{
    if (drain(registry))
        markDirty();
    // The caller changed the set of loops: publish now, whatever the throttle.
    if (inControlPhase()) {
        // The audio thread (a grid key made or deleted a loop) never waits:
        // with every snapshot pinned, the next block publishes it first thing.
        if (!publish())
            nextPublishTime = 0.0;
        return;
    }
    // Readers pin snapshots only briefly, so a free one turns up quickly.
    for (int attempt = 0; attempt < 1000 && !publish(); ++attempt)
        juce::Thread::sleep(1);
}

// ---- readers (any thread) ----

double ControlExchange::readGlobal(const GlobalSettingDescriptor& row, double applied) const
{
    double value = applied;
    const auto take = [&value, &row](const GlobalControlValues& globals) {
        if (const auto set = globalValue(row, globals))
            value = *set;
    };
    snapshotPool->read([&take](const PublishedControlState& s) { take(s.globals); });
    const juce::SpinLock::ScopedTryLockType attempt(pendingLock);
    if (attempt.isLocked()) {
        if (pending->hasFullSnapshot)
            take(pending->fullSnapshot.globals);
        if (pending->globalsChanged)
            take(pending->globals);
    }
    return value;
}

std::uint64_t ControlExchange::lastQueuedSequence() const
{
    const Lock hold(pendingLock);
    return queueSequence;
}

std::uint64_t ControlExchange::publishedSequence() const
{
    return snapshotPool->read([](const PublishedControlState& s) { return s.appliedSequence; });
}

ActiveLoop ControlExchange::publishedActiveLoop() const
{
    return snapshotPool->read([](const PublishedControlState& s) {
        return ActiveLoop{s.activeLoopId, s.activeLoopValid};
    });
}

ControlBlock ControlExchange::publishedGlobals() const
{
    return snapshotPool->read([](const PublishedControlState& s) { return s.globals; });
}

std::optional<LoopControlState> ControlExchange::publishedLoopState(VoiceHandle id) const
{
    return snapshotPool->read([id](const PublishedControlState& s) -> std::optional<LoopControlState> {
        if (const auto* state = s.loopStates.find(id))
            return *state;
        return std::nullopt;
    });
}

std::optional<LoopControlState> ControlExchange::queuedLoopState(VoiceHandle id) const
{
    const Lock hold(pendingLock);
    if (const auto* state = pending->changedLoops.find(id))
        return *state;
    if (pending->hasFullSnapshot)
        if (const auto* state = pending->fullSnapshot.loopStates.find(id))
            return *state;
    return std::nullopt;
}

void ControlExchange::publishThrottled(double nowSeconds)
{
    if (publishPending.load() && nowSeconds >= nextPublishTime) {
        if (publish())
            nextPublishTime = nowSeconds + 1.0 / 30.0;
    }
}

} // namespace yemt

#pragma once
// The control exchange: the one queue from outside the audio thread in, the
// audio side's working control state, and immutable snapshots out.
//
// The one queue
// * Every change another thread makes to the looper travels here: values (a
//   loop's controls, the globals, the active loop, a whole snapshot) and,
//   behind them, the record and transport commands (RecordCommand), which
//   the record controller queues and waits on. A later value for the same
//   loop replaces the earlier one (a knob's burst coalesces); commands keep
//   their order.
// * The audio thread takes the queue at one point, at the start of a block:
//   one swap under one lock takes values and commands together (drain, in its
//   control phase); the control phase brings the values into force, then the
//   record controller carries out the commands in the order they were queued.
//   So a value queued before a command is in force when the command runs, and
//   changes queued together land in one block.
//
// Threads
// * Queue operations (setActiveLoop, setGlobals, queueLoopState,
//   removeLoopState, installLoopState, queueSnapshot, queueCommand): any
//   thread. They copy into the pending update under pendingLock and return.
// * The working state (loop controls, globals, active loop, window timing)
//   and the taken commands are touched only by the audio thread, or by a
//   thread that keeps the callback out (it holds the callback lock, or
//   processing is suspended) and drains itself.
// * drain: the audio thread at the start of each block only tries the lock
//   (a busy producer's change waits one block). Other callers (construction,
//   prepareToPlay, a loop operation that keeps the callback out) wait the few
//   moments it is held and take the values only: the commands stay queued
//   for their owner (takeQueuedCommands).
// * Inside the audio thread's control phase (ControlPhase in scope: the
//   block's control changes and its grid pass), setActiveLoop,
//   removeLoopState and installLoopState work on the working state directly,
//   and drainAndPublish only tries the lock and publishes once (an
//   unpublished change goes out at the next block); everywhere else, on any
//   thread, they queue and wait the moments a producer or reader holds them.
// * publish: one writer at a time (the audio thread at most 30 times a second,
//   or a suspended loop operation); readers on any thread never block.

#include "processor/control/ControlState.h"
#include "processor/control/ParameterTable.h"
#include "processor/exchange/ControlSnapshot.h"
#include "processor/exchange/ControlSnapshotPool.h"
#include "processor/exchange/RecordCommand.h"
#include "processor/loops/LoopRegistry.h"
#include "processor/loops/LoopSlotTable.h"
#include "processor/modulation/Modulation.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace yemt {

struct ActiveLoop {
    VoiceHandle id{0, 0};
    bool valid = false;
};

// The audio side's control state (see the thread rules above).
struct ControlWorkingState {
    LoopSlotTable<LoopControlState> loopControls;
    ControlBlock controls;
    VoiceHandle activeLoopId{0, 0};
    bool activeLoopValid = false;
    // False until the host parameters' values were taken for the active loop.
    bool hostParameterSnapshotTaken = false;
    LoopSlotTable<double> lastWindowApplyTimes;
    LoopSlotTable<WindowSeconds> lastAppliedWindows;
};

class ControlExchange {
public:
    ControlExchange();

    // ---- queue (any thread) ----
    void setActiveLoop(ActiveLoop loop);
    void setGlobals(const ControlBlock& block);
    // A later change for the same loop replaces the earlier one; cancels a
    // queued removal.
    void queueLoopState(VoiceHandle id, const LoopControlState& state);
    void removeLoopState(VoiceHandle id);
    void installLoopState(VoiceHandle id, const LoopControlValues& values);
    // Replaces every value queued before it (the commands stay).
    void queueSnapshot(const PublishedControlState& snapshot);
    // Behind every value queued before it. False when
    // kQueuedRecordCommandCapacity commands wait already.
    bool queueCommand(const RecordCommand& command);
    // Whether commands wait in the queue. Waits the moments a producer holds
    // it: not for the audio thread.
    bool hasQueuedCommands() const;

    // ---- the commands' owner (the audio thread in its block, or a thread
    // that keeps the callback out) ----
    // The queued commands join the taken ones, the values stay queued. Waits
    // the moments a producer holds the queue: not for the audio thread.
    void takeQueuedCommands();
    bool hasTakenCommands() const { return takenRun != takenCount; }
    // run(command) on each taken command, oldest first; they are gone after.
    // A call made while an outer one runs goes on where that one is: no
    // command runs twice.
    template <typename F>
    void runTakenCommands(F&& run)
    {
        while (takenRun < takenCount) {
            const RecordCommand command = taken[takenRun++];
            run(command);
        }
        takenRun = takenCount = 0;
    }

    // ---- audio side ----
    // Applies every queued value to the working state; true when something
    // changed. A queued active loop counts only when the registry has it. In
    // the control phase the queued commands are taken too (see the threads).
    bool drain(const LoopRegistry& registry);
    void markDirty() { publishPending.store(true); }
    bool isPublishPending() const { return publishPending.load(); }
    // False when the snapshot could not be published now (it stays pending).
    bool publish();
    // At most 30 publications a second: publishes when pending and due.
    void publishThrottled(double nowSeconds);
    // Drain, then publish now whatever the throttle (a loop operation changed
    // the set of loops). In the control phase: never waits; when no snapshot
    // is free the next block publishes.
    void drainAndPublish(const LoopRegistry& registry);
    ControlWorkingState& working() { return work; }
    const ControlWorkingState& working() const { return work; }

    // The audio thread's control phase, in scope for its duration.
    class ControlPhase {
    public:
        explicit ControlPhase(const ControlExchange& exchange);
        ~ControlPhase();
        ControlPhase(const ControlPhase&) = delete;
        ControlPhase& operator=(const ControlPhase&) = delete;

    private:
        const ControlExchange* previous;
    };
    bool inControlPhase() const;

    // ---- readers (any thread) ----
    std::shared_ptr<const PublishedControlState> load() const { return snapshotPool->load(); }
    ActiveLoop publishedActiveLoop() const;
    ControlBlock publishedGlobals() const;
    std::optional<LoopControlState> publishedLoopState(VoiceHandle id) const;
    // f(const LoopControlState*) on the loop's state in the current snapshot,
    // null when it has none; the snapshot is pinned for the call.
    template <typename F>
    decltype(auto) readPublishedLoopState(VoiceHandle id, F&& f) const
    {
        return snapshotPool->read([id, &f](const PublishedControlState& s) { return f(s.loopStates.find(id)); });
    }
    // The state queued for the loop and not yet taken by the audio thread
    // (the newest change anyone made), if any. Waits only the moments a
    // producer holds the queue; not for the audio thread.
    std::optional<LoopControlState> queuedLoopState(VoiceHandle id) const;
    // The applied value, overridden by the published snapshot's globals and then
    // by pending ones; the pending ones only when the queue is free right now
    // (a reader never waits for a producer).
    double readGlobal(const GlobalSettingDescriptor& row, double applied) const;
    std::uint64_t publicationCount() const { return snapshotPool->publicationCount(); }
    std::uint64_t lastQueuedSequence() const;
    std::uint64_t publishedSequence() const;

private:
    ControlWorkingState work;
    mutable juce::SpinLock pendingLock;
    // Double-buffered queue: producers fill *pending under the lock; the drain
    // swaps the two pointers under the lock and works on the other buffer.
    std::unique_ptr<PendingControlUpdate> pendingStorage[2];
    PendingControlUpdate* pending = nullptr;
    PendingControlUpdate* draining = nullptr;
    std::shared_ptr<ControlSnapshotPool> snapshotPool;
    std::atomic<bool> publishPending{true};
    double nextPublishTime = 0.0;
    std::uint64_t queueSequence = 0;   // under pendingLock
    std::uint64_t appliedSequence = 0; // audio side
    // Commands a drain took and no owner has carried out yet (audio side).
    // Twice the queue: a drain during the grid pass may take a queue-full that
    // waits for the next block, behind which that block's drain takes another.
    std::array<RecordCommand, 2 * kQueuedRecordCommandCapacity> taken{};
    std::size_t takenCount = 0;
    std::size_t takenRun = 0; // the taken commands run so far
};

} // namespace yemt

#pragma once
// The published control snapshot and the queue of changes that other threads
// hand to the audio thread: values, and record and transport commands behind
// them. Both are fixed-size: copying, filling and emptying them never touches
// the heap.

#include "processor/control/ControlState.h"
#include "processor/exchange/RecordCommand.h"
#include "processor/loops/LoopSlotTable.h"

#include <array>
#include <cstddef>

namespace yemt {

struct PublishedControlState {
    VoiceHandle activeLoopId{0, 0};
    bool activeLoopValid = false;
    // The sequence number of the latest queued change this snapshot includes.
    std::uint64_t appliedSequence = 0;
    ControlBlock globals;
    LoopSlotTable<LoopControlState> loopStates;
};

struct PendingControlUpdate {
    // The sequence number of the latest change queued into this update.
    std::uint64_t sequence = 0;
    bool activeLoopChanged = false;
    VoiceHandle activeLoopId{0, 0};
    bool activeLoopValid = false;
    bool globalsChanged = false;
    ControlBlock globals;
    LoopSlotTable<LoopControlState> changedLoops;
    // One removal per slot: the latest generation removed from it (see drain).
    LoopSlotTable<bool> removedLoops;
    bool hasFullSnapshot = false;
    PublishedControlState fullSnapshot;
    // The record and transport commands, in the order they were queued.
    std::array<RecordCommand, kQueuedRecordCommandCapacity> commands{};
    std::size_t commandCount = 0;

    bool hasValueChanges() const
    {
        return hasFullSnapshot || activeLoopChanged || globalsChanged || !changedLoops.empty() || !removedLoops.empty();
    }
    bool hasChanges() const { return hasValueChanges() || commandCount != 0; }

    // The values back to none; cheap (flags only), so the audio thread may do
    // it. The commands leave only to be carried out (ControlExchange).
    void reset()
    {
        activeLoopChanged = false;
        activeLoopId = VoiceHandle{0, 0};
        activeLoopValid = false;
        globalsChanged = false;
        globals.globalsDirty = false;
        changedLoops.clear();
        removedLoops.clear();
        hasFullSnapshot = false;
    }
};

} // namespace yemt

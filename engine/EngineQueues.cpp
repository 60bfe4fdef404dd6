/*
 * Carries commands to the code that runs a block and events back from it. Commands are stamped and
 * put in a ring; runDueCommands moves them to a pending list, sorts that by time and calls back
 * for those due before the block's end, keeping later ones for following blocks. Events wait in a
 * second ring until drainEvents hands them out in sorted order. Sequence stamps settle ties in
 * both directions.
 */
#include "engine/EngineQueues.h"

namespace yemt {

EngineQueues::EngineQueues()
{
    clear();
}

// Call only while no other thread uses the queues, as the command ring's own clear requires.
// Pending commands are discarded too, but the sequence and overflow counters run on.
void EngineQueues::clear()
{
    commandRing.clear();
    for (auto& e : eventRing)
        e = EngineEventEntry{};
    eventReadIndex.store(0);
    eventWriteIndex.store(0);
    pendingUsed = 0;
    // Every push takes a sequence number, even a refused one, so the sequence minus the overflow
    // is the number accepted: 10 pushes with 2 refused give 8.
    lastSeenOverflowCount = commandOverflow.load();
    // What the ring held is gone: none of it waits to be run.
    commandsRun.store(commandSequence.load() - commandOverflow.load());
}

bool EngineQueues::pushCommand(const EngineCommand& command)
{
    EngineCommand stamped = command;
    stamped.sequence = commandSequence.fetch_add(1);
    if (commandRing.push(stamped))
        return true;
    commandOverflow.fetch_add(1);
    return false;
}

// The write index is loaded and later stored, not claimed, so only one thread at a time may push
// events. When the ring is full the new event is refused and counted, and the older ones stay.
bool EngineQueues::pushEvent(const EngineEvent& event)
{
    const uint64_t seq = eventSequence.fetch_add(1, std::memory_order_relaxed);
    const uint64_t w = eventWriteIndex.load(std::memory_order_relaxed);
    if (w - eventReadIndex.load(std::memory_order_relaxed) >= kEventCapacity) {
        eventLost.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    EngineEventEntry& entry = eventRing[w % kEventCapacity];
    entry.event = event;
    entry.sequence = seq;
    eventWriteIndex.store(w + 1, std::memory_order_relaxed);
    return true;
}

bool EngineQueues::commandBefore(const EngineCommand& a, const EngineCommand& b)
{
    if (a.sampleTime != b.sampleTime)
        return a.sampleTime < b.sampleTime;
    // Commands for the same sample run in the order they were stamped.
    return a.sequence < b.sequence;
}

bool EngineQueues::eventBefore(const EngineEventEntry& a, const EngineEventEntry& b)
{
    if (a.event.sampleTime != b.event.sampleTime)
        return a.event.sampleTime < b.event.sampleTime;
    if (a.event.kind != b.event.kind)
        return a.event.kind < b.event.kind;
    if (a.event.slot != b.event.slot)
        return a.event.slot < b.event.slot;
    return a.sequence < b.sequence;
}

namespace {

// In-place insertion sort: stable, allocation-free, and linear on the nearly sorted
// lists these queues hold (commands arrive in time order, events per block).
template <typename T, typename Less>
void insertionSort(T* items, uint64_t count, Less less)
{
    for (uint64_t i = 1; i < count; ++i) {
        // An item already in place costs one comparison; equal items are never moved past each
        // other.
        if (!less(items[i], items[i - 1]))
            continue;
        T moving = items[i];
        uint64_t j = i;
        while (j > 0 && less(moving, items[j - 1])) {
            items[j] = items[j - 1];
            --j;
        }
        items[j] = moving;
    }
}

} // namespace

uint64_t EngineQueues::runDueCommands(uint64_t clock, uint32_t frames, CommandCallback callback, void* context)
{
    // At most one ring's worth per block, and only what the pending list can hold:
    // producers refill the ring while it is read, and the rest waits for the next
    // block instead of being dropped.
    EngineCommand c;
    for (uint32_t taken = 0; taken < kCommandCapacity && pendingUsed < kPendingCapacity && commandRing.pop(c); ++taken)
        pending[pendingUsed++] = c;
    const uint64_t overflow = commandOverflow.load();
    // Any number of refusals since the last check gives a single overflow event, stamped with the
    // block's start.
    if (overflow > lastSeenOverflowCount) {
        EngineEvent e;
        e.kind = uint8_t(EngineEventKind::QueueOverflow);
        e.slot = kNoSlot;
        e.frameOffset = 0;
        e.sampleTime = clock;
        pushEvent(e);
        lastSeenOverflowCount = overflow;
    }
    if (pendingUsed == 0 || callback == nullptr)
        return 0;
    insertionSort(pending, pendingUsed, commandBefore);
    const uint64_t end = clock + frames;
    uint64_t kept = 0;
    uint64_t executed = 0;
    for (uint64_t i = 0; i < pendingUsed; ++i) {
        // Kept commands are packed to the front of the same array; kept never exceeds i, so no
        // unread entry is overwritten.
        const EngineCommand& c = pending[i];
        if (c.sampleTime >= end) {
            pending[kept++] = c;
            continue;
        }
        // A late command runs at the block's first frame. With clock 1000 and 256 frames, time
        // 1100 gives offset 100, time 900 gives 0, and time 1256 waits.
        const uint32_t offset = c.sampleTime > clock ? uint32_t(c.sampleTime - clock) : 0u;
        callback(c, offset, context);
        ++executed;
    }
    pendingUsed = kept;
    if (executed != 0)
        commandsRun.fetch_add(executed, std::memory_order_relaxed);
    return executed;
}

uint64_t EngineQueues::drainEvents(EngineEvent* out, uint64_t capacity)
{
    if (out == nullptr || capacity == 0)
        return 0;
    const uint64_t m = capacity < kEventCapacity ? capacity : kEventCapacity;
    uint64_t r = eventReadIndex.load(std::memory_order_relaxed);
    const uint64_t w = eventWriteIndex.load(std::memory_order_relaxed);
    uint64_t n = 0;
    while (n < m && r != w) {
        // Entries are sorted in the scratch array because the sequence that breaks ties is not
        // part of the event handed out. The order holds within one call only; events beyond the
        // capacity stay for the next.
        drainScratch[n++] = eventRing[r % kEventCapacity];
        ++r;
    }
    eventReadIndex.store(r, std::memory_order_relaxed);
    insertionSort(drainScratch, n, eventBefore);
    for (uint64_t i = 0; i < n; ++i)
        out[i] = drainScratch[i].event;
    return n;
}

} // namespace yemt

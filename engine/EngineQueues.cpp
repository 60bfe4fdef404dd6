#include "engine/EngineQueues.h"

namespace yemt {

EngineQueues::EngineQueues() { clear(); }

void EngineQueues::clear()
{
    for (auto& c : commandRing)
        c = EngineCommand{};
    for (auto& e : eventRing)
        e = EngineEventEntry{};
    commandReadIndex.store(0);
    commandWriteIndex.store(0);
    eventReadIndex.store(0);
    eventWriteIndex.store(0);
    pendingUsed = 0;
    lastSeenOverflowCount = commandOverflow.load();
}

bool EngineQueues::pushCommand(const EngineCommand& command)
{
    const uint64_t seq = commandSequence.fetch_add(1);
    const uint64_t w = commandWriteIndex.load(std::memory_order_relaxed);
    if (w - commandReadIndex.load(std::memory_order_acquire) >= kCommandCapacity) {
        commandOverflow.fetch_add(1);
        return false;
    }
    EngineCommand& slot = commandRing[w % kCommandCapacity];
    slot = command;
    slot.sequence = seq;
    commandWriteIndex.store(w + 1, std::memory_order_release);
    return true;
}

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
    const uint64_t w = commandWriteIndex.load(std::memory_order_acquire);
    uint64_t r = commandReadIndex.load(std::memory_order_relaxed);
    while (r != w) {
        const EngineCommand c = commandRing[r % kCommandCapacity];
        ++r;
        commandReadIndex.store(r, std::memory_order_release);
        if (pendingUsed < kPendingCapacity) {
            pending[pendingUsed++] = c;
        } else {
            EngineEvent e;
            e.kind = uint8_t(EngineEventKind::QueueOverflow);
            e.slot = c.slot;
            e.frameOffset = 0;
            e.sampleTime = c.sampleTime;
            pushEvent(e);
        }
    }
    const uint64_t overflow = commandOverflow.load();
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
        const EngineCommand& c = pending[i];
        if (c.sampleTime >= end) {
            pending[kept++] = c;
            continue;
        }
        const uint32_t offset = c.sampleTime > clock ? uint32_t(c.sampleTime - clock) : 0u;
        callback(c, offset, context);
        ++executed;
    }
    pendingUsed = kept;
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

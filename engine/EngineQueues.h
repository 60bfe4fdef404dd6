#pragma once
// Time-stamped window commands from the threads that call the engine to the audio
// thread, and events from the audio thread back to the processor.
//
// Threads: pushCommand from any number of threads at once; runDueCommands,
// pushEvent and drainEvents on the audio thread; clear only while nothing else
// touches the queues (prepare). The event ring's indices and the counters are
// atomics on cache lines of their own.
//
// A command accepted by pushCommand is never dropped: a block takes at most one
// ring's worth of commands and only while the pending list has room, so what does
// not fit waits in the ring (and the ring then refuses new commands). Every event
// that does not fit into the event ring is counted in eventLostCount.

#include "engine/BoundedQueue.h"
#include "engine/EngineTypes.h"

#include <atomic>
#include <cstdint>

namespace yemt {

struct EngineEventEntry {
    EngineEvent event;
    uint64_t sequence = 0;
};

class EngineQueues {
public:
    static constexpr uint32_t kCommandCapacity = 1024;
    static constexpr uint32_t kPendingCapacity = 2048;
    static constexpr uint32_t kEventCapacity = 2048;

    using CommandCallback = void (*)(const EngineCommand& command, uint32_t frameOffset, void* context);

    EngineQueues();

    bool pushCommand(const EngineCommand& command);
    bool pushEvent(const EngineEvent& event);
    uint64_t runDueCommands(uint64_t clock, uint32_t frames, CommandCallback callback, void* context);
    uint64_t drainEvents(EngineEvent* out, uint64_t capacity);
    void clear();

    static bool commandBefore(const EngineCommand& a, const EngineCommand& b);
    static bool eventBefore(const EngineEventEntry& a, const EngineEventEntry& b);

    uint64_t commandOverflowCount() const { return commandOverflow.load(std::memory_order_relaxed); }
    uint64_t eventLostCount() const { return eventLost.load(std::memory_order_relaxed); }
    uint64_t pendingCount() const { return pendingUsed; }
    // Any thread: how many commands pushCommand would take now.
    uint32_t commandRoom() const { return commandRing.room(); }
    // Any thread: accepted commands the audio thread has not run yet (due later,
    // or waiting for the next block). Not zero while a push is under way.
    uint64_t unrunCommandCount() const
    {
        const uint64_t run = commandsRun.load(std::memory_order_relaxed);
        const uint64_t refused = commandOverflow.load(std::memory_order_relaxed);
        return commandSequence.load(std::memory_order_relaxed) - refused - run;
    }

private:
    BoundedQueue<EngineCommand, kCommandCapacity> commandRing;
    alignas(64) std::atomic<uint64_t> commandOverflow{0};
    EngineEventEntry eventRing[kEventCapacity];
    alignas(64) std::atomic<uint64_t> eventReadIndex{0};
    alignas(64) std::atomic<uint64_t> eventWriteIndex{0};
    alignas(64) std::atomic<uint64_t> eventLost{0};
    EngineCommand pending[kPendingCapacity];
    uint64_t pendingUsed = 0;
    std::atomic<uint64_t> commandSequence{0};
    std::atomic<uint64_t> commandsRun{0};
    std::atomic<uint64_t> eventSequence{0};
    uint64_t lastSeenOverflowCount = 0;
    EngineEventEntry drainScratch[kEventCapacity];
};

} // namespace yemt

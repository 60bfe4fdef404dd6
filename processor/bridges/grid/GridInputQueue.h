#pragma once
// Grid keys on their way from the grid thread to the audio thread.
//
// Threads: the grid thread pushes (the processor's key callback); the audio
// thread takes everything queued once per block and reads it until its next
// take. The keys travel through a lock-free bounded queue and the taken list
// is reserved up front, so neither side allocates or waits for the other: a
// key pushed while the audio thread takes arrives in this block or the next.
// A grid thread that outruns the audio thread (no audio device running, a
// flood of keys) fills the queue: further keys are dropped and counted, never
// grown into.

#include "engine/BoundedQueue.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace yemt::grid {

struct GridInputEvent {
    static constexpr std::uint8_t kKey = 0;
    std::uint8_t kind = kKey; // the dispatcher skips other kinds
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    bool pressed = false;
    std::uint32_t tile = 0;
    double timeSeconds = 0.0; // the high-resolution millisecond counter / 1000
};

class GridInputQueue {
public:
    static constexpr std::size_t kCapacity = 4096;

    GridInputQueue();

    // Grid thread. False (and counted) when the queue is full.
    bool push(const GridInputEvent& event);

    // Audio thread: every event queued since the last take, in queue order;
    // valid until the next take.
    const std::vector<GridInputEvent>& take();

    // Read by the audio callback: a key queued just after the check waits for
    // the next block.
    bool pending() const { return pendingFlag.load(std::memory_order_relaxed); }
    std::uint64_t dropped() const { return droppedCount.load(std::memory_order_relaxed); }

private:
    BoundedQueue<GridInputEvent, kCapacity> queued;
    std::vector<GridInputEvent> taken;
    std::atomic<bool> pendingFlag{false};
    std::atomic<std::uint64_t> droppedCount{0};
};

} // namespace yemt::grid

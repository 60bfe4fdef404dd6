#pragma once
// A bounded queue of plain records from any number of producer threads to one
// consumer, without locks: each cell carries a sequence number that says whose turn
// it is, so a producer claims a cell with one compare-and-swap of the write index
// and publishes it with a release store; the consumer takes cells in order with an
// acquire load. A full queue refuses the push (the caller reports it); nothing that
// was accepted is ever dropped by the queue itself. Fixed size, never allocates
// after construction.
//
// With ManyConsumers, takers claim cells the way producers do (a compare-and-swap
// of the read index), so several threads may pop at once: a producer that finds
// the queue full can take the oldest entry out itself while the consumer takes.
//
// Threads: push from any thread; pop from one consumer thread at a time (from any
// thread with ManyConsumers); clear only while nothing pushes or pops.

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace yemt {

template <typename T, uint32_t Capacity, bool ManyConsumers = false>
class BoundedQueue {
    static_assert(std::is_trivially_copyable<T>::value, "queued records must be plain data");
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "the capacity must be a power of two");

public:
    static constexpr uint32_t kCapacity = Capacity;

    BoundedQueue() : cells(new Cell[Capacity]) { clear(); }

    // Any thread. False when the queue is full.
    bool push(const T& value)
    {
        uint64_t pos = writeIndex.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells[pos & (Capacity - 1)];
            const uint64_t seq = cell.sequence.load(std::memory_order_acquire);
            if (seq == pos) {
                if (writeIndex.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.value = value;
                    cell.sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (seq < pos) {
                return false;
            } else {
                pos = writeIndex.load(std::memory_order_relaxed);
            }
        }
    }

    // The consumer. False when no published entry is waiting.
    bool pop(T& out)
    {
        uint64_t pos = readIndex.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells[pos & (Capacity - 1)];
            const uint64_t seq = cell.sequence.load(std::memory_order_acquire);
            if (seq == pos + 1) {
                if constexpr (ManyConsumers) {
                    if (!readIndex.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
                        continue; // another taker claimed it; pos holds the new index
                } else {
                    readIndex.store(pos + 1, std::memory_order_relaxed);
                }
                out = cell.value;
                cell.sequence.store(pos + Capacity, std::memory_order_release);
                return true;
            }
            if (!ManyConsumers || seq < pos + 1)
                return false;                                // nothing published in this cell yet
            pos = readIndex.load(std::memory_order_relaxed); // taken meanwhile: look again
        }
    }

    // Any thread: how many pushes would be taken now. Exact while nothing
    // else pushes or pops; otherwise a moment's reading.
    uint32_t room() const
    {
        const uint64_t written = writeIndex.load(std::memory_order_acquire);
        const uint64_t read = readIndex.load(std::memory_order_acquire);
        const uint64_t used = written > read ? written - read : 0;
        return used >= Capacity ? 0 : static_cast<uint32_t>(Capacity - used);
    }

    // Only while nothing pushes or pops.
    void clear()
    {
        for (uint32_t i = 0; i < Capacity; ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
        writeIndex.store(0, std::memory_order_relaxed);
        readIndex.store(0, std::memory_order_relaxed);
    }

private:
    struct Cell {
        std::atomic<uint64_t> sequence{0};
        T value{};
    };
    std::unique_ptr<Cell[]> cells;
    alignas(64) std::atomic<uint64_t> writeIndex{0};
    alignas(64) std::atomic<uint64_t> readIndex{0};
};

} // namespace yemt

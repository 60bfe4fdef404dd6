#pragma once
// A bounded queue of plain records from any number of producer threads to one
// consumer, without locks: each cell carries a sequence number that says whose turn
// it is, so a producer claims a cell with one compare-and-swap of the write index
// and publishes it with a release store; the consumer takes cells in order with an
// acquire load. A full queue refuses the push (the caller reports it); nothing that
// was accepted is ever dropped. Fixed size, never allocates after construction.
//
// Threads: push from any thread; pop from one consumer thread at a time; clear
// only while nothing pushes or pops.

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace yemt {

template <typename T, uint32_t Capacity>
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
        Cell& cell = cells[readIndex & (Capacity - 1)];
        if (cell.sequence.load(std::memory_order_acquire) != readIndex + 1)
            return false;
        out = cell.value;
        cell.sequence.store(readIndex + Capacity, std::memory_order_release);
        ++readIndex;
        return true;
    }

    // Only while nothing pushes or pops.
    void clear()
    {
        for (uint32_t i = 0; i < Capacity; ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
        writeIndex.store(0, std::memory_order_relaxed);
        readIndex = 0;
    }

private:
    struct Cell {
        std::atomic<uint64_t> sequence{0};
        T value{};
    };
    std::unique_ptr<Cell[]> cells;
    alignas(64) std::atomic<uint64_t> writeIndex{0};
    alignas(64) uint64_t readIndex = 0;
};

} // namespace yemt

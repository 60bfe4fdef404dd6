#pragma once
// A play position and the engine time at which it holds, published by one writer
// and read by any thread without a lock. Readers retry while a write is in progress
// and never make the writer wait. Every field is an atomic so that the retry
// protocol stays free of data races, written with release after the sequence turns
// odd and read with acquire before the sequence is read again (no fences; see
// SeqlockValue.h).

#include <atomic>
#include <cstdint>

namespace yemt {

struct PositionReading {
    double positionSeconds = 0.0;
    uint64_t sampleTime = 0;
    uint64_t ticket = 0;
};

class PositionSeqlock {
public:
    // One writer at a time (the audio thread for the block record).
    void write(double positionSeconds, uint64_t sampleTime, uint64_t ticket = 0)
    {
        const uint64_t s = sequence.load(std::memory_order_relaxed);
        sequence.store(s + 1, std::memory_order_relaxed);
        store(positionSeconds, sampleTime, ticket);
        sequence.store(s + 2, std::memory_order_release);
    }

    // Any number of control threads: the writer claims the record by moving the
    // sequence from even to odd; a second writer waits for the first (a few stores).
    void writeShared(double positionSeconds, uint64_t sampleTime, uint64_t ticket)
    {
        uint64_t s = sequence.load(std::memory_order_relaxed);
        for (;;) {
            if ((s & 1u) == 0 && sequence.compare_exchange_weak(s, s + 1, std::memory_order_acquire))
                break;
            s = sequence.load(std::memory_order_relaxed);
        }
        store(positionSeconds, sampleTime, ticket);
        sequence.store(s + 2, std::memory_order_release);
    }

    PositionReading read() const
    {
        for (;;) {
            const uint64_t s1 = sequence.load(std::memory_order_acquire);
            if (s1 & 1u)
                continue;
            PositionReading r;
            r.sampleTime = sampleTimeField.load(std::memory_order_acquire);
            r.positionSeconds = positionField.load(std::memory_order_acquire);
            r.ticket = ticketField.load(std::memory_order_acquire);
            if (sequence.load(std::memory_order_relaxed) == s1)
                return r;
        }
    }

    // Only while no loop occupies the slot.
    void reset() { write(0.0, 0, 0); }

private:
    void store(double positionSeconds, uint64_t sampleTime, uint64_t ticket)
    {
        sampleTimeField.store(sampleTime, std::memory_order_release);
        positionField.store(positionSeconds, std::memory_order_release);
        ticketField.store(ticket, std::memory_order_release);
    }

    std::atomic<uint64_t> sequence{0};
    std::atomic<uint64_t> sampleTimeField{0};
    std::atomic<double> positionField{0.0};
    std::atomic<uint64_t> ticketField{0};
};

} // namespace yemt

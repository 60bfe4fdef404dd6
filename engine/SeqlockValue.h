#pragma once
// A plain record published by one writer thread and copied out by any reader
// without a lock (sequence lock). The record is held as atomic words so the
// retry protocol stays free of data races; readers spin only while a write runs.
//
// No fences: the writer stores the words with release after marking the sequence
// odd, so a reader that sees any new word also sees the odd (or a later) sequence
// on its second load; the reader loads the words with acquire, so its second load
// of the sequence cannot move above them. On x86 these are plain moves, and
// ThreadSanitizer understands every step.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace yemt {

template <typename T>
class SeqlockValue {
    static_assert(std::is_trivially_copyable<T>::value, "published records must be plain data");
    static constexpr size_t kWords = (sizeof(T) + 7) / 8;

public:
    SeqlockValue()
    {
        for (auto& w : words)
            w.store(0, std::memory_order_relaxed);
    }

    // Single writer. Only the first usedBytes of the record are copied (a record with
    // a variable-length tail publishes just the part in use).
    void write(const T& value, size_t usedBytes = sizeof(T))
    {
        uint64_t tmp[kWords];
        const size_t n = (usedBytes + 7) / 8 > kWords ? kWords : (usedBytes + 7) / 8;
        std::memcpy(tmp, &value, n * 8 > sizeof(T) ? sizeof(T) : n * 8);
        const uint64_t s = sequence.load(std::memory_order_relaxed);
        sequence.store(s + 1, std::memory_order_relaxed);
        for (size_t i = 0; i < n; ++i)
            words[i].store(tmp[i], std::memory_order_release);
        sequence.store(s + 2, std::memory_order_release);
    }

    // Copies out the first usedBytes of the record as it was at one write.
    void read(T& out, size_t usedBytes = sizeof(T)) const
    {
        readUsed(out, usedBytes, [](const T&) { return size_t{0}; });
    }

    // Copies out the first headBytes of the record and, of the rest, only
    // as far as bytesUsed (the record as read so far) says is in use: a record
    // whose head counts the entries of its tail is read without the unused
    // ones, all as it was at one write. bytesUsed may see a torn head (the
    // read is then repeated): its answer is clamped to the record.
    template <typename BytesUsed>
    void readUsed(T& out, size_t headBytes, BytesUsed&& bytesUsed) const
    {
        uint64_t tmp[kWords];
        const auto wordsFor = [](size_t bytes) { return (bytes + 7) / 8 > kWords ? kWords : (bytes + 7) / 8; };
        const auto bytesOf = [](size_t n) { return n * 8 > sizeof(T) ? sizeof(T) : n * 8; };
        const size_t head = wordsFor(headBytes);
        for (;;) {
            const uint64_t s1 = sequence.load(std::memory_order_acquire);
            if (s1 & 1u)
                continue;
            for (size_t i = 0; i < head; ++i)
                tmp[i] = words[i].load(std::memory_order_acquire);
            std::memcpy(&out, tmp, bytesOf(head));
            const size_t used = wordsFor(bytesUsed(static_cast<const T&>(out)));
            for (size_t i = head; i < used; ++i)
                tmp[i] = words[i].load(std::memory_order_acquire);
            if (sequence.load(std::memory_order_relaxed) == s1) {
                if (used > head)
                    std::memcpy(reinterpret_cast<unsigned char*>(&out) + head * 8, tmp + head,
                                bytesOf(used) - head * 8);
                return;
            }
        }
    }

private:
    std::atomic<uint64_t> sequence{0};
    std::atomic<uint64_t> words[kWords];
};

} // namespace yemt

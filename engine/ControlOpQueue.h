#pragma once
// Operations that change several fields of a voice at once (transport, cuts and
// seeks, clear, buffer replacement, notes, tape-stop mode), carried from the
// threads that call the engine to the audio thread, which applies them at the start
// of its next block. Fixed size, never allocates.
//
// Threads: push from any number of threads at once (lock-free bounded queue: a
// producer claims a cell by its ticket); pop only from the audio thread.

#include <atomic>
#include <cstdint>

namespace yemt {

enum class VoiceOpKind : uint8_t {
    SetPlayback = 1,
    SetRecord,
    CutToFrames,     // a = target frame, b = rate (NaN: keep the active head's rate)
    SeekSeconds,     // a = seconds, b = rate (NaN: keep the active head's rate)
    SetLooping,
    ClearBuffer,
    BufferReplaced,  // frames = loaded length: the caller already copied the audio
    SetRateMultiplier,
    NoteOn,
    NoteOff,
    StopAllNotes,
    SetTapeStopMode,
    SetContentRange, // frames = start, frames2 = end; a = 1 marks it as recorded content
};

struct VoiceOp {
    VoiceOpKind kind = VoiceOpKind::SetPlayback;
    uint8_t flag = 0;
    uint8_t note = 0;
    uint32_t slot = 0xFFFFFFFFu;
    uint32_t generation = 0;
    uint32_t frames = 0;
    uint32_t frames2 = 0;
    uint64_t ticket = 0; // position ticket this operation answers (0: none)
    double a = 0.0;
    double b = 0.0;
};

class ControlOpQueue {
public:
    static constexpr uint32_t kCapacity = 4096;

    ControlOpQueue() { clear(); }

    // Any thread. False when the queue is full.
    bool push(const VoiceOp& op)
    {
        uint64_t pos = writeIndex.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells[pos % kCapacity];
            const uint64_t seq = cell.sequence.load(std::memory_order_acquire);
            if (seq == pos) {
                if (writeIndex.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.op = op;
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

    // Audio thread.
    bool pop(VoiceOp& out)
    {
        Cell& cell = cells[readIndex % kCapacity];
        if (cell.sequence.load(std::memory_order_acquire) != readIndex + 1)
            return false;
        out = cell.op;
        cell.sequence.store(readIndex + kCapacity, std::memory_order_release);
        ++readIndex;
        return true;
    }

    // Only while nothing pushes or pops (prepare).
    void clear()
    {
        for (uint32_t i = 0; i < kCapacity; ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
        writeIndex.store(0);
        readIndex = 0;
    }

private:
    struct Cell {
        std::atomic<uint64_t> sequence{0};
        VoiceOp op;
    };
    Cell cells[kCapacity];
    alignas(64) std::atomic<uint64_t> writeIndex{0};
    alignas(64) uint64_t readIndex = 0;
};

} // namespace yemt

#pragma once
// Hands out and checks voice handles and carries each slot's published play
// position.
//
// Threads: allocate and release run while the block cycle does not (loop creation
// and release); isValid, handleAt and readPosition from any thread (every field they
// read is atomic); the block record of a position is written by the audio thread
// after each block, the control record by whichever thread makes a loop jump.
// A control publication carries a ticket; the queued operation carries the same
// ticket to the audio thread, which echoes the last one it applied in its block
// record. A reader reports the control record only while its ticket is newer than
// what the audio thread has applied, so each record keeps a single writer side and a
// caller reads back the seek it made until the audio thread has rendered it.

#include "engine/EngineTypes.h"
#include "engine/PositionSeqlock.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace yemt {

namespace test {
struct VoiceSlotProbe;
}

class VoiceSlotTable {
public:
    explicit VoiceSlotTable(uint32_t capacity);

    HandleResult allocate();
    EngineStatus release(VoiceHandle handle);
    bool isValid(VoiceHandle handle) const;
    HandleResult handleAt(uint32_t slot) const;
    uint32_t capacity() const { return slotCount; }
    uint32_t inUse() const { return inUseCount.load(std::memory_order_relaxed); }

    // Audio thread, after a block: appliedTicket is the newest control ticket the
    // voice has acted on.
    EngineStatus publishPosition(VoiceHandle handle, double positionSeconds, uint64_t sampleTime,
                                 uint64_t appliedTicket = 0);
    // Control threads.
    uint64_t takeTicket(uint32_t slot);
    EngineStatus publishControlPosition(VoiceHandle handle, double positionSeconds, uint64_t sampleTime,
                                        uint64_t ticket);
    PositionResult readPosition(VoiceHandle handle) const;

private:
    struct Slot {
        std::atomic<uint8_t> inUse{0};
        std::atomic<uint32_t> generation{1};
        std::atomic<uint64_t> nextTicket{1};
        PositionSeqlock blockPosition;
        PositionSeqlock controlPosition;
    };

    uint32_t slotCount;
    std::unique_ptr<Slot[]> slots;
    std::atomic<uint32_t> inUseCount{0};

    // The tests move a free slot's generation, to reach the wrap-around.
    friend struct test::VoiceSlotProbe;
};

} // namespace yemt

/*
 * Keeps a fixed array of voice slots and hands each one out as a slot index plus a generation.
 * Releasing a slot changes its generation, so handles kept from an earlier use stop matching. Each
 * slot also holds two position records, one written after blocks and one written by jumps, and
 * readPosition picks between them by ticket number. Calls that take a handle check it first and
 * report invalid_voice_id without touching the slot.
 */
#include "engine/VoiceSlotTable.h"

#include <cmath>

namespace yemt {

VoiceSlotTable::VoiceSlotTable(uint32_t capacity) : slotCount(capacity), slots(new Slot[capacity]) {}

// The range test comes before the array access. Generation 0 never matches a slot.
bool VoiceSlotTable::isValid(VoiceHandle h) const
{
    if (h.slot == kNoSlot || h.generation == 0 || h.slot >= slotCount)
        return false;
    const Slot& s = slots[h.slot];
    return s.inUse.load(std::memory_order_acquire) != 0 && s.generation.load(std::memory_order_acquire) == h.generation;
}

// Takes the lowest free slot. Testing and claiming are separate steps, so calls must not overlap
// one another or a release.
HandleResult VoiceSlotTable::allocate()
{
    HandleResult r;
    if (inUseCount.load() >= slotCount) {
        r.status = EngineStatus::capacity_exceeded;
        return r;
    }
    for (uint32_t i = 0; i < slotCount; ++i) {
        Slot& s = slots[i];
        if (s.inUse.load() != 0)
            continue;
        s.blockPosition.reset();
        s.controlPosition.reset();
        s.nextTicket.store(1);
        // Stored after the resets, so a thread that sees the slot in use through an acquire load
        // also sees its cleared records.
        s.inUse.store(1, std::memory_order_release);
        inUseCount.fetch_add(1);
        r.handle = VoiceHandle{i, s.generation.load()};
        return r;
    }
    r.status = EngineStatus::capacity_exceeded;
    return r;
}

EngineStatus VoiceSlotTable::release(VoiceHandle h)
{
    if (!isValid(h))
        return EngineStatus::invalid_voice_id;
    Slot& s = slots[h.slot];
    s.inUse.store(0, std::memory_order_release);
    const uint32_t g = s.generation.load();
    // Handle {3, 5} stops matching once slot 3 moves to generation 6. The wrap goes to 1 because 0
    // marks an invalid handle.
    s.generation.store(g == 0xFFFFFFFFu ? 1u : g + 1u, std::memory_order_release);
    s.blockPosition.reset();
    s.controlPosition.reset();
    inUseCount.fetch_sub(1);
    return EngineStatus::ok;
}

HandleResult VoiceSlotTable::handleAt(uint32_t slot) const
{
    HandleResult r;
    if (slot == kNoSlot || slot >= slotCount || slots[slot].inUse.load(std::memory_order_acquire) == 0) {
        r.status = EngineStatus::invalid_voice_id;
        return r;
    }
    r.handle = VoiceHandle{slot, slots[slot].generation.load(std::memory_order_acquire)};
    return r;
}

EngineStatus VoiceSlotTable::publishPosition(VoiceHandle h, double seconds, uint64_t time, uint64_t appliedTicket)
{
    if (!isValid(h))
        return EngineStatus::invalid_voice_id;
    // NaN or infinity is refused and the last published position stays in place.
    if (!std::isfinite(seconds))
        return EngineStatus::invalid_argument;
    slots[h.slot].blockPosition.write(seconds, time, appliedTicket);
    return EngineStatus::ok;
}

uint64_t VoiceSlotTable::takeTicket(uint32_t slot)
{
    // Slots count tickets from 1, so 0 tells the caller that the slot index was out of range.
    if (slot >= slotCount)
        return 0;
    return slots[slot].nextTicket.fetch_add(1);
}

EngineStatus VoiceSlotTable::publishControlPosition(VoiceHandle h, double seconds, uint64_t time, uint64_t ticket)
{
    if (!isValid(h))
        return EngineStatus::invalid_voice_id;
    if (!std::isfinite(seconds))
        return EngineStatus::invalid_argument;
    slots[h.slot].controlPosition.writeShared(seconds, time, ticket);
    return EngineStatus::ok;
}

PositionResult VoiceSlotTable::readPosition(VoiceHandle h) const
{
    PositionResult r;
    if (!isValid(h)) {
        r.status = EngineStatus::invalid_voice_id;
        return r;
    }
    const Slot& s = slots[h.slot];
    const PositionReading block = s.blockPosition.read();
    const PositionReading control = s.controlPosition.read();
    // With control ticket 5, the jump's position is reported while the block record carries 4; at
    // 5 the tie goes to the block record. Position and time come from the same record, so they
    // belong together.
    const PositionReading& use = control.ticket > block.ticket ? control : block;
    r.positionSeconds = use.positionSeconds;
    r.sampleTime = use.sampleTime;
    return r;
}

} // namespace yemt

#pragma once
// Per-loop storage keyed by an engine voice handle, without heap memory.
//
// The engine has 16 voice slots, so each table has one entry per slot that holds
// the handle (slot and generation) of the loop it belongs to. Insertion, lookup
// and erasure never allocate or rehash, which is what lets the audio thread own
// these tables. Entries are visited in ascending slot order, which is ascending
// loopIdKey order. Not thread-safe by itself: each table has one owning thread
// (or is guarded by its owner's lock).

#include "engine/EngineTypes.h"

#include <array>
#include <cstdint>

namespace yemt {

constexpr std::uint32_t kLoopSlotCount = 16;

// The handle as a 64-bit key with its two halves swapped: slot in the high half,
// generation in the low half.
constexpr std::uint64_t loopIdKey(VoiceHandle id)
{
    return (std::uint64_t(id.slot) << 32) | std::uint64_t(id.generation);
}

constexpr bool loopIdEquals(VoiceHandle a, VoiceHandle b)
{
    return a.slot == b.slot && a.generation == b.generation;
}

// The buffer a loop gets for a window of lengthSeconds: the window and 20
// seconds of room (a 60-second window gets 80 seconds). A negative or
// not-a-number length counts as 0.
constexpr double loopAllocationSeconds(double lengthSeconds)
{
    return (lengthSeconds > 0.0 ? lengthSeconds : 0.0) + 20.0;
}

// A new loop's window when nothing else is asked for: 60 seconds, starting
// 10 seconds into its buffer.
constexpr double kNewLoopWindowSeconds = 60.0;
constexpr double kNewLoopWindowStartSeconds = 10.0;

// 64-bit FNV-1a over the key's 8 bytes, low byte first.
constexpr std::uint64_t loopIdKeyHash(std::uint64_t key)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (int i = 0; i < 8; ++i) {
        hash ^= (key >> (8 * i)) & 0xFFu;
        hash *= 1099511628211ull;
    }
    return hash;
}

// True when generation a was handed out after b (generations count up by one per
// release and wrap past zero).
constexpr bool isLaterGeneration(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::int32_t>(a - b) > 0;
}

template <typename Value>
class LoopSlotTable {
public:
    struct Entry {
        bool present = false;
        VoiceHandle id = VoiceHandle::invalid();
        Value value{};
    };

    static bool fits(VoiceHandle id) { return id.slot < kLoopSlotCount; }

    Value* find(VoiceHandle id)
    {
        if (!fits(id))
            return nullptr;
        auto& e = entries[id.slot];
        return e.present && loopIdEquals(e.id, id) ? &e.value : nullptr;
    }
    const Value* find(VoiceHandle id) const { return const_cast<LoopSlotTable*>(this)->find(id); }
    bool contains(VoiceHandle id) const { return find(id) != nullptr; }

    // Replaces whatever the slot held (a loop released from the slot is gone).
    // Null when the handle's slot is out of range.
    Value* assign(VoiceHandle id, const Value& value)
    {
        if (!fits(id))
            return nullptr;
        auto& e = entries[id.slot];
        e.present = true;
        e.id = id;
        e.value = value;
        return &e.value;
    }

    bool erase(VoiceHandle id)
    {
        if (find(id) == nullptr)
            return false;
        entries[id.slot].present = false;
        return true;
    }

    const Entry& entryAt(std::uint32_t slot) const { return entries[slot]; }
    Entry& entryAt(std::uint32_t slot) { return entries[slot]; }

    void clear()
    {
        for (auto& e : entries)
            e.present = false;
    }

    bool empty() const
    {
        for (const auto& e : entries)
            if (e.present)
                return false;
        return true;
    }

    int size() const
    {
        int n = 0;
        for (const auto& e : entries)
            n += e.present ? 1 : 0;
        return n;
    }

    // f(VoiceHandle, Value&) for every present entry, ascending slot.
    template <typename F>
    void forEach(F&& f)
    {
        for (auto& e : entries)
            if (e.present)
                f(e.id, e.value);
    }
    template <typename F>
    void forEach(F&& f) const
    {
        for (const auto& e : entries)
            if (e.present)
                f(e.id, e.value);
    }

private:
    std::array<Entry, kLoopSlotCount> entries{};
};

} // namespace yemt

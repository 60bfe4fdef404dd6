#pragma once
// The stored parameters of the 16 voice slots, read and edited from the
// message thread and the audio thread without a lock, so a writer that is
// descheduled halfway never holds up the other thread.
//
// Each slot keeps its record as atomic 64-bit words and an owner word (the
// loop's generation, or empty). A reader copies the words out and gets every
// field as one of its stored values. An edit works on a copy and stores back
// only the fields it changed, each with one compare-and-swap on its word, so
// two threads editing different fields of one loop at once both keep their
// change; on the same field the later store wins. A whole record (assign)
// replaces every word before the owner word says the loop has one.
//
// Readers may see one edit's fields before another's (the record is not a
// snapshot of one instant); every value read is one some writer stored.
// Making a missing record (assign, or an edit asked to make it) is for a loop
// the other thread does not edit yet: a new loop before it is published.

#include "engine/EngineTypes.h"
#include "processor/control/LoopParameters.h"
#include "processor/loops/LoopSlotTable.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace yemt {

class LoopParameterStore {
public:
    LoopParameterStore();

    // Any thread. Empty when the loop has no stored record.
    std::optional<LoopParameters> load(VoiceHandle id) const;
    // Any thread (see above for records that do not exist yet).
    void assign(VoiceHandle id, const LoopParameters& parameters);
    void erase(VoiceHandle id);
    void clear();
    // Any thread: stores the fields of after that differ from before (before
    // being what load returned) into the loop's record; false when the loop
    // has none.
    bool storeChanges(VoiceHandle id, const LoopParameters& before, const LoopParameters& after);
    // Any thread: one double field of the record alone (a mapped controller
    // moves one value of every loop listening, many times a block: copying
    // whole records for each would cost more than the change itself).
    std::optional<double> loadDouble(VoiceHandle id, double LoopParameters::*field) const;
    bool storeDouble(VoiceHandle id, double LoopParameters::*field, double value);

private:
    static constexpr std::size_t kWords = sizeof(LoopParameters) / 8;
    static_assert(sizeof(LoopParameters) % 8 == 0, "the record is stored as whole words");

    struct Slot {
        std::atomic<std::uint64_t> owner{0};
        std::array<std::atomic<std::uint64_t>, kWords> words{};
    };

    const Slot* slotOf(VoiceHandle id) const;
    static std::size_t wordOf(double LoopParameters::*field);
    Slot* slotOf(VoiceHandle id) { return const_cast<Slot*>(static_cast<const LoopParameterStore*>(this)->slotOf(id)); }

    std::array<Slot, kLoopSlotCount> slots;
};

} // namespace yemt

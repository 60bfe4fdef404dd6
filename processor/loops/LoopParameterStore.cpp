// See LoopParameterStore.h for the thread rules.
#include "processor/loops/LoopParameterStore.h"

#include <cstddef>
#include <cstring>

namespace yemt {

namespace {

// Every field is a whole word except these. A word that holds two of them is
// stored field by field, so one thread's change to one of them never carries
// the other thread's stale copy of its neighbour.
struct NarrowField {
    std::size_t offset;
    std::size_t size;
};

constexpr NarrowField kNarrowFields[] = {
    {offsetof(LoopControlValues, tapeStopMode), sizeof(std::int32_t)},
    {offsetof(LoopControlValues, midiChannelMode), sizeof(std::int32_t)},
    {offsetof(LoopControlValues, noteMode), sizeof(std::int32_t)},
    {offsetof(LoopControlValues, recordMode), sizeof(std::int32_t)},
    {offsetof(LoopControlValues, dawSyncEnabled), sizeof(bool)},
};

// 27 doubles, the 16 input percentages and five narrow fields in four words: a field added to the values must be listed
// above when it is narrower than a word.
static_assert(sizeof(LoopControlValues) == 47 * 8, "list new narrow fields in kNarrowFields");
static_assert(sizeof(LoopParameters) == sizeof(LoopControlValues) + 2 * sizeof(double),
              "the stored record is the values and the two ramp times");

std::uint64_t bytesMask(std::size_t firstByte, std::size_t count)
{
    const std::uint64_t ones = count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
    return ones << (8 * firstByte);
}

// The bytes of word index that belong to changed fields: the whole word
// unless it holds narrow fields, then those of them whose bytes differ.
std::uint64_t changedMask(std::size_t index, std::uint64_t difference)
{
    if (difference == 0)
        return 0;
    std::uint64_t mask = 0;
    bool narrow = false;
    for (const auto& field : kNarrowFields) {
        if (field.offset / 8 != index)
            continue;
        narrow = true;
        const auto fieldMask = bytesMask(field.offset % 8, field.size);
        if ((difference & fieldMask) != 0)
            mask |= fieldMask;
    }
    return narrow ? mask : ~std::uint64_t{0};
}

// Where a field sits in the record. Made before main, so the audio thread's
// first mapped controller never runs a function-local static's first-use guard.
const LoopParameters kFieldProbe{};

constexpr std::uint64_t ownerTag(VoiceHandle id)
{
    return (std::uint64_t(id.generation) << 1) | 1u;
}

} // namespace

LoopParameterStore::LoopParameterStore()
{
    for (auto& slot : slots)
        for (auto& word : slot.words)
            word.store(0, std::memory_order_relaxed);
}

const LoopParameterStore::Slot* LoopParameterStore::slotOf(VoiceHandle id) const
{
    return id.slot < kLoopSlotCount ? &slots[id.slot] : nullptr;
}

std::optional<LoopParameters> LoopParameterStore::load(VoiceHandle id) const
{
    const Slot* slot = slotOf(id);
    if (slot == nullptr || slot->owner.load(std::memory_order_acquire) != ownerTag(id))
        return std::nullopt;
    std::uint64_t words[kWords];
    for (std::size_t i = 0; i < kWords; ++i)
        words[i] = slot->words[i].load(std::memory_order_acquire);
    // A loop that left the slot meanwhile has no record (its words may be the next loop's).
    if (slot->owner.load(std::memory_order_relaxed) != ownerTag(id))
        return std::nullopt;
    LoopParameters out;
    std::memcpy(static_cast<void*>(&out), words, sizeof(out));
    return out;
}

void LoopParameterStore::assign(VoiceHandle id, const LoopParameters& parameters)
{
    Slot* slot = slotOf(id);
    if (slot == nullptr)
        return;
    std::uint64_t words[kWords];
    std::memcpy(words, static_cast<const void*>(&parameters), sizeof(parameters));
    for (std::size_t i = 0; i < kWords; ++i)
        slot->words[i].store(words[i], std::memory_order_release);
    slot->owner.store(ownerTag(id), std::memory_order_release);
}

void LoopParameterStore::erase(VoiceHandle id)
{
    if (Slot* slot = slotOf(id)) {
        auto expected = ownerTag(id);
        slot->owner.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }
}

void LoopParameterStore::clear()
{
    for (auto& slot : slots)
        slot.owner.store(0, std::memory_order_release);
}

bool LoopParameterStore::storeChanges(VoiceHandle id, const LoopParameters& before, const LoopParameters& after)
{
    Slot* slot = slotOf(id);
    if (slot == nullptr || slot->owner.load(std::memory_order_acquire) != ownerTag(id))
        return false;
    std::uint64_t was[kWords];
    std::uint64_t now[kWords];
    std::memcpy(was, static_cast<const void*>(&before), sizeof(before));
    std::memcpy(now, static_cast<const void*>(&after), sizeof(after));
    for (std::size_t i = 0; i < kWords; ++i) {
        const auto mask = changedMask(i, was[i] ^ now[i]);
        if (mask == 0)
            continue;
        auto& word = slot->words[i];
        auto current = word.load(std::memory_order_relaxed);
        while (!word.compare_exchange_weak(current, (current & ~mask) | (now[i] & mask), std::memory_order_release,
                                           std::memory_order_relaxed)) {
        }
    }
    return true;
}

std::size_t LoopParameterStore::wordOf(double LoopParameters::*field)
{
    const auto offset = static_cast<std::size_t>(reinterpret_cast<const char*>(&(kFieldProbe.*field))
                                                 - reinterpret_cast<const char*>(&kFieldProbe));
    // Doubles sit on whole words (the record is stored as words).
    return offset / 8;
}

std::optional<double> LoopParameterStore::loadDouble(VoiceHandle id, double LoopParameters::*field) const
{
    const Slot* slot = slotOf(id);
    if (slot == nullptr || slot->owner.load(std::memory_order_acquire) != ownerTag(id))
        return std::nullopt;
    const auto word = slot->words[wordOf(field)].load(std::memory_order_acquire);
    if (slot->owner.load(std::memory_order_relaxed) != ownerTag(id))
        return std::nullopt;
    double value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

bool LoopParameterStore::storeDouble(VoiceHandle id, double LoopParameters::*field, double value)
{
    Slot* slot = slotOf(id);
    if (slot == nullptr || slot->owner.load(std::memory_order_acquire) != ownerTag(id))
        return false;
    std::uint64_t word;
    std::memcpy(&word, &value, sizeof word);
    slot->words[wordOf(field)].store(word, std::memory_order_release);
    return true;
}

} // namespace yemt

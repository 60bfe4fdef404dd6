/*
 * Packs a voice's generation and a grid key into one atomic word per slot and note, so a reader
 * gets the whole binding or none of it. Lookups compare the generation, which makes a word left by
 * a slot's earlier loop count as no binding.
 */
#include "processor/bridges/grid/GridEnvelopeBindings.h"

namespace yemt::grid {

void GridEnvelopeBindings::bind(VoiceHandle voice, std::uint8_t note, std::uint32_t x, std::uint32_t y)
{
    if (voice.slot >= kLoopSlotCount || note >= 128 || x > kMaxCoordinate || y > kMaxCoordinate)
        return;
    // Bits 0 to 31 hold the generation, 32 to 46 x and 47 to 61 y. The top bit tells key (0, 0) of
    // generation 0 from an empty word.
    const std::uint64_t word = kBound | (std::uint64_t(y) << 47) | (std::uint64_t(x) << 32) | voice.generation;
    words[voice.slot][note].store(word, std::memory_order_release);
}

std::optional<GridKey> GridEnvelopeBindings::find(VoiceHandle voice, std::uint8_t note) const
{
    if (voice.slot >= kLoopSlotCount || note >= 128)
        return std::nullopt;
    const auto word = words[voice.slot][note].load(std::memory_order_acquire);
    if ((word & kBound) == 0 || static_cast<std::uint32_t>(word) != voice.generation)
        return std::nullopt;
    return GridKey{static_cast<std::uint32_t>((word >> 32) & kMaxCoordinate),
                   static_cast<std::uint32_t>((word >> 47) & kMaxCoordinate)};
}

void GridEnvelopeBindings::eraseVoice(VoiceHandle voice)
{
    if (voice.slot >= kLoopSlotCount)
        return;
    for (auto& word : words[voice.slot])
        word.store(0, std::memory_order_release);
}

void GridEnvelopeBindings::clear()
{
    for (auto& slot : words)
        for (auto& word : slot)
            word.store(0, std::memory_order_release);
}

} // namespace yemt::grid

#pragma once
// Which grid key started each note a loop sounds, so the LED frame can light
// that key with the note's envelope (release included) even when the tile's
// layout has the same note on another key.
//
// One atomic word per voice slot and note, holding the voice's generation and
// the key: the audio thread binds, erases and clears (or the message thread
// while processing is suspended); the grid thread reads any time. A word is
// always whole, a stale generation never matches, and nothing allocates or
// locks, so a binding is visible to the next frame without any publication.

#include "engine/EngineTypes.h"
#include "processor/loops/LoopSlotTable.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace yemt::grid {

struct GridKey {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
};

class GridEnvelopeBindings {
public:
    // Keys this far out are not bound (no grid has them).
    static constexpr std::uint32_t kMaxCoordinate = 0x7fff;

    // A later press of the same note on the same voice moves the binding.
    void bind(VoiceHandle voice, std::uint8_t note, std::uint32_t x, std::uint32_t y);
    std::optional<GridKey> find(VoiceHandle voice, std::uint8_t note) const;
    // Every note of the voice, whatever its generation (the slot's loop).
    void eraseVoice(VoiceHandle voice);
    void clear();

private:
    static constexpr std::uint64_t kBound = 1ull << 63;
    std::array<std::array<std::atomic<std::uint64_t>, 128>, kLoopSlotCount> words{};
};

} // namespace yemt::grid

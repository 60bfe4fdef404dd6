#pragma once
// The notes that grid keys hold, keyed by tile and note, each with the voice
// it was started on (which may no longer be the tile's voice when it is
// released) and the grid key that started it. Fixed in size: a press that
// finds it full plays no note, so every note that sounds can be released.
//
// Audio thread only (and the message thread while processing is suspended).

#include "engine/EngineTypes.h"

#include <array>
#include <cstdint>
#include <optional>

namespace yemt::grid {

class GridHeldNotes {
public:
    static constexpr std::size_t kCapacity = 256;

    static constexpr std::uint64_t kNoPadKey = ~std::uint64_t{0};

    // padKey: the grid key (packPadKey) that starts the note; a later press of
    // the same note on the tile takes the entry over.
    bool insert(std::uint64_t key, VoiceHandle voice, std::uint64_t padKey = kNoPadKey);
    // The voice the key's note was started on, and the entry erased.
    std::optional<VoiceHandle> take(std::uint64_t key);

    struct HeldNote {
        std::uint64_t key = 0; // tile and note
        VoiceHandle voice = VoiceHandle::invalid();
    };
    // The note that the grid key padKey started and still holds, erased;
    // none when the key holds no note (it started none, or another key has
    // taken its note over since).
    std::optional<HeldNote> takeStartedBy(std::uint64_t padKey);
    bool empty() const { return used == 0; }
    std::size_t size() const { return used; }

    // Calls release(note, voice) for every entry that matches, and erases it.
    template <typename Matches, typename Release>
    void releaseWhere(Matches&& matches, Release&& release)
    {
        for (std::size_t i = 0; i < used;) {
            if (matches(entries[i].key, entries[i].voice)) {
                release(static_cast<std::uint8_t>(entries[i].key & 0xff), entries[i].voice);
                entries[i] = entries[--used];
            } else {
                ++i;
            }
        }
    }

private:
    struct Entry {
        std::uint64_t key = 0;
        VoiceHandle voice = VoiceHandle::invalid();
        std::uint64_t padKey = kNoPadKey;
    };
    std::array<Entry, kCapacity> entries{};
    std::size_t used = 0;
};

// The note of a play-area key of the isomorphic keyboard: a fourth per
// column to the right, a scale step per row up, diatonic on C, the bottom
// left key (1, 7) on note 36.
std::uint8_t gridIsoNote(std::uint32_t lx, std::uint32_t ly);

} // namespace yemt::grid

/*
 * Keeps held notes in an unordered, packed array that is searched linearly, and computes the
 * keyboard layout's notes. Taking an entry fills its gap with the last one, so positions mean
 * nothing between calls.
 */
#include "processor/bridges/grid/GridHeldNotes.h"

#include <algorithm>

namespace yemt::grid {

bool GridHeldNotes::insert(std::uint64_t key, VoiceHandle voice, std::uint64_t padKey)
{
    for (std::size_t i = 0; i < used; ++i) {
        if (entries[i].key == key) {
            entries[i].voice = voice;
            entries[i].padKey = padKey;
            return true;
        }
    }
    // Checked after the search, so a full table still lets a held note change hands.
    if (used == entries.size())
        return false;
    entries[used++] = {key, voice, padKey};
    return true;
}

std::optional<GridHeldNotes::HeldNote> GridHeldNotes::takeStartedBy(std::uint64_t padKey)
{
    // Entries without a starting key store this same value and would otherwise match.
    if (padKey == kNoPadKey)
        return std::nullopt;
    for (std::size_t i = 0; i < used; ++i) {
        if (entries[i].padKey == padKey) {
            const HeldNote held{entries[i].key, entries[i].voice};
            entries[i] = entries[--used];
            return held;
        }
    }
    return std::nullopt;
}

std::optional<VoiceHandle> GridHeldNotes::take(std::uint64_t key)
{
    for (std::size_t i = 0; i < used; ++i) {
        if (entries[i].key == key) {
            const auto voice = entries[i].voice;
            entries[i] = entries[--used];
            return voice;
        }
    }
    return std::nullopt;
}

std::uint8_t gridIsoNote(std::uint32_t lx, std::uint32_t ly)
{
    static constexpr int scale[7] = {0, 2, 4, 5, 7, 9, 11};
    const int i = 3 * static_cast<int>(lx) - static_cast<int>(ly) + 4;
    // Rounds down for negative steps too, keeping the scale index within 0 to 6. Key (7, 0) gives
    // i = 25, octave 3, degree 4: note 7 + 36 + 36 = 79.
    const int octave = i >= 0 ? i / 7 : -((6 - i) / 7);
    const int note = scale[i - 7 * octave] + 12 * octave + 36;
    return static_cast<std::uint8_t>(std::clamp(note, 0, 127));
}

} // namespace yemt::grid

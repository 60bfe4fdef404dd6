#pragma once
// What a tile key does to its loop, in the one form the tile modes perform
// and a key pattern stores: a note on or off, a jump to a point of the loop's
// recorded content, or a window between two such points. Pure; any thread.

#include <cstdint>

namespace yemt::grid {

enum class GridEventType : std::uint8_t { noteOn = 0, noteOff = 1, sliceCut = 2, sliceSetSpan = 3 };

struct GridAction {
    std::uint8_t type = 0; // a GridEventType; any other value does nothing
    std::uint8_t midiNote = 0;
    double normalizedA = 0.0; // 0..1 of the content: where a cut lands, one end of a span
    double normalizedB = 0.0; // the other end of a span
};

inline GridAction gridNoteAction(GridEventType type, std::uint8_t note)
{
    GridAction action;
    action.type = static_cast<std::uint8_t>(type);
    action.midiNote = note;
    return action;
}

} // namespace yemt::grid

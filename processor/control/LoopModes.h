#pragma once
// The modes of a loop that are kept as numbers in every stored format (the
// state JSON, presets, session archives, the host parameters): the numbers
// are the enumerators' values and must not change.

#include <cstdint>

namespace yemt {

// A loop's MIDI channel mode: which channels' notes and controllers it takes.
// Kept as its number: channel n (1..16) is channel1 + n - 1.
enum class MidiChannelMode : std::int32_t { none = 0, anyChannel = 1, channel1 = 2, channel16 = 17 };

// A loop's note mode: where the notes that MIDI and the grid play start.
enum class NoteMode : std::int32_t {
    fromPlayPosition = 0, // where the last note was, else the play position
    fromWindowStart = 1   // at the window's bound
};

// A loop's record mode.
enum class RecordMode : std::int32_t {
    continuous = 0, // a take runs until it is stopped
    fixedLength = 1 // a take lasts one pass of the window
};

} // namespace yemt

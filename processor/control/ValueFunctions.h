#pragma once
// The small value functions that the processor, the editor, the grid and the
// live-coding host share: level clamps, mode clamps, mode names, bar fractions
// and the bass note conversion. Pure; any thread; no JUCE.
//
// Values that arrive as doubles (host parameters, stored state, scripts) are
// clamped in double and refused when not finite before they become integers:
// a NaN or an infinity never reaches an integer conversion.

#include "processor/control/LoopModes.h"

#include <cstdint>

namespace yemt {

// NaN gives 0, minus infinity -160, anything else is clamped to -160..12.
double clampVolumeDb(double db);
// What the engine receives: at or below -159.999999999 (and minus infinity)
// silence (minus infinity); NaN 0; anything else clamped to -160..12.
double volumeDbToEngineDb(double db);

int clampLengthQuantizeModeValue(int mode);              // 0..6
std::uint8_t clampLengthQuantizeMode(std::uint8_t mode); // at most 6
int clampRateScaleModeValue(int mode);                   // 0..3
std::uint8_t clampRateScaleMode(std::uint8_t mode);      // at most 3
int clampMidiChannelMode(int mode);                      // 0..17
int clampTwoStateMode(int mode);                         // 0..1 (note mode, record mode)
int clampTapeStopMode(int mode);                         // 0..3
// A mode field whose stored number may be anything a file held.
MidiChannelMode clampMidiChannelMode(MidiChannelMode mode);
NoteMode clampTwoStateMode(NoteMode mode);
RecordMode clampTwoStateMode(RecordMode mode);

// The nearest integer to value (halves to even) within lo..hi, clamped in
// double first; a value that is not finite gives fallback.
int roundHalfToEvenClamped(double value, int lo, int hi, int fallback);
// The same for a mode kept as an enumeration.
template <typename Mode>
Mode roundHalfToEvenClamped(double value, Mode lo, Mode hi, Mode fallback)
{
    return static_cast<Mode>(
        roundHalfToEvenClamped(value, static_cast<int>(lo), static_cast<int>(hi), static_cast<int>(fallback)));
}

// True for note mode 0 or less: notes start at the current play position.
bool noteModeStartsAtPlayPosition(NoteMode noteMode);
// The engine's note start mode (a NoteStartMode byte) for a loop's note mode.
std::uint8_t engineNoteStartMode(NoteMode noteMode);

// Bar fraction of a length quantisation mode: 1: 1/32 ... 6: 1; others 0.
double lengthQuantizeBarFraction(std::uint8_t mode);
// "1/32", "1/16", "1/8", "1/4", "1/2", "1", else "UNQUANTIZED".
const char* lengthQuantizeModeName(std::uint8_t mode);
// "Major scale", "Minor scale", "Music Interval", else "0.1 semitone".
const char* rateScaleModeName(std::uint8_t mode);

// The tape bass frequency of a MIDI note number, 440 x 2^((n - 69) / 12). The
// note is limited to the bass range 24..60 first; a note that is not finite
// gives the default, note 36.
double bassNoteToHz(double note);
// The bass note nearest to a frequency, within 24..60; a frequency that is not
// positive and finite gives note 36.
double bassHzToNote(double hz);

} // namespace yemt

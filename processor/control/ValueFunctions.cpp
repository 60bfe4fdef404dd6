/*
 * Brings raw levels, mode numbers and bass notes inside fixed limits, and turns modes into names,
 * bar fractions and engine codes. No function keeps state, so calls can come in any order. Those
 * that take a double deal with NaN before limiting, because std::clamp and std::min would let it
 * through.
 */
#include "processor/control/ValueFunctions.h"

#include "processor/control/ControlState.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace yemt {

double clampVolumeDb(double db)
{
    if (std::isnan(db))
        return 0.0;
    return std::clamp(db, -160.0, 12.0);
}

double volumeDbToEngineDb(double db)
{
    if (std::isnan(db))
        return 0.0;
    // The threshold sits just above the -160 floor of clampVolumeDb, so a level clamped there
    // still becomes silence after a tiny rounding error, while -159.9 passes unchanged. Nothing
    // below the floor gets past this test, so only the top needs limiting.
    if (db <= -159.999999999)
        return -std::numeric_limits<double>::infinity();
    return std::min(db, 12.0);
}

int clampLengthQuantizeModeValue(int mode)
{
    return std::clamp(mode, 0, 6);
}

std::uint8_t clampLengthQuantizeMode(std::uint8_t mode)
{
    return std::min<std::uint8_t>(mode, 6);
}

int clampRateScaleModeValue(int mode)
{
    return std::clamp(mode, 0, kLastTapeStopMode);
}

std::uint8_t clampRateScaleMode(std::uint8_t mode)
{
    return std::min<std::uint8_t>(mode, 3);
}

int clampMidiChannelMode(int mode)
{
    return std::clamp(mode, 0, 17);
}

int clampTwoStateMode(int mode)
{
    return std::clamp(mode, 0, 1);
}

MidiChannelMode clampMidiChannelMode(MidiChannelMode mode)
{
    return std::clamp(mode, MidiChannelMode::none, MidiChannelMode::channel16);
}

NoteMode clampTwoStateMode(NoteMode mode)
{
    return std::clamp(mode, NoteMode::fromPlayPosition, NoteMode::fromWindowStart);
}

RecordMode clampTwoStateMode(RecordMode mode)
{
    return std::clamp(mode, RecordMode::continuous, RecordMode::fixedLength);
}

int clampTapeStopMode(int mode)
{
    return std::clamp(mode, 0, kLastTapeStopMode);
}

int roundHalfToEvenClamped(double value, int lo, int hi, int fallback)
{
    if (!std::isfinite(value))
        return fallback;
    // Limiting comes before the cast because converting a double outside the int range is
    // undefined. With 0..6, 9.7 gives 6, 2.5 gives 2 and 3.5 gives 4.
    const double limited = std::clamp(value, static_cast<double>(lo), static_cast<double>(hi));
    // The default rounding mode rounds halves to even.
    return static_cast<int>(std::nearbyint(limited));
}

bool noteModeStartsAtPlayPosition(NoteMode noteMode)
{
    return noteMode <= NoteMode::fromPlayPosition;
}

std::uint8_t engineNoteStartMode(NoteMode noteMode)
{
    return static_cast<std::uint8_t>(noteModeStartsAtPlayPosition(noteMode) ? NoteStartMode::PlayPosition
                                                                            : NoteStartMode::WindowBound);
}

double lengthQuantizeBarFraction(std::uint8_t mode)
{
    switch (mode) {
    case 1: return 1.0 / 32.0;
    case 2: return 1.0 / 16.0;
    case 3: return 1.0 / 8.0;
    case 4: return 1.0 / 4.0;
    case 5: return 1.0 / 2.0;
    case 6: return 1.0;
    default: return 0.0;
    }
}

const char* lengthQuantizeModeName(std::uint8_t mode)
{
    switch (mode) {
    case 1: return "1/32";
    case 2: return "1/16";
    case 3: return "1/8";
    case 4: return "1/4";
    case 5: return "1/2";
    case 6: return "1";
    default: return "UNQUANTIZED";
    }
}

const char* rateScaleModeName(std::uint8_t mode)
{
    switch (mode) {
    case 1: return "Major scale";
    case 2: return "Minor scale";
    case 3: return "Music Interval";
    default: return "0.1 semitone";
    }
}

double bassNoteToHz(double note)
{
    const double n = std::isfinite(note) ? std::clamp(note, 24.0, 60.0) : 36.0;
    // Note 36 lies 33 semitones below 69, so it gives 440 x 2^-2.75, about 65.4 Hz.
    return 440.0 * std::pow(2.0, (n - 69.0) / 12.0);
}

double bassHzToNote(double hz)
{
    // Zero and negative values must leave here, since log2 would make them minus infinity or NaN.
    if (!std::isfinite(hz) || hz <= 0.0)
        return 36.0;
    // 100 Hz works out at about 43.35 and gives note 43, which bassNoteToHz turns back into about
    // 98 Hz: the round trip keeps whole notes only.
    return std::clamp(std::round(69.0 + 12.0 * std::log2(hz / 440.0)), 24.0, 60.0);
}

} // namespace yemt

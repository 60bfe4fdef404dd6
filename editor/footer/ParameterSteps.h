#pragma once
// How the footer's values move: one press of UP or DOWN, a drag position
// outside the rings, a quantised length, the note form of the tape bass.
// Pure functions of their arguments; any thread, though only the editor's
// message thread calls them. The LFO phase arithmetic they pair with lives in
// processor/modulation/LfoMath.h (lfoValueAt, rephaseLfoToValue).
//
// A step count x arrives signed and possibly accelerated (1.25, 2.5...): its
// sign is the direction, max(1, floor(|x|)) the number of steps.

#include <cstdint>
#include <vector>

namespace yemt {

// |a - b| <= 1e-6.
bool approximatelyEqual(double a, double b);

// The tape bass frequency of a note number. The bass lives on notes 24..60
// (C1..C4); a note outside them is clamped first, so no path turns a stray
// note into a kilohertz "bass".
double noteNumberToFrequency(int note);
// The nearest note (halves to even) of a frequency, limited to 24..60; 36 for
// a frequency that is not above 0 or not a number.
int frequencyToNoteNumber(double hz);
// 12 x log2(ratio); 0 for a ratio at or below 1e-12.
double ratioToSemitones(double ratio);

// One semitone up or down by the sign of direction (0: no move) within
// min..max; a value not above 0 starts at min.
double stepBySemitone(double value, double direction, double min, double max);
// The keep filter's cutoff, whose "off" value (offValue, shown as "All") sits
// above the top: stepping up past max switches it off, stepping down from off
// starts at max.
double keepFilterCutoffStep(double value, double delta, double offValue, double min, double max);
// The rate in tenths of a semitone, keeping its sign; linear steps of 0.01
// between -0.125 and 0.125. UP always raises the signed rate.
double stepRateByTenthSemitone(double rate, double delta);
// The rate in the rate-scale mode: 0 tenths of a semitone, 1 major, 2 minor,
// 3 intervals (other values: major), the scale degrees repeating every octave.
double stepRateInScale(double rate, double x, std::uint8_t rateScaleMode);
// The semitone degrees of one octave of a scale mode, 0 and 12 included.
std::vector<int> rateScaleDegrees(std::uint8_t rateScaleMode);

// The outside drag of Rate: 4 at the top (0) to -4 at the bottom (1), with
// detents at +-1, +-0.5 and +-0.25 that catch the drag near them.
double dragValueToRate(double position);
// The outside drag of Volume: +12 dB at the top, 0 dB half way, then a
// linear gain down to silence (-160 dB) at the bottom.
double dragValueToVolumeDb(double position);
// The outside drag of Loop Length without quantisation: the top 70 % of the
// travel covers hi down to 2 s, the rest 2 s down to lo in whole milliseconds.
double dragValueToLoopLength(double position, double lo, double hi);

// UP/DOWN on Loop Length without quantisation: below 2 s in milliseconds,
// above in tenths, never across 2 s in one step. bufferSeconds and
// startSeconds bound the window; n steps in direction dir (+1 or -1).
double stepLoopLengthLadder(double current, double bufferSeconds, double startSeconds, int dir, int n);

// The length of one quantisation unit in seconds: 60 / bpm x 4 x the mode's bar
// fraction, bpm rounded and limited to 1..300; 0 for mode 0.
double quantizedLengthStep(std::uint8_t lengthQuantizeMode, double bpm);
// A loop length on the grid of step q (halves away from zero), q..600 s;
// without a grid (q <= 0) only limited to 0..600.
double snapLengthToQuantize(double seconds, double q);
// A reset time on the grid of q within 0..60 s; at or below half a step it is off (0).
double snapResetEveryToQuantize(double seconds, double q);
// UP/DOWN of Loop Length and Reset Every on the grid of q.
double stepQuantizedLength(double current, double q, int dir, int n);
double stepQuantizedResetEvery(double current, double q, int dir, int n);

// Key-repeat acceleration: a press in the same direction as the previous one
// within 160 ms counts as a repeat, and each repeat grows the step by a
// quarter, up to 8 times; a pause or a change of direction starts again.
struct KeyRepeat {
    double lastMillis = 0.0;
    int direction = 0;
    int count = 0;

    double accelerate(double x, int dir, double nowMillis);
};

// The count and direction of a signed step x: n = max(1, floor(|x| + 1e-9)),
// dir = +1 for x >= 0 (a NaN counts as one step up).
int stepCount(double x);
int stepDirection(double x);

} // namespace yemt

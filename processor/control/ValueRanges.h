#pragma once
// The range of every control value as the editor lets a musician set it, and
// the limiting of values that come from files (presets, session archives, the
// saved state) to those ranges. A file from elsewhere may hold anything JSON
// can spell; once limited, it can ask for no more than the footer could (no
// louder level, no sharper filter, no longer window than its buffer).
// Pure; any thread.

#include "processor/control/ParameterTable.h"

namespace yemt {

// By ControlParamId (0..65). The window ids' maxima are the editor's fallback
// for a 600-second buffer; the real limit is the loop's buffer.
ParameterRange controlParamRange(int id);

// The double field of a loop's values that an id names (the input slots, the
// modes and the DAW switch have none).
double* loopControlField(LoopControlValues& values, int id);
const double* loopControlField(const LoopControlValues& values, int id);

// value limited to the id's range; a value that is not finite gives fallback
// (limited as well).
double limitToParamRange(int id, double value, double fallback);

// Every loop value limited to its range; a value that is not finite takes
// the fallback's. The window is kept inside a buffer of bufferSeconds (length
// 0.005..buffer, start 0..buffer - length); a buffer that is not positive
// leaves the window's upper end to the engine, which refuses what it can't hold.
void limitLoopControlValues(LoopControlValues& values, const LoopControlValues& fallback, double bufferSeconds);

// Every set global value limited to its range; a value that is not finite
// takes the fallback's.
void limitGlobalControlValues(GlobalControlValues& values, const GlobalSettings& fallback);

// An LFO slot of the id: its bounds inside the id's range, a period the
// editor offers (0.1..120 s), a finite phase.
void limitLfoState(int id, LfoState& lfo);

} // namespace yemt

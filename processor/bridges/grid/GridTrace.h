#pragma once
// The grid's debug trace ("YEMT_DEBUG_MONOME_PATTERN"). Lines are formatted
// where they happen (the audio thread's dispatch and pattern playback, the
// grid thread's key queue) into a ring made before any of them runs, without
// touching the heap; the message thread hands them to JUCE's log. While the
// trace is off nothing is formatted and the ring is never made.
//
// Threads: write from any thread (lock-free; a full ring drops the line and
// counts it, the drain reports the count); drain from one thread at a time
// (the grid controller's timer on the message thread, its destructor, tests).

#include "processor/bridges/grid/GridAction.h"

#include <cstdint>

namespace yemt {

// Makes the ring when the trace is on. Called on the message thread before
// any trace line can be written (the grid controller's constructor).
void prepareGridPatternDebug();

// Queues "[MONOME_PATTERN] " + the printf-formatted text while the trace is
// on. Callers test isGridPatternDebugEnabled() first, so nothing is formatted
// while it is off.
void logGridPatternDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes every queued line to JUCE's log, in order, then how many were
// dropped since the last drain, if any.
void drainGridPatternDebug();

namespace grid {

// A tile action as the trace writes it: "note_on note=60",
// "slice_cut a=0.250000 b=0.000000"; "unknown a=... b=..." for other types.
struct GridEventText {
    char text[80];
};
GridEventText describeGridEvent(const GridAction& action);

} // namespace grid
} // namespace yemt

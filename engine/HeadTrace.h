#pragma once
// Play-head and record trace lines ("YEMT_DEBUG_HEADS"). The switch is read once.
// Lines are formatted into a fixed ring on whichever thread traces (the audio thread
// included) and written to stderr by a background writer, so a slow stderr never
// blocks rendering; lines that find the ring full are dropped and counted.
//
// Threads: headTrace may be called from any thread; startHeadTraceWriter from a
// control thread (the engine's prepare); the writer thread is the only one that
// does I/O.

#include <cstdint>

namespace yemt {

bool headTraceEnabled();
void headTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void startHeadTraceWriter();
uint64_t headTraceDroppedLines();

// Test hook: route lines into the ring even when the variable is not set, and take
// them out one by one (nothing is written to stderr then).
void setHeadTraceCaptureForTesting(bool on);
bool takeHeadTraceLineForTesting(char* out, uint32_t capacity);

} // namespace yemt

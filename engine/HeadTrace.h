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

namespace test {
struct HeadTraceProbe;
}

bool headTraceEnabled();
void headTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void startHeadTraceWriter();
uint64_t headTraceDroppedLines();

// The ring's capture, which only the engine's tests turn on (through their
// probe): lines go into the ring even when the variable is not set, and are
// taken out one by one instead of being written to stderr.
class HeadTraceCapture {
    friend struct test::HeadTraceProbe;
    static void set(bool on);
    static bool takeLine(char* out, uint32_t capacity);
};

} // namespace yemt

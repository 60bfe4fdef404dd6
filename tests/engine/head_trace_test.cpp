// The "YEMT_DEBUG_HEADS" trace lines: what they say about commands, cuts, window
// changes and the periodic head state, and that tracing on the audio thread neither
// allocates nor locks.

#include "engine/HeadTrace.h"
#include "engine/LoopEngine.h"
#include "tests/engine/loop_harness/LoopHarness.h"
#include "tests/engine/support/HeadTraceProbe.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace yemt {
namespace head_trace_test {

// Empties the probe by asking for one line at a time until it has none left, so each call returns
// only what was traced since the call before. The result may be dropped to discard old lines.
std::vector<std::string> takeLines()
{
    std::vector<std::string> lines;
    char line[512];
    while (test::HeadTraceProbe::takeLine(line, sizeof line))
        lines.push_back(line);
    return lines;
}

// A search with rfind limited to position 0 can match only at the start of a line. The expected
// prefixes can therefore stop before values that the test does not fix.
bool anyStartsWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const auto& l : lines)
        if (l.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST(HeadTrace, CommandsCutsWindowsAndPeriodicStateAreTracedWithoutAllocating)
{
    test::HeadTraceProbe::capture(true);
    takeLines();
    test::LoopHarness h(1, 256);
    const VoiceHandle loop = h.addLoop(96000, 0.0, 1.0, [](uint32_t i) { return 0.1 * std::sin(i * 0.01); });
    h.engine.applyTransport(loop, TransportAction::Play);
    h.render(256, 256);
    // Drops the lines from setting up the loop and starting it, so that the checks below see only
    // the seek, the window change and what follows.
    takeLines();
    std::vector<double> in(256, 0.0), outL(256), outR(256);
    test::RealtimeGuard guard;
    // At 48 kHz, 0.5 s is frame 24000 and the window is frames 4800 to 14400. The head therefore
    // stands outside the new window, which the outside=1 line expects.
    h.engine.seekToSeconds(loop, 0.5);
    h.engine.scheduleLoopWindow(loop, 0.1, 0.3);
    for (int block = 0; block < 60; ++block) {
        EngineAudioBlock b{in.data(), in.data(), outL.data(), outR.data(), 256};
        h.engine.process(b);
    }
    // The counts are read before the stop, the last render and the collecting of strings, so
    // allocations made there do not count against the audio thread.
    const test::RealtimeCounts counts = guard.counts();
    h.engine.applyTransport(loop, TransportAction::Stop);
    h.render(256, 256);
    test::HeadTraceProbe::capture(false);
    const std::vector<std::string> lines = takeLines();
    EXPECT_TRUE(anyStartsWith(lines, "[HEADDBG_CUT kind=explicit audible=1 target=24000.00"));
    EXPECT_TRUE(anyStartsWith(lines, "[HEADDBG_BOUNDARY_SET voice=0 t=0.005s loop=[4800,14400)"));
    EXPECT_TRUE(anyStartsWith(lines, "[HEADDBG_BOUNDARY voice=0 t=0.005s outside=1 forceCut="));
    EXPECT_TRUE(anyStartsWith(lines, "[HEADDBG_CUT kind=wrap"));
    EXPECT_TRUE(anyStartsWith(lines, "[HEADDBG voice=0 t="));
    EXPECT_TRUE(anyStartsWith(lines, "[HEADDBG_CMD voice=0 t=0.325s setPlaybackEnabled(0) prev=1"));
    if (test::RealtimeGuard::available()) {
        EXPECT_TRUE(counts.clean()) << counts.allocations << " allocations, " << counts.lockWaits << " lock waits";
    }
}

} // namespace head_trace_test
} // namespace yemt

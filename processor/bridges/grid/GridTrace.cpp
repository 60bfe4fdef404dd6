/*
 * Carries debug lines from the threads that produce them to JUCE's log through a fixed-size ring.
 * prepareGridPatternDebug must run before the first line is logged, because a null ring is what
 * makes the log and drain calls do nothing. describeGridEvent stands apart and only formats an
 * action as text.
 */
#include "processor/bridges/grid/GridTrace.h"

#include "engine/BoundedQueue.h"
#include "processor/DebugSwitches.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>

namespace yemt {

namespace {

struct TraceLine {
    char text[232];
};

// Room for a burst of dispatched keys and fired pattern events between two
// drains (20 ms apart): 1,024 lines, 232 KB, only while the trace is on.
using TraceRing = BoundedQueue<TraceLine, 1024>;

struct Trace {
    std::unique_ptr<TraceRing> ring;
    std::atomic<std::uint64_t> dropped{0};
    std::uint64_t reported = 0; // drain side only
};

Trace& trace()
{
    static Trace instance;
    return instance;
}

} // namespace

void prepareGridPatternDebug()
{
    static const bool made = [] {
        // A function-local static runs this once, so later calls neither replace the ring nor look
        // at the switch again.
        if (isGridPatternDebugEnabled())
            trace().ring = std::make_unique<TraceRing>();
        return true;
    }();
    (void)made;
}

void logGridPatternDebug(const char* format, ...)
{
    auto& t = trace();
    if (t.ring == nullptr)
        return;
    TraceLine line;
    va_list args;
    va_start(args, format);
    // Cuts a longer line to 231 characters and always ends it with a zero.
    std::vsnprintf(line.text, sizeof line.text, format, args);
    va_end(args);
    if (!t.ring->push(line))
        t.dropped.fetch_add(1, std::memory_order_relaxed);
}

void drainGridPatternDebug()
{
    auto& t = trace();
    if (t.ring == nullptr)
        return;
    TraceLine line;
    while (t.ring->pop(line))
        juce::Logger::writeToLog("[MONOME_PATTERN] " + juce::String(line.text));
    const auto dropped = t.dropped.load(std::memory_order_relaxed);
    // dropped only grows, so the difference is what is new: 5 in all with 3 reported logs 2.
    if (dropped != t.reported) {
        juce::Logger::writeToLog("[MONOME_PATTERN] trace_dropped lines=" + juce::String(dropped - t.reported));
        t.reported = dropped;
    }
}

namespace grid {

GridEventText describeGridEvent(const GridAction& action)
{
    static const char* const names[] = {"note_on", "note_off", "slice_cut", "slice_set_span"};
    // The raw type is the index, so the table must stay in the order of the type numbers.
    const char* name = action.type < 4 ? names[action.type] : "unknown";
    GridEventText out;
    if (action.type == static_cast<std::uint8_t>(GridEventType::noteOn)
        || action.type == static_cast<std::uint8_t>(GridEventType::noteOff))
        std::snprintf(out.text, sizeof out.text, "%s note=%d", name, static_cast<int>(action.midiNote));
    else
        std::snprintf(out.text, sizeof out.text, "%s a=%.6f b=%.6f", name, action.normalizedA, action.normalizedB);
    return out;
}

} // namespace grid
} // namespace yemt

#include "engine/HeadTrace.h"

#include "engine/BoundedQueue.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace yemt {
namespace {

constexpr uint32_t kLineBytes = 320;
constexpr uint32_t kLines = 256;

struct TraceLine {
    char text[kLineBytes];
};

struct TraceRing {
    BoundedQueue<TraceLine, kLines> lines;
    std::atomic<uint64_t> dropped{0};

    // The line is formatted on the tracing thread's stack and copied into the
    // ring; a full ring drops it.
    void push(const char* format, va_list args)
    {
        TraceLine line;
        std::vsnprintf(line.text, kLineBytes, format, args);
        if (!lines.push(line))
            dropped.fetch_add(1, std::memory_order_relaxed);
    }

    bool pop(char* out, uint32_t capacity)
    {
        TraceLine line;
        if (!lines.pop(line))
            return false;
        std::snprintf(out, capacity, "%s", line.text);
        return true;
    }
};

// Made when the program loads: the ring's cells come from the heap, which the
// first line traced on the audio thread must not touch.
TraceRing traceRing;

TraceRing& ring()
{
    return traceRing;
}

std::atomic<bool> capturing{false};
std::once_flag writerOnce;

bool readSwitch()
{
    const char* v = std::getenv("YEMT_DEBUG_HEADS");
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

} // namespace

bool headTraceEnabled()
{
    static const bool enabled = readSwitch();
    return enabled || capturing.load(std::memory_order_relaxed);
}

void headTrace(const char* format, ...)
{
    if (!headTraceEnabled())
        return;
    va_list args;
    va_start(args, format);
    ring().push(format, args);
    va_end(args);
}

uint64_t headTraceDroppedLines()
{
    return ring().dropped.load(std::memory_order_relaxed);
}

void startHeadTraceWriter()
{
    if (!headTraceEnabled() || capturing.load())
        return;
    std::call_once(writerOnce, [] {
        ring(); // construct before the writer starts
        std::thread([] {
            char line[kLineBytes];
            for (;;) {
                bool any = false;
                while (ring().pop(line, kLineBytes)) {
                    std::fputs(line, stderr);
                    any = true;
                }
                if (any)
                    std::fflush(stderr);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }).detach();
    });
}

void HeadTraceCapture::set(bool on)
{
    capturing.store(on);
}

bool HeadTraceCapture::takeLine(char* out, uint32_t capacity)
{
    return ring().pop(out, capacity);
}

} // namespace yemt

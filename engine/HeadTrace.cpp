#include "engine/HeadTrace.h"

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

struct TraceCell {
    std::atomic<uint64_t> sequence{0};
    char text[kLineBytes];
};

struct TraceRing {
    TraceCell cells[kLines];
    std::atomic<uint64_t> writeIndex{0};
    uint64_t readIndex = 0; // consumer only
    std::atomic<uint64_t> dropped{0};

    TraceRing()
    {
        for (uint32_t i = 0; i < kLines; ++i)
            cells[i].sequence.store(i, std::memory_order_relaxed);
    }

    // Bounded multi-producer queue: a producer claims a cell whose sequence equals
    // its ticket, fills it and publishes ticket + 1.
    void push(const char* format, va_list args)
    {
        uint64_t pos = writeIndex.load(std::memory_order_relaxed);
        for (;;) {
            TraceCell& cell = cells[pos % kLines];
            const uint64_t seq = cell.sequence.load(std::memory_order_acquire);
            if (seq == pos) {
                if (writeIndex.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    std::vsnprintf(cell.text, kLineBytes, format, args);
                    cell.sequence.store(pos + 1, std::memory_order_release);
                    return;
                }
            } else if (seq < pos) {
                dropped.fetch_add(1, std::memory_order_relaxed);
                return;
            } else {
                pos = writeIndex.load(std::memory_order_relaxed);
            }
        }
    }

    bool pop(char* out, uint32_t capacity)
    {
        TraceCell& cell = cells[readIndex % kLines];
        if (cell.sequence.load(std::memory_order_acquire) != readIndex + 1)
            return false;
        std::snprintf(out, capacity, "%s", cell.text);
        cell.sequence.store(readIndex + kLines, std::memory_order_release);
        ++readIndex;
        return true;
    }
};

TraceRing& ring()
{
    static TraceRing r;
    return r;
}

std::atomic<bool> captureForTesting{false};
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
    return enabled || captureForTesting.load(std::memory_order_relaxed);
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
    if (!headTraceEnabled() || captureForTesting.load())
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

void setHeadTraceCaptureForTesting(bool on)
{
    captureForTesting.store(on);
}

bool takeHeadTraceLineForTesting(char* out, uint32_t capacity)
{
    return ring().pop(out, capacity);
}

} // namespace yemt

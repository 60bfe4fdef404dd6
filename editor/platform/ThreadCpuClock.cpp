/*
 * Reads the calling thread's processor time through GetThreadTimes on Windows or the POSIX
 * per-thread clock, and returns -1.0 when the call fails or no such clock exists.
 */
#include "editor/platform/ThreadCpuClock.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <time.h>
#endif

namespace yemt {

double threadCpuSeconds()
{
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    if (GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user) == 0)
        return -1.0;
    const auto ticks = [](const FILETIME& t) {
        // Joins the two 32-bit halves, widening first so the shift keeps its bits: high 1, low 0
        // gives 4294967296 ticks, about 429.5 s.
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) * 1.0e-7; // 100 ns units
#elif defined(CLOCK_THREAD_CPUTIME_ID)
    timespec now{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return -1.0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1.0e-9;
#else
    return -1.0;
#endif
}

} // namespace yemt

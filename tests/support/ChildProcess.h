#pragma once
// Runs a piece of a test in a child process, for code that may crash, hang or
// take all the memory when it fails: the child's end is looked at instead of
// the test's. The child's address space is capped (not in sanitizer builds,
// whose shadow memory needs far more), so a runaway allocation ends in
// std::bad_alloc there instead of starving the machine; a child still running
// after the safety limit is killed and reported as hung. The child's report (a
// short text it returns) comes back through a pipe.
// Call from the test's main thread; the child uses only the forking thread.

#include "tests/support/HangLimit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace yemt::test {

struct ChildOutcome {
    bool hung = false;
    bool exitedCleanly = false; // returned from the body, status 0
    int signal = 0;             // the signal that ended it, if one did
    bool threw = false;         // the body let an exception out
    std::string report;         // what the body returned
    long peakGrowthKb = 0;      // the child's peak resident memory beyond the parent's at the fork
    double seconds = 0.0;

    std::string describe() const
    {
        if (hung)
            return "hung (killed after the safety limit)";
        if (signal != 0)
            return std::string("crashed with signal ") + std::to_string(signal) + " (" + strsignal(signal) + ")";
        if (threw)
            return "threw an exception (out of memory: std::bad_alloc, or another)";
        if (!exitedCleanly)
            return "ended without finishing";
        return "finished: " + report;
    }
};

inline ChildOutcome runInChild(const std::function<std::string()>& body, std::size_t addressSpaceCapBytes = 2ull << 30,
                               std::chrono::seconds safetyLimit = kHangLimit)
{
    ChildOutcome outcome;
    int channel[2];
    if (::pipe(channel) != 0)
        return outcome;
    long parentResidentKb = 0;
    {
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        statm >> pages >> parentResidentKb;
        parentResidentKb *= ::sysconf(_SC_PAGESIZE) / 1024;
    }
    // Or the child would write again what the parent has not written yet.
    std::fflush(nullptr);
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
#if !defined(YEMT_SANITIZER_BUILD)
        rlimit cap{};
        if (::getrlimit(RLIMIT_AS, &cap) == 0) {
            cap.rlim_cur = static_cast<rlim_t>(addressSpaceCapBytes);
            ::setrlimit(RLIMIT_AS, &cap);
        }
#else
        (void)addressSpaceCapBytes;
#endif
        int status = 1;
        try {
            const auto report = body();
            status = ::write(channel[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 2;
        } catch (...) {
            status = 3;
        }
        ::_exit(status);
    }
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        return outcome;
    }
    ::fcntl(channel[0], F_SETFL, O_NONBLOCK);
    int status = 0;
    rusage usage{};
    std::string report;
    for (;;) {
        // Drained while it runs, so that a long report can't block the child.
        char buffer[4096];
        for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
            report.append(buffer, static_cast<std::size_t>(n));
        const pid_t done = ::wait4(child, &status, WNOHANG, &usage);
        if (done == child)
            break;
        if (std::chrono::steady_clock::now() - started > safetyLimit) {
            outcome.hung = true;
            ::kill(child, SIGKILL);
            ::wait4(child, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    outcome.peakGrowthKb = usage.ru_maxrss > parentResidentKb ? usage.ru_maxrss - parentResidentKb : 0;
    if (!outcome.hung) {
        outcome.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        outcome.threw = WIFEXITED(status) && WEXITSTATUS(status) == 3;
        outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    outcome.report = report;
    return outcome;
}

} // namespace yemt::test

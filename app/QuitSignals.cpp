/*
 * A signal's number waits in one atomic until it is polled; several before a poll count as one.
 */
#include "app/QuitSignals.h"

#include <atomic>
#include <csignal>

namespace yemt {

namespace {

std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be lock-free");

extern "C" void onQuitSignal(int signalNumber)
{
    pendingSignal.store(signalNumber);
}

} // namespace

void installQuitSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls restart where they can instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool takeQuitSignal()
{
    // Read and cleared in one step, so a signal arriving meanwhile isn't lost.
    return pendingSignal.exchange(0) != 0;
}

} // namespace yemt

#pragma once
// A thread that may get stuck where no interrupt reaches it (a C call that
// never returns, a finalizer looping while Lua's hooks are off) and then be
// given up on. Given up, it drops at once to the lowest priority; if it has
// not ended by itself a moment later, it is parked for good at a point where
// it holds nothing another thread could wait for, and uses no processor time
// from then on. A parked thread keeps what it holds (its interpreter's heap,
// at most the memory budget) until the process ends; one that ends by itself
// frees it as usual.
//
// Threads: enter and leave on the thread itself, the rest from any thread.
#include "vova/platform/ThreadParking.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace vova {

class ParkableThread : public std::enable_shared_from_this<ParkableThread> {
public:
    // On the thread, first: names it and lets it be parked.
    void enter(const char* name);
    // On the thread, last: nothing is asked of it after this.
    void leave();
    // The thread's creator, once it started.
    void setHandle(std::thread::native_handle_type handle);

    // Lowers its priority now and parks it after parkAfter unless it has
    // ended by then. Never waits.
    void giveUp(std::chrono::milliseconds parkAfter);
    // Ended, or parked for good.
    bool hasStopped() const;

    // Asks it once to park (after giveUp). For the parking thread.
    void nudge();

private:
    mutable std::mutex mutex_;
    std::thread::native_handle_type handle_{};
    bool hasHandle_ = false;
    bool ended_ = false;
    platform::ParkFlags flags_;
};

} // namespace vova

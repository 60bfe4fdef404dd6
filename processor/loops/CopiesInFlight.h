#pragma once
// Counts copies of a loop made on threads the processor does not own (a
// script's duplicate, on the interpreter's thread, which the runtime may give
// up on at quit), so that the processor's destructor can wait for them
// instead of freeing the loops they read.
//
// Threads: begin on the message thread, where the processor is surely there;
// end on the copying thread; closeAndWait on the message thread, in the
// processor's destructor. Never the audio thread.

#include <condition_variable>
#include <mutex>

namespace yemt {

class CopiesInFlight {
public:
    // False once closed: the copy must not start.
    bool begin()
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (closed)
            return false;
        ++running;
        return true;
    }
    void end()
    {
        const std::lock_guard<std::mutex> hold(lock);
        --running;
        ended.notify_all(); // under the lock: the waiter may go once it is released
    }
    // Refuses every later copy and returns once the running ones have ended.
    void closeAndWait()
    {
        std::unique_lock<std::mutex> hold(lock);
        closed = true;
        ended.wait(hold, [this] { return running == 0; });
    }

private:
    std::mutex lock;
    std::condition_variable ended;
    int running = 0;
    bool closed = false;
};

} // namespace yemt

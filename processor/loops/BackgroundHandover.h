#pragma once
// The hand-over of work done beside the message thread (a loop copied, a file
// decoded, a state or an archive read): the worker says when its result is
// there and posts a message that brings it in on the message thread. A quit
// that comes first waits for it a bounded time and brings it in itself, so
// that the state it saves holds it; the message then finds it taken.
//
// Threads: markReady on the worker; the rest on the message thread.
#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace yemt {

class BackgroundHandover {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    void markReady()
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            ready = true;
        }
        changed.notify_all();
    }

    // Whether the result is there, waiting for it until the deadline.
    bool waitReady(Deadline deadline)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_until(hold, deadline, [this] { return ready; });
    }

    // True for the one caller that brings the result in.
    bool take()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return !std::exchange(taken, true);
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool ready = false;
    bool taken = false;
};

// An editor with work of its own under way beside the message thread (the
// app reaches it as the processor's active editor): what a quit waits for
// before it saves, up to the deadline. The answer names what was not done by
// then. Message thread.
class QuitWaiter {
public:
    virtual juce::StringArray finishOperationsForQuit(BackgroundHandover::Deadline deadline) = 0;

protected:
    ~QuitWaiter() = default;
};

} // namespace yemt

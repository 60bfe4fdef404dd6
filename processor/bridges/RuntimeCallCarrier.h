#pragma once
// Carries the live-coding runtime's host calls onto JUCE's message thread,
// where the processor's loop operations run, and waits for them with a wait
// that the runtime host can cancel.
//
// JUCE's own MessageManager::callFunctionOnMessageThread waits without an
// end: a call posted while the message thread is inside the processor's
// destructor (which stops the runtime and waits for its worker) would wait
// for ever, and the destructor with it. Here the caller waits on a parcel it
// shares with the posted message; cancelAll releases every waiting caller
// and refuses later calls, and a message that runs after its caller gave up
// finds the parcel cancelled and leaves the body (which points into the
// caller's stack) alone.
//
// Threads: call() from any thread (the runtime's worker); cancelAll() and
// the posted messages on the message thread.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

class RuntimeCallCarrier {
public:
    enum class Outcome {
        ran,     // the body ran (in place or on the message thread) and finished
        refused, // the body did not run: cancelled, quitting, or nothing to post to
    };

    // Runs body on the message thread and returns when it has finished, or
    // runs it in place when there is no message manager or the caller is the
    // message thread. Refuses once cancelAll was called, once the message
    // loop was asked to quit (for callers other than the message thread), and
    // when cancelAll is called while the call waits.
    Outcome call(const std::function<void()>& body);

    // Message thread (or any thread): releases every waiting call and
    // refuses every later one. Idempotent.
    void cancelAll();
    bool isCancelled() const { return cancelled_.load(); }

    // Calls posted and not yet finished or released (for tests).
    std::size_t waitingCalls() const;

private:
    struct Parcel;
    // Shared with every posted message, which may run after the carrier is
    // gone (a cancelled call's message still sits in JUCE's queue).
    struct Shared {
        std::mutex mutex;
        std::condition_variable released;
        bool cancelled = false;
        std::size_t waiting = 0;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::atomic<bool> cancelled_{false};
};

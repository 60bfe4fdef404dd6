#pragma once
// Debug checks of the thread rules the processor's folders write at their tops.
//
// The audio thread is whichever thread is inside the audio callback: the host
// may change it between callbacks. What the audio thread owns may also be
// touched by the message thread while no callback runs (processing suspended,
// or not started yet), so assertAudioThread fails only on a thread that is not
// the callback's while a callback runs, which is the case that races.
// assertMessageThread fails on a thread other than JUCE's message thread once
// there is one (a program without a message manager has no such rule).
//
// Release builds compile the checks and the callback's marking out; the mark
// itself stays a member so the processor's layout does not change with them.

#include <atomic>

#ifndef YEMT_THREAD_CHECKS
#ifdef NDEBUG
#define YEMT_THREAD_CHECKS 0
#else
#define YEMT_THREAD_CHECKS 1
#endif
#endif

#if YEMT_THREAD_CHECKS
#include <juce_core/juce_core.h>
#endif

namespace yemt {

class AudioCallbackMark {
public:
    // The callback starts / ends on the calling thread.
    void enter() noexcept;
    void leave() noexcept;
    // True on the thread inside the callback, and on any thread while none runs.
    bool callerOwnsAudioState() const noexcept;

    // Marks the audio callback's scope (debug builds only).
    class Scope {
    public:
        explicit Scope([[maybe_unused]] AudioCallbackMark& mark) noexcept
#if YEMT_THREAD_CHECKS
            : owner(mark)
        {
            owner.enter();
        }
        ~Scope()
        {
            owner.leave();
        }

    private:
        AudioCallbackMark& owner;
#else
        {}
#endif
    };

private:
    std::atomic<void*> inside{nullptr};
};

// True on JUCE's message thread, and on any thread while there is no message manager.
bool callerIsMessageThread() noexcept;

inline void assertAudioThread([[maybe_unused]] const AudioCallbackMark& mark) noexcept
{
#if YEMT_THREAD_CHECKS
    jassert(mark.callerOwnsAudioState());
#endif
}

inline void assertMessageThread() noexcept
{
#if YEMT_THREAD_CHECKS
    jassert(callerIsMessageThread());
#endif
}

} // namespace yemt

#pragma once
// A spin lock that reports every wait for it (the lock was held by another
// thread when it was wanted) to a hook. The real-time test guard defines the
// hook and counts the waits of the thread it guards, so a test sees the audio
// thread spin on a lock another thread holds; in the application the hook is
// absent and a wait costs one null test more. A lock the audio thread takes
// should be this one (better: none), so that the real-time tests see it.

#include <juce_core/juce_core.h>

extern "C" void yemt_realtime_note_spin_wait() __attribute__((weak));

namespace yemt {

inline void reportSpinWait() noexcept
{
    if (yemt_realtime_note_spin_wait != nullptr)
        yemt_realtime_note_spin_wait();
}

class SpinLock {
public:
    void enter() const noexcept
    {
        if (lock.tryEnter())
            return;
        reportSpinWait();
        lock.enter();
    }
    bool tryEnter() const noexcept { return lock.tryEnter(); }
    void exit() const noexcept { lock.exit(); }

    using ScopedLockType = juce::GenericScopedLock<SpinLock>;
    using ScopedTryLockType = juce::GenericScopedTryLock<SpinLock>;

private:
    juce::SpinLock lock;
};

} // namespace yemt

/*
 * Keeps the id of the thread inside the audio callback in one atomic, null between callbacks, for
 * the debug checks to compare with the caller's; the message-thread check asks JUCE instead.
 */
#include "processor/ThreadRules.h"

#include <juce_events/juce_events.h>

namespace yemt {

void AudioCallbackMark::enter() noexcept
{
    inside.store(juce::Thread::getCurrentThreadId(), std::memory_order_release);
}

void AudioCallbackMark::leave() noexcept
{
    inside.store(nullptr, std::memory_order_release);
}

bool AudioCallbackMark::callerOwnsAudioState() const noexcept
{
    const auto running = inside.load(std::memory_order_acquire);
    return running == nullptr || running == juce::Thread::getCurrentThreadId();
}

bool callerIsMessageThread() noexcept
{
    // Asking must not itself create the manager.
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager == nullptr || manager->isThisTheMessageThread();
}

} // namespace yemt

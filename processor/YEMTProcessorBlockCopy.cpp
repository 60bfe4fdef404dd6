// Copies of a loop's audio for the state save, session archives and duplicates,
// made while the audio keeps playing and equal to the loop at one block boundary
// (the engine's copy, engine/LoopBufferCopy.h).
//
// Message thread, or a duplicate's own thread. The callback lock is taken only
// when no block comes in time or a copy's last pass is too large for a block,
// to finish the copy while the callback waits.
#include "processor/YEMTProcessor.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>

yemt::EngineStatus YEMTProcessor::copyLoopAudio(yemt::VoiceHandle id, double* left, double* right,
                                                std::uint64_t capacityFrames, yemt::LoopCopyResult* result)
{
    yemt::LoopCopyHooks hooks;
    hooks.exclusive = [this](const std::function<void()>& work) {
        const juce::ScopedLock hold(getCallbackLock());
        work();
    };
    // The suspension is the message thread's to read; on a duplicate's own
    // thread a suspension shows as the blocks no longer coming.
    const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    hooks.audioRunning = [this, onMessageThread] {
        return isAudioCallbackRunning() && !(onMessageThread && isSuspended());
    };
    // The engine makes one copy at a time and refuses a second: a save waits
    // for a duplicate's copy on its own thread instead of failing.
    const std::lock_guard<std::mutex> oneCopy(loopCopyLock);
    return engine.copyLoopBuffers(id, left, right, capacityFrames, hooks, result);
}

// Copies of a loop's audio for the state save, session archives and duplicates,
// made while the audio keeps playing and equal to the loop at one block boundary
// (the engine's copy, engine/LoopBufferCopy.h).
//
// Message thread, or a duplicate's own thread. The callback lock is taken only
// for a moment: to read the loop's record (the grid may change the list on the
// audio thread), and, when no block comes in time or a copy's last pass is too
// large for a block, to finish the copy while the callback waits.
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

bool YEMTProcessor::copyLoopAtBlockBoundary(yemt::VoiceHandle id, double* left, double* right,
                                            std::uint64_t capacityFrames, yemt::StateLoopHeader& header)
{
    {
        const juce::ScopedLock hold(getCallbackLock());
        const auto* record = findLoopRecord(id);
        if (record == nullptr || !captureLoopStateRecord(*record, header) || header.frameCount > capacityFrames)
            return false;
    }
    yemt::LoopCopyResult copied;
    if (copyLoopAudio(id, left, right, capacityFrames, &copied) != yemt::EngineStatus::ok
        || copied.layout.frames != header.frameCount)
        return false;
    // The positions at the copy's own boundary, clamped as the capture clamps them.
    const auto& layout = copied.layout;
    const std::uint32_t f = layout.frames;
    const std::uint32_t cs = std::min(layout.contentStart, f - 1);
    const std::uint32_t ce = std::clamp(layout.contentEnd, cs + 1, f);
    const std::uint32_t ws = std::clamp(layout.loopStart, cs, ce - 1);
    const std::uint32_t we = std::clamp(layout.loopEnd, ws + 1, ce);
    const auto narrow = [](std::uint32_t v) {
        return static_cast<std::int32_t>(v > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
                                             ? -1
                                             : static_cast<std::int64_t>(v));
    };
    header.contentStartFrame = narrow(cs);
    header.contentEndFrame = narrow(ce);
    header.loopStartFrame = narrow(ws);
    header.loopEndFrame = narrow(we);
    return true;
}

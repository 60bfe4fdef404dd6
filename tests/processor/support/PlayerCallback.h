#pragma once
// The audio callback as JUCE's AudioProcessorPlayer drives it: each device
// block under the processor's callback lock, silent while processing is
// suspended; and such a callback rendering on a thread of its own.
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace yemt::test {

// One device block; false when it was left silent. With counts, what the
// block did on this thread (past the lock, which the player takes too) is
// added to them.
inline bool playerBlock(YEMTProcessor& processor, BlockRunner& runner, RealtimeCounts* counts = nullptr)
{
    const juce::ScopedLock hold(processor.getCallbackLock());
    if (processor.isSuspended()) {
        runner.buffer.clear();
        return false;
    }
    if (counts == nullptr) {
        runner.run(processor);
        return true;
    }
    RealtimeGuard guard;
    runner.run(processor);
    *counts += guard.counts();
    return true;
}

// Renders blocks until stop() or the end of the object, each under the
// real-time guard. A device's callback leaves the lock free between blocks:
// taken back at once, it starved the operations that wait for it (a mutex is
// not fair).
class RunningCallback {
public:
    RunningCallback(YEMTProcessor& processor, int blockFrames)
        : thread([this, &processor, blockFrames] {
              BlockRunner runner(blockFrames);
              while (running.load()) {
                  RealtimeCounts counts;
                  playerBlock(processor, runner, &counts);
                  if (!counts.clean())
                      clean.store(false);
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          })
    {}
    ~RunningCallback() { stop(); }
    RunningCallback(const RunningCallback&) = delete;
    RunningCallback& operator=(const RunningCallback&) = delete;

    // Ends the rendering (before the processor ends); later calls do nothing.
    void stop()
    {
        running.store(false);
        if (thread.joinable())
            thread.join();
    }
    // No block allocated, freed, waited on a lock or spun (always true in
    // sanitizer builds, which count nothing).
    bool stayedClean() const { return clean.load(); }

private:
    std::atomic<bool> running{true};
    std::atomic<bool> clean{true};
    std::thread thread; // last: it starts once the flags exist
};

} // namespace yemt::test

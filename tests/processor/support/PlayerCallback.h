#pragma once
// The audio callback as JUCE's AudioProcessorPlayer drives it: each device
// block under the processor's callback lock, silent while processing is
// suspended; and such a callback rendering on a thread of its own.
#include "tests/processor/support/ProcessorHarness.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace yemt::test {

// One device block; false when it was left silent.
inline bool playerBlock(YEMTProcessor& processor, BlockRunner& runner)
{
    const juce::ScopedLock hold(processor.getCallbackLock());
    if (processor.isSuspended()) {
        runner.buffer.clear();
        return false;
    }
    runner.run(processor);
    return true;
}

// Renders blocks for as long as the object lives. A device's callback leaves
// the lock free between blocks: taken back at once, it starved the operations
// that wait for it (a mutex is not fair).
class RunningCallback {
public:
    RunningCallback(YEMTProcessor& processor, int blockFrames)
        : thread([this, &processor, blockFrames] {
              BlockRunner runner(blockFrames);
              while (running.load()) {
                  playerBlock(processor, runner);
                  std::this_thread::sleep_for(std::chrono::microseconds(200));
              }
          })
    {}
    ~RunningCallback()
    {
        running.store(false);
        thread.join();
    }
    RunningCallback(const RunningCallback&) = delete;
    RunningCallback& operator=(const RunningCallback&) = delete;

private:
    std::atomic<bool> running{true};
    std::thread thread;
};

} // namespace yemt::test

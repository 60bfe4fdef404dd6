#pragma once
// An audio thread that renders a processor as JUCE's player does, for tests
// that change the looper on the message thread meanwhile: each block under
// the processor's callback lock and silent while processing is suspended,
// with the lock left free between blocks (taken back at once, it would starve
// a hand-over waiting for it). Every block runs under the real-time guard.
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace yemt::test {

class PlayerAudioThread {
public:
    PlayerAudioThread(YEMTProcessor& processorToRender, int blockFrames)
        : processor(processorToRender), thread([this, blockFrames] { render(blockFrames); })
    {}
    ~PlayerAudioThread() { stop(); }
    PlayerAudioThread(const PlayerAudioThread&) = delete;
    PlayerAudioThread& operator=(const PlayerAudioThread&) = delete;

    // Ends the rendering (before the processor does); later calls do nothing.
    void stop()
    {
        stopping.store(true);
        if (thread.joinable())
            thread.join();
    }
    // No block allocated, freed, waited on a lock or did I/O.
    bool stayedClean() const { return clean.load(); }

private:
    void render(int blockFrames)
    {
        BlockRunner runner(blockFrames);
        juce::MidiBuffer midi;
        while (!stopping.load()) {
            {
                const juce::ScopedLock hold(processor.getCallbackLock());
                if (!processor.isSuspended()) {
                    runner.buffer.clear();
                    RealtimeGuard guard;
                    processor.processBlock(runner.buffer, midi);
                    if (!guard.counts().clean())
                        clean.store(false);
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    YEMTProcessor& processor;
    std::atomic<bool> stopping{false};
    std::atomic<bool> clean{true};
    std::thread thread; // last: it starts once the flags exist
};

} // namespace yemt::test

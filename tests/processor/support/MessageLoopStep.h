#pragma once
// One step of JUCE's message loop, for tests that serve the message thread
// themselves while other threads post to it. JUCE declares the function only
// in its own sources.

#include "tests/support/HangLimit.h"

#include <chrono>
#include <thread>

namespace juce {
// Delivers one pending message; with returnIfNoPendingMessages, returns false
// at once when there is none.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace yemt::test {

// Serves the message loop on this thread until done() holds or the hang
// limit passes; true when done() held.
template <typename Done>
bool dispatchMessagesUntil(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace yemt::test

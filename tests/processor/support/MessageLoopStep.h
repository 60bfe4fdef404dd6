#pragma once
// One step of JUCE's message loop, for tests that serve the message thread
// themselves while other threads post to it. JUCE declares the function only
// in its own sources.

namespace juce {
// Delivers one pending message; with returnIfNoPendingMessages, returns false
// at once when there is none.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

#pragma once
// The state the stand-alone app found in its settings file, handed to the next
// processor the plug-in factory makes as a reader of the chunk: the processor
// keeps it until the window has painted (a restored state still wins over the
// editor's start-up preset) and restores it through its 64-bit path, not
// JUCE's int-sized setStateInformation. Reading starts only then, and may run
// in the background, so a large session never holds back the window.
// Handed on the message thread; the reader's two calls are made on the
// processor's restore thread.

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace yemt {

struct StartupStateReader {
    // Null when the chunk is there at once. Otherwise it starts reading in the
    // background on its first call and tells whether the chunk is there; with
    // `wait` it returns only once it is.
    std::function<bool(bool wait)> ready;
    // Fills the chunk (waiting for the background read); false with the
    // reason when the saved state can't be read.
    std::function<bool(juce::MemoryBlock& chunk, juce::String& error)> read;
};

void handStateToNextProcessor(StartupStateReader reader);
std::optional<StartupStateReader> takeStateForNewProcessor();

} // namespace yemt

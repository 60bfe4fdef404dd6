#pragma once
// The state the stand-alone app found in its settings file, handed to the next
// processor the plug-in factory makes as a reader of the chunk: the processor
// keeps it until the window has painted (a restored state still wins over the
// editor's start-up preset) and restores it through its 64-bit path, not
// JUCE's int-sized setStateInformation. Reading runs then too, so a large
// session never holds back the window.
// Message thread.

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace yemt {

// Fills the chunk; false with the reason when the saved state can't be read.
using StartupStateReader = std::function<bool(juce::MemoryBlock& chunk, juce::String& error)>;

void handStateToNextProcessor(StartupStateReader reader);
std::optional<StartupStateReader> takeStateForNewProcessor();

} // namespace yemt

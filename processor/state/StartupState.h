#pragma once
// The state the stand-alone app read from its settings file, handed to the next
// processor the plug-in factory makes, so that it is restored inside the
// factory: before the audio device starts and before the editor exists (a
// restored state wins over the editor's start-up preset), and through the
// processor's 64-bit path, not JUCE's int-sized setStateInformation.
// Message thread.

#include <juce_core/juce_core.h>

#include <optional>

namespace yemt {

void handStateToNextProcessor(juce::MemoryBlock&& chunk);
std::optional<juce::MemoryBlock> takeStateForNewProcessor();

} // namespace yemt

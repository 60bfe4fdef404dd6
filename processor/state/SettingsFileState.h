#pragma once
// The host state chunk in the stand-alone app's settings file, under
// "filterState" in JUCE's base-64 form, written and read with this program's
// 64-bit-safe codec (JUCE's own corrupts chunks over 256 MiB).
// Message thread.

#include <juce_data_structures/juce_data_structures.h>

class YEMTProcessor;

namespace yemt {

constexpr const char* kSettingsStateKey = "filterState";

// Saves the processor's state into the settings. On failure the value saved
// before stays as it was, and `error` says why. While the last session waits
// to be restored nothing is written: the value saved before is that session.
bool saveStateToSettings(YEMTProcessor& processor, juce::PropertySet& settings, juce::String* error);

// Reads the saved state, if any, and hands it to the next processor the plug-in
// factory makes. While the window is built the value is kept out of the
// settings (JUCE's wrapper would otherwise decode it with its own decoder);
// put it back with the returned text once the window exists. An unreadable
// value is logged and handed to no one.
juce::String takeStateFromSettings(juce::PropertySet& settings);
void putStateBackIntoSettings(juce::PropertySet& settings, const juce::String& saved);

// Loads a state file chosen by the user; files larger than any state this
// program writes are refused before they are read.
bool readStateFile(const juce::File& file, juce::MemoryBlock& chunk, juce::String* error);

// What "Save current state..." and "Load a saved state..." tell the user.
struct StateFileOutcome {
    bool ok = false;
    juce::String title;
    juce::String message;
};
StateFileOutcome saveStateToFile(YEMTProcessor& processor, const juce::File& file);
StateFileOutcome loadStateFromFile(YEMTProcessor& processor, const juce::File& file);

// "YEMT state 2026-12-12 1830.yemtstate" in the given folder.
juce::File defaultStateFile(const juce::File& folder, juce::Time now);

} // namespace yemt

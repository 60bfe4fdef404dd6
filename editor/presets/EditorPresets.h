#pragma once
// EditorPresets: the editor's sixteen preset slots ("presets.json"): loading
// them, capturing the looper into a slot, applying and stepping slots.
//
// Threads: message thread only (the processor replaces its loops there, and
// the file is read and written there).
//
// It knows the processor and the preset file; what else a preset touches (the
// globals the footer shows, the loop views, "last_preset_index", the status
// line) the editor hands it as the functions below.

#include "editor/presets/PresetStore.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace yemt {
class Looper;
}

class EditorPresets {
public:
    explicit EditorPresets(yemt::Looper& looper);

    // The globals the footer shows and edits: a preset captures them, and an
    // applied one replaces them (they go on to the processor).
    std::function<yemt::GlobalSettings()> readGlobals = [] { return yemt::editorStartGlobals(); };
    std::function<void(const yemt::GlobalSettings&)> onGlobalsApplied = [](const yemt::GlobalSettings&) {};
    // The processor replaced its loops: the views follow what it left.
    std::function<void()> onLoopsReplaced = [] {};
    // "last_preset_index" of "ui-settings.json".
    std::function<void(int index)> onIndexRemembered = [](int) {};
    std::function<void(const juce::String& text)> onError = [](const juce::String&) {};
    // The slot shown (its name and number) may have changed.
    std::function<void()> onShownChanged = [] {};

    // Reads "presets.json" into the slots (defaults where it holds none) and
    // selects the first slot.
    void loadPresets();
    // Why the last read did not take the whole file, for the status line;
    // empty when it did.
    const juce::String& getLoadProblem() const { return loadProblem; }
    bool savePresets();
    yemt::Preset capturePreset() const;
    // False when the processor could not build every loop of the slot (an
    // error status is shown and the slot is not remembered as last used).
    bool applyPreset(int index, bool persist);
    // Captures into the current slot and writes the file; false (the slot as
    // it was, an error status shown) when the file could not be written.
    bool saveCurrentPreset();
    // From the current slot to the next or previous, wrapping both ways.
    void stepPreset(int direction);

    const std::vector<yemt::Preset>& getPresetSlots() const { return presetSlots; }
    int getCurrentPresetIndex() const { return currentPresetIndex; }
    // The slot the footer shows, without applying it.
    void setCurrentPresetIndex(int index) { currentPresetIndex = index; }
    juce::String getCurrentPresetName() const;

private:
    yemt::Looper& looper;
    int currentPresetIndex = 0;
    std::vector<yemt::Preset> presetSlots;
    bool presetsFileUnclean = false;
    juce::String loadProblem;
};

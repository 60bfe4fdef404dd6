#pragma once
// The sixteen preset slots and "presets.json" in the settings directory: one
// JSON array, one object per slot ("name", "global", "loops"), snake_case keys.
//
// A file from elsewhere is read defensively: it goes through the bounded JSON
// reader, each loop's "allocation_seconds" is clamped (a preset is applied at
// every start, so a huge buffer would take every launch down) and at most 16
// loops per slot are read. A file that did not load cleanly is kept as
// "presets.json.bak" before the first save replaces it, since that save writes
// all sixteen slots and would otherwise lose what the broken file held.
// Message thread (file I/O, no shared state).

#include "processor/Looper.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace yemt {

constexpr int kPresetSlotCount = 16;
constexpr int kPresetMaxLoops = 16;
// A little over ten minutes: the longest window the footer offers plus the
// buffer's margin, with room to spare.
constexpr double kPresetMaxAllocationSeconds = 620.0;

// A preset's globals are the applied settings, a fresh one's the editor's start.
struct Preset : GlobalSettings {
    Preset() : GlobalSettings(GlobalSettings::Start::editorFirstView) {}

    juce::String name;
    std::vector<PresetLoop> loops;
};

juce::String defaultPresetName(int index);
Preset initPresetGlobals();
PresetLoop initPresetLoop();

// The property when it is a JSON number (a bool is not), else the fallback.
double readNumberProperty(const juce::var& object, const juce::Identifier& key, double fallback);
bool isJsonNumber(const juce::var& value);
// The property when it is a JSON boolean, else the fallback.
bool readBoolProperty(const juce::var& object, const juce::Identifier& key, bool fallback);
// A number truncated toward zero and clamped to 0..hi; NaN gives the fallback.
int readModeProperty(const juce::var& object, const juce::Identifier& key, int hi, int fallback);

// A loop's values (the parameter table's rows) under their keys in
// "presets.json" or in a session archive's "ui" object, in the table's order.
enum class LoopValueKeys { preset, archive };
void writeLoopValues(juce::DynamicObject& object, const LoopControlValues& values, LoopValueKeys keys);
// Each key present with a value of its kind replaces the value; modes are
// truncated into their ranges, the live input and the keep filter clamped.
void readLoopValues(const juce::var& object, LoopControlValues& values, LoopValueKeys keys);

// One array element of the file; empty when it is malformed.
std::optional<Preset> parsePreset(const juce::var& entry, int index);
juce::var presetToJson(const Preset& preset);

juce::File presetsFile(); // "presets.json" in getSettingsDirectory()

struct PresetsRead {
    std::vector<Preset> slots; // always kPresetSlotCount, named by position
    // A file exists but some of it could not be used (broken JSON, a malformed
    // slot, extra entries): it is kept as ".bak" before being replaced.
    bool unclean = false;
    // For the musician when unclean: what was wrong and where the file is kept.
    juce::String problem;
};

PresetsRead readPresetsFile(const juce::File& file);
// Writes every slot on one line; first keeps an unclean file as "presets.json.bak"
// (nothing is written when that copy fails). False with a log line on failure.
bool writePresetsFile(const juce::File& file, const std::vector<Preset>& slots, bool keepUncleanFile);

} // namespace yemt

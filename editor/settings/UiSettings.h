#pragma once
// "ui-settings.json" in the settings directory: the three interface choices the
// editor remembers between runs ("last_preset_index", "show_help_on_startup",
// "theme"). Every write is a read-modify-write of one key, so keys the editor
// does not know, and keys another editor instance wrote meanwhile, survive.
// A missing file means defaults silently; a broken one means defaults with a log
// line, and is kept as "ui-settings.json.bak" before the first write replaces
// it. Message thread (file I/O, no shared state).

#include "editor/theme/EditorTheme.h"

#include <juce_core/juce_core.h>

namespace yemt {

struct UiSettingsRead {
    juce::DynamicObject::Ptr settings; // never null: the file's object or a new empty one
    bool unreadable = false;           // a file exists but holds no usable object
};

juce::File uiSettingsFile(); // "ui-settings.json" in getSettingsDirectory()

UiSettingsRead readUiSettingsFile(const juce::File& file);
// Writes the object as multi-line JSON (CR LF, no BOM, at most 15 decimals),
// replacing the file in one step; false with a log line on failure.
bool writeUiSettingsFile(const juce::File& file, juce::DynamicObject& settings);
// Reads the file, sets one key and writes it back. A broken file is first kept
// as "ui-settings.json.bak" (nothing is written when that copy fails).
bool writeUiSettingsKey(const juce::File& file, const juce::Identifier& key, const juce::var& value);

// The values as the readers take them from an object.
int lastPresetIndexFrom(const juce::DynamicObject& settings);    // -1 when absent or not a number
bool showHelpOnStartupFrom(const juce::DynamicObject& settings); // true when absent or not a bool
EditorTheme themeFrom(const juce::DynamicObject& settings);      // smile when absent or unknown

} // namespace yemt

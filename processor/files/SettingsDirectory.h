#pragma once
// Where the program keeps its own JSON files (presets, interface settings, the
// first-run marker). Worked out again on every call, created when missing.
// Message thread (or any thread: it keeps no state).

#include <juce_core/juce_core.h>

namespace yemt {

// "YEMT_SETTINGS_DIR" when set and not empty (a relative path counts from the
// working directory); else "YEMT" in the user's application-data folder; else,
// when that can't be created, "YEMT" in the working directory.
juce::File getSettingsDirectory();

} // namespace yemt

using yemt::getSettingsDirectory;

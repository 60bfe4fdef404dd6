#pragma once
// The editor's three colour themes and the palette every painting routine asks
// for. A theme is a plain int so that a stored or stray value (say 5) still
// means something: every id other than light and smile paints as dark.
// Pure functions of their arguments; any thread (in practice the message thread).

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <optional>

namespace yemt {

using EditorTheme = int;
constexpr EditorTheme kDarkTheme = 0;
constexpr EditorTheme kLightTheme = 1;
constexpr EditorTheme kSmileTheme = 2;

struct ThemePalette {
    juce::Colour background;
    juce::Colour foreground;
    juce::Colour muted;
    juce::Colour accent;
    juce::Colour panel; // the footer and help panel behind their text
    juce::Colour panelText;
};

// The palette of a theme; ids other than light and smile give the dark one.
ThemePalette getThemePalette(EditorTheme theme);

// The theme a click on the theme button (or the T key) moves to:
// smile -> light -> dark -> smile; an unknown id goes to smile.
EditorTheme nextTheme(EditorTheme theme);

// "dark", "light" or "smile" as stored in "ui-settings.json"; ids other than
// light and smile are stored as "dark".
const char* themeKey(EditorTheme theme);

// The theme a stored text names, trimmed and compared case-insensitively;
// none for any other text.
std::optional<EditorTheme> themeFromKey(const juce::String& text);

// The ring colours of the smile theme, picked by a loop's voice slot index.
constexpr int kLoopPaletteSize = 10;
extern const juce::uint32 kLoopPalette[kLoopPaletteSize];
juce::Colour loopPaletteColour(std::uint32_t slotIndex);

} // namespace yemt

using yemt::EditorTheme;
using yemt::ThemePalette;

/*
 * Maps a theme id to its colours, its successor and its stored name, and a stored name back to an
 * id, without keeping any state. The default branch of each switch serves dark and stray ids
 * alike, so 5 paints dark, is stored as "dark" and moves on to smile.
 */
#include "editor/theme/EditorTheme.h"

namespace yemt {

ThemePalette getThemePalette(EditorTheme theme)
{
    // The panel colours keep their hue and take an absolute alpha of 0.9; in
    // the smile theme the panel is white, not the yellow background.
    switch (theme) {
    case kLightTheme:
        // The values are matched to ThemePalette's members by position, so reordering those means
        // reordering all three lists.
        return {juce::Colour(0xffffffff),
                juce::Colour(0xff000000),
                juce::Colour(0xff5f5f5f),
                juce::Colour(0xff8f2f2f),
                juce::Colours::white.withAlpha(0.9f),
                juce::Colour(0xff000000)};
    case kSmileTheme:
        return {juce::Colour(0xfffbf8cc),
                juce::Colour(0xff000000),
                juce::Colour(0xff5f5f5f),
                juce::Colour(0xff8f2f2f),
                juce::Colours::white.withAlpha(0.9f),
                juce::Colour(0xff000000)};
    default:
        return {juce::Colour(0xff000000),
                juce::Colour(0xffffffff),
                juce::Colour(0xff8f8f8f),
                juce::Colour(0xffe58a8a),
                juce::Colours::black.withAlpha(0.9f),
                juce::Colour(0xffffffff)};
    }
}

EditorTheme nextTheme(EditorTheme theme)
{
    switch (theme) {
    case kSmileTheme: return kLightTheme;
    case kLightTheme: return kDarkTheme;
    default: return kSmileTheme;
    }
}

const char* themeKey(EditorTheme theme)
{
    switch (theme) {
    case kLightTheme: return "light";
    case kSmileTheme: return "smile";
    default: return "dark";
    }
}

std::optional<EditorTheme> themeFromKey(const juce::String& text)
{
    // Hand-edited text such as " Light " still matches after this.
    const auto key = text.trim().toLowerCase();
    if (key == "dark")
        return kDarkTheme;
    if (key == "light")
        return kLightTheme;
    if (key == "smile")
        return kSmileTheme;
    return std::nullopt;
}

const juce::uint32 kLoopPalette[kLoopPaletteSize] = {
    0xffffcfd2, 0xfff1c0e8, 0xffcfbaf0, 0xffa3c4f3, 0xff90dbf4,
    0xff8eecf5, 0xffffd6a5, 0xfffdffb6, 0xffcaffbf, 0xfffffffc,
};

juce::Colour loopPaletteColour(std::uint32_t slotIndex)
{
    // Slots beyond the palette wrap around: slot 13 gets entry 3, 0xffa3c4f3. The index is
    // unsigned, so the remainder stays within 0 to 9.
    return juce::Colour(kLoopPalette[slotIndex % kLoopPaletteSize]);
}

} // namespace yemt

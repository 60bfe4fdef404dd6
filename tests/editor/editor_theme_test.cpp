// The three palettes, the theme cycle and the stored theme names: the colours
// every painting routine takes, so a wrong entry shows on every screen.
#include "editor/theme/EditorTheme.h"

#include <gtest/gtest.h>

namespace editor_theme_test {

// One row per theme id, holding the exact ARGB of the six entries; the panel is compared with its
// alpha, so a shift in transparency fails too.
struct PaletteCase {
    EditorTheme theme;
    juce::uint32 background, foreground, muted, accent, panel, panelText;
};

TEST(EditorTheme, EachThemeHasItsSixColoursAndUnknownIdsPaintDark)
{
    // Built with withAlpha instead of written as hex: 0.9 of 255 is 229.5, so the expected alpha
    // byte follows JUCE's own rounding.
    const juce::uint32 blackPanel = juce::Colours::black.withAlpha(0.9f).getARGB();
    const juce::uint32 whitePanel = juce::Colours::white.withAlpha(0.9f).getARGB();
    // Ids 5 and -1 repeat the row of theme 0, one stray id from above the range and one from
    // below.
    const PaletteCase cases[] = {
        {0, 0xff000000, 0xffffffff, 0xff8f8f8f, 0xffe58a8a, blackPanel, 0xffffffff},
        {1, 0xffffffff, 0xff000000, 0xff5f5f5f, 0xff8f2f2f, whitePanel, 0xff000000},
        {2, 0xfffbf8cc, 0xff000000, 0xff5f5f5f, 0xff8f2f2f, whitePanel, 0xff000000},
        {5, 0xff000000, 0xffffffff, 0xff8f8f8f, 0xffe58a8a, blackPanel, 0xffffffff},
        {-1, 0xff000000, 0xffffffff, 0xff8f8f8f, 0xffe58a8a, blackPanel, 0xffffffff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme);
        const auto p = yemt::getThemePalette(c.theme);
        EXPECT_EQ(p.background.getARGB(), c.background);
        EXPECT_EQ(p.foreground.getARGB(), c.foreground);
        EXPECT_EQ(p.muted.getARGB(), c.muted);
        EXPECT_EQ(p.accent.getARGB(), c.accent);
        EXPECT_EQ(p.panel.getARGB(), c.panel);
        EXPECT_EQ(p.panelText.getARGB(), c.panelText);
    }
    // Alpha 0.9 is absolute: the panel keeps its hue, not the background's.
    EXPECT_EQ(yemt::getThemePalette(2).panel.withAlpha(1.0f).getARGB(), 0xffffffffu);
    // One alpha step is 1/255, about 0.0039, so 0.003 lets 229 or 230 pass and nothing further
    // off.
    EXPECT_NEAR(yemt::getThemePalette(0).panel.getFloatAlpha(), 0.9f, 0.003f);
}

TEST(EditorTheme, CycleRunsSmileLightDarkAndStrayIdsJoinAtSmile)
{
    EXPECT_EQ(yemt::nextTheme(2), 1);
    EXPECT_EQ(yemt::nextTheme(1), 0);
    EXPECT_EQ(yemt::nextTheme(0), 2);
    EXPECT_EQ(yemt::nextTheme(5), 2);
    EXPECT_EQ(yemt::nextTheme(-3), 2);
}

TEST(EditorTheme, StoredNamesRoundTripAndUnknownTextsAreRefused)
{
    // The result is an optional compared with a plain id, so a refused name fails here as well as
    // a wrong one.
    for (EditorTheme theme : {0, 1, 2})
        EXPECT_EQ(yemt::themeFromKey(yemt::themeKey(theme)), theme);
    EXPECT_STREQ(yemt::themeKey(7), "dark");
    // Case and outer white space are ignored, but the space inside "dar k" below is not.
    EXPECT_EQ(yemt::themeFromKey("  Dark \n"), 0);
    EXPECT_EQ(yemt::themeFromKey("LIGHT"), 1);
    for (const char* bad : {"blue", "", "1", "smiley", "dar k"})
        EXPECT_FALSE(yemt::themeFromKey(bad).has_value()) << bad;
}

TEST(EditorTheme, LoopPaletteWrapsBySlotIndex)
{
    // Slot 13 wraps past ten entries to slot 3.
    EXPECT_EQ(yemt::loopPaletteColour(0).getARGB(), 0xffffcfd2u);
    EXPECT_EQ(yemt::loopPaletteColour(9).getARGB(), 0xfffffffcu);
    EXPECT_EQ(yemt::loopPaletteColour(13).getARGB(), yemt::loopPaletteColour(3).getARGB());
}

} // namespace editor_theme_test

// Every top-bar icon parses (from code, path data or an embedded SVG) into a
// non-empty outline filling the unit square; the normalisation's edge cases;
// the interface font loads from the embedded resources.
#include "editor/theme/EditorIcons.h"
#include "tests/processor/support/LogCapture.h"

#include <gtest/gtest.h>

namespace editor_icons_test {

using yemt::test::LogCapture;

void expectUnitOutline(const juce::Path& path)
{
    ASSERT_FALSE(path.isEmpty());
    const auto b = path.getBounds();
    EXPECT_NEAR(b.getX(), 0.0f, 1e-4f);
    EXPECT_NEAR(b.getY(), 0.0f, 1e-4f);
    EXPECT_NEAR(b.getWidth(), 1.0f, 1e-4f);
    EXPECT_NEAR(b.getHeight(), 1.0f, 1e-4f);
}

// Ink covers area: sample the unit square and count hits.
int filledSamples(const juce::Path& path)
{
    int hits = 0;
    for (int i = 0; i < 48; ++i)
        for (int j = 0; j < 48; ++j)
            hits += path.contains((i + 0.5f) / 48.0f, (j + 0.5f) / 48.0f) ? 1 : 0;
    return hits;
}

TEST(EditorIcons, EveryIconGivesAFilledOutlineInTheUnitSquare)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    LogCapture log;
    const std::pair<const char*, juce::Path> icons[] = {
        {"sun", yemt::makeSunIconPath()},
        {"moon", yemt::makeMoonIconPath()},
        {"maximize", yemt::makeMaximizeIconPath()},
        {"minimize", yemt::makeMinimizeIconPath()},
        {"terminal", yemt::makeTerminalIconPath()},
        {"grid", yemt::makeGridIconPath()},
        {"smile.svg", yemt::loadSvgIconPath("smile.svg")},
        {"play.svg", yemt::loadSvgIconPath("play.svg")},
        {"square.svg", yemt::loadSvgIconPath("square.svg")},
        {"fast-forward.svg", yemt::loadSvgIconPath("fast-forward.svg")},
        {"rewind.svg", yemt::loadSvgIconPath("rewind.svg")},
        {"circle.svg", yemt::loadSvgIconPath("circle.svg")},
        {"x.svg", yemt::loadSvgIconPath("x.svg")},
    };
    for (const auto& [name, path] : icons) {
        SCOPED_TRACE(name);
        expectUnitOutline(path);
        EXPECT_GT(filledSamples(path), 48 * 48 / 50); // covers area: a filled outline, not a hairline
    }
    // Points that tell the drawings apart from solid blocks: the sun's and the
    // smile's middles are empty, the smile's eyes and the x's crossing are ink.
    const auto& sun = icons[0].second;
    const auto& grid = icons[5].second;
    const auto& smile = icons[6].second;
    const auto& x = icons[12].second;
    EXPECT_FALSE(sun.contains(0.5f, 0.5f));
    EXPECT_FALSE(grid.contains(0.5f, 0.5f));
    EXPECT_FALSE(smile.contains(0.5f, 0.5f));
    EXPECT_TRUE(smile.contains(0.35f, 0.35f));
    EXPECT_TRUE(smile.contains(0.65f, 0.35f));
    EXPECT_TRUE(smile.contains(0.5f, 0.01f));
    EXPECT_TRUE(x.contains(0.5f, 0.5f));
    EXPECT_FALSE(x.contains(0.5f, 0.1f));
    EXPECT_FALSE(x.contains(0.1f, 0.5f));
    EXPECT_TRUE(log.lines().empty());
}

TEST(EditorIcons, NormalisationStretchesToTheUnitSquareAndDropsFlatPaths)
{
    juce::Path wide;
    wide.addRectangle(5.0f, 7.0f, 24.0f, 12.0f);
    expectUnitOutline(yemt::normaliseOutlinePath(wide));

    juce::Path flat;
    flat.startNewSubPath(0.0f, 3.0f);
    flat.lineTo(10.0f, 3.0f);
    EXPECT_TRUE(yemt::normaliseOutlinePath(flat).isEmpty());
    EXPECT_TRUE(yemt::normaliseOutlinePath({}).isEmpty());
    // Stroked, the same line has a height and survives.
    EXPECT_FALSE(yemt::normaliseIconPath(flat).isEmpty());
}

TEST(EditorIcons, MissingOrBrokenIconsLogAndGiveEmptyPaths)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    LogCapture log;
    EXPECT_TRUE(yemt::loadSvgIconPath("nope.svg").isEmpty());
    EXPECT_EQ(log.count("[theme] missing svg resource nope.svg"), 1);
    // A resource that is not SVG at all.
    EXPECT_TRUE(yemt::loadSvgIconPath("flute.wav").isEmpty());
    EXPECT_EQ(log.count("[theme] failed to create svg drawable for flute.wav"), 1);
    EXPECT_TRUE(yemt::loadIconFromPathData("moon", "").isEmpty());
    EXPECT_EQ(log.count("[theme] missing icon path data for moon"), 1);
    EXPECT_TRUE(yemt::loadIconFromPathData("terminal", "Q").isEmpty());
    EXPECT_EQ(log.count("[theme] failed to parse icon terminal"), 1);
}

TEST(EditorIcons, InterfaceFontsAreTheEmbeddedBoldFace)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto regular = yemt::loadEmbeddedTypeface("Poppins-Regular.ttf");
    const auto bold = yemt::loadEmbeddedTypeface("Poppins-Bold.ttf");
    ASSERT_NE(regular, nullptr);
    ASSERT_NE(bold, nullptr);
    EXPECT_EQ(bold->getName(), "Poppins");
    EXPECT_EQ(bold->getStyle(), "Bold");
    EXPECT_EQ(yemt::loadEmbeddedTypeface("missing.ttf"), nullptr);

    // The font keeps the embedded face (JUCE 7 would trade it for a system
    // font looked up by name had the font asked for bold itself) and says it
    // is bold; its strokes are heavier, so the same text runs wider.
    const auto font = yemt::makeInterfaceFont(bold, 20.0f);
    EXPECT_TRUE(font.isBold());
    EXPECT_EQ(font.getTypefacePtr(), bold);
    EXPECT_FLOAT_EQ(font.getHeight(), 20.0f);
    const auto regularFont = juce::Font(regular).withHeight(20.0f);
    EXPECT_GT(font.getStringWidthFloat("Keybindings"), regularFont.getStringWidthFloat("Keybindings") * 1.03f);
    // Without the embedded face the toolkit's font, still bold.
    EXPECT_TRUE(yemt::makeInterfaceFont(nullptr, 20.0f).isBold());
}

} // namespace editor_icons_test

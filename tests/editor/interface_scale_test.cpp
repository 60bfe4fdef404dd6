// The interface scale and the stand-alone window overrides as tables: the
// fitted scale per screen, the forced scale, the text scale, and the size
// overrides with their clamp to the largest display.
#include "editor/window/InterfaceScale.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace interface_scale_test {

// Scales outside 0.25 to 2 are pulled to the nearer end, so "3" gives 2 and "0.1" gives 0.25. Text
// that is not a finite positive number gives no value at all.
TEST(InterfaceScale, ForcedScaleParsesPositiveNumbersAndClamps)
{
    struct Case {
        const char* text;
        std::optional<float> expected;
    };
    // Trailing blanks are accepted, trailing letters are not. "1e40" is a valid number but too
    // large for a float, so it is refused like "inf" instead of being clamped to 2.
    const Case cases[] = {
        {"3", 2.0f},  {"0.1", 0.25f}, {"1.5  \t", 1.5f}, {"0.75", 0.75f}, {"2", 2.0f},
        {"1.5x", {}}, {"0", {}},      {"-1", {}},        {"nan", {}},     {"inf", {}},
        {"", {}},     {nullptr, {}},  {" ", {}},         {"1e40", {}},    {"x1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
        const auto value = yemt::parseUiScaleOverride(c.text);
        // An ASSERT, because the comparison below dereferences c.expected: past this line both
        // sides hold a value or neither does.
        ASSERT_EQ(value.has_value(), c.expected.has_value());
        if (value) {
            EXPECT_FLOAT_EQ(*value, *c.expected);
        }
    }
}

TEST(InterfaceScale, FittedScaleFollowsTheUserAreaAndKeepsTheWindowOnScreen)
{
    struct Case {
        int w, h;
        float scale;
        int editorW, editorH;
    };
    // The 640 x 480 row is bound by its height: 480 x 0.9 / 760 = 0.568421. The 400 x 800 row is
    // bound by its width: 400 x 0.9 / 840 = 0.428571.
    const Case cases[] = {
        {1366, 728, 0.68f, 571, 517},
        {1920, 1040, 0.863071f, 725, 656},
        {3840, 2080, 1.0f, 840, 760},
        {2560, 1400, 1.0f, 840, 760},
        {1280, 740, 0.68f, 571, 517},
        {1280, 1024, 0.666667f, 560, 507}, // Xvfb's default screen
        {1024, 768, 0.533333f, 448, 405},
        // Smaller than the designed minimum: the editor still fits 90 % of it.
        {640, 480, 0.568421f, 477, 432},
        {400, 800, 0.428571f, 360, 326},
        {100, 100, 0.25f, 210, 190},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const float scale = yemt::areaFitScale(std::optional<juce::Rectangle<int>>{{0, 0, c.w, c.h}});
        // The table's scales are rounded to six decimals, hence a tolerance instead of equality.
        EXPECT_NEAR(scale, c.scale, 1e-5);
        const auto size = yemt::scaledEditorSize(scale);
        EXPECT_EQ(size.x, c.editorW);
        EXPECT_EQ(size.y, c.editorH);
        // At the floor of 0.25 the editor may exceed the area: 210 x 190 on a 100 x 100 screen.
        // The extra pixel below allows for rounding to whole pixels.
        if (scale > 0.25f) {
            EXPECT_LE(size.x, c.w * 0.9 + 1);
            EXPECT_LE(size.y, c.h * 0.9 + 1);
        }
    }
    // With no area or no display to measure, the editor keeps its full size of 840 x 760.
    EXPECT_EQ(yemt::areaFitScale(std::optional<juce::Rectangle<int>>{}), 1.0f);
    EXPECT_EQ(yemt::areaFitScale(static_cast<const juce::Displays::Display*>(nullptr)), 1.0f);
}

TEST(InterfaceScale, TextScaleAndDisplayDiagnostics)
{
    // These values follow (1 + scale) / 2, held between 0.7 and 1: 0.68 gives 0.84, while 0.25
    // would give 0.625 and stops at 0.7.
    EXPECT_FLOAT_EQ(yemt::textScaleForUiScale(0.5f), 0.75f);
    EXPECT_FLOAT_EQ(yemt::textScaleForUiScale(0.68f), 0.84f);
    EXPECT_FLOAT_EQ(yemt::textScaleForUiScale(0.25f), 0.7f);
    EXPECT_FLOAT_EQ(yemt::textScaleForUiScale(2.0f), 1.0f);
    EXPECT_NEAR(yemt::textScaleForUiScale(0.863071f), 0.9315f, 1e-4);
    // A reported scale of 2 is dropped to 1 at 96 dpi but kept at 220. A negative dpi says
    // nothing, so the scale stands, as does 1.5 at 96 dpi.
    EXPECT_FLOAT_EQ(yemt::sanitizeDisplayScale(2.0f, 96.0), 1.0f);
    EXPECT_FLOAT_EQ(yemt::sanitizeDisplayScale(2.0f, 220.0), 2.0f);
    EXPECT_FLOAT_EQ(yemt::sanitizeDisplayScale(2.0f, -1.0), 2.0f);
    EXPECT_FLOAT_EQ(yemt::sanitizeDisplayScale(1.5f, 96.0), 1.5f);
    EXPECT_FLOAT_EQ(yemt::displayDerivedScale(1.0f), 0.5f);
    EXPECT_FLOAT_EQ(yemt::displayDerivedScale(3.0f), 1.0f);
    // Halves round to even: 840 x 0.5625 = 472.5 -> 472.
    EXPECT_EQ(yemt::scaledEditorSize(0.5625f).x, 472);
}

TEST(InterfaceScale, StandaloneOverridesAreParsedStrictlyAndClampedToTheLargestDisplay)
{
    struct Case {
        std::map<std::string, std::string> env;
        bool standalone;
        StandaloneWindowOverrides expected;
    };
    const juce::Point<int> display{2560, 1440};
    // A number too long for an int is ignored, whereas 100000 is read and then clamped. Sizes
    // tolerate trailing whitespace, but HIDE_CONTROLS counts only as exactly "1".
    const Case cases[] = {
        {{{"WINDOW_WIDTH", "1200"}}, true, {1200, true, 0, false, false}},
        {{{"WINDOW_WIDTH", "1000 "}, {"WINDOW_HEIGHT", "700\n"}}, true, {1000, true, 700, true, false}},
        {{{"WINDOW_WIDTH", "0"}, {"WINDOW_HEIGHT", "-5"}}, true, {}},
        {{{"WINDOW_WIDTH", "12px"}, {"WINDOW_HEIGHT", ""}}, true, {}},
        {{{"WINDOW_WIDTH", "99999999999999"}}, true, {}},
        // Enormous requests stop at the largest display.
        {{{"WINDOW_WIDTH", "100000"}, {"WINDOW_HEIGHT", "5000"}}, true, {2560, true, 1440, true, false}},
        {{{"HIDE_CONTROLS", "1"}}, true, {0, false, 0, false, true}},
        {{{"HIDE_CONTROLS", "1 "}}, true, {}},
        {{{"HIDE_CONTROLS", "true"}}, true, {}},
        {{{"HIDE_CONTROLS", "01"}}, true, {}},
        // Outside the stand-alone wrapper nothing counts.
        {{{"WINDOW_WIDTH", "1200"}, {"WINDOW_HEIGHT", "900"}, {"HIDE_CONTROLS", "1"}}, false, {}},
    };
    for (const auto& c : cases) {
        // Stands in for the environment: null means unset, which differs from set but empty. The
        // returned pointer belongs to the case's map, which outlives the call.
        const auto lookup = [&c](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        const auto o = yemt::readStandaloneWindowOverrides(c.standalone, lookup, display);
        SCOPED_TRACE(c.env.empty() ? "" : c.env.begin()->second);
        // Flag and number are compared separately, so an absent height must also leave the number
        // at 0, as in the first row.
        EXPECT_EQ(o.hasWidth, c.expected.hasWidth);
        EXPECT_EQ(o.width, c.expected.width);
        EXPECT_EQ(o.hasHeight, c.expected.hasHeight);
        EXPECT_EQ(o.height, c.expected.height);
        EXPECT_EQ(o.hideControls, c.expected.hideControls);
    }
    // Without a display the clamp is the largest edge there can be.
    const auto lookup = [](const char* name) -> const char* {
        return std::string(name) == "WINDOW_WIDTH" ? "100000" : nullptr;
    };
    EXPECT_EQ(yemt::readStandaloneWindowOverrides(true, lookup, {yemt::kMaxWindowEdge, yemt::kMaxWindowEdge}).width,
              16384);
    // A display larger than the limit does not raise it.
    EXPECT_EQ(yemt::readStandaloneWindowOverrides(true, lookup, {50000, 50000}).width, 16384);
}

} // namespace interface_scale_test

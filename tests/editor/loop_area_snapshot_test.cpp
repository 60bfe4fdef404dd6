// Screenshots of the loop area with 1, 4 and 16 playing loops in each of the
// three themes, written as PNG files under the build folder
// ("editor-screenshots/") to be looked at. The assertions measure what can be
// measured: the selected ring's stroke colour along its wobbling path, an
// unselected ring in the dim colour, the smile theme's loop-coloured blob, and
// the background away from every ring.
#include "tests/editor/support/LoopAreaHarness.h"
#include "tests/support/TestFolders.h"

#include "editor/theme/EditorTheme.h"
#include "engine/LoopEngine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace loop_area_snapshot_test {

using namespace yemt::test;

// The area with the editor's background behind it, as the window shows it.
class Backdrop : public juce::Component {
public:
    explicit Backdrop(LoopManager& area) : manager(area)
    {
        setBounds(area.getBounds());
        addAndMakeVisible(manager);
    }
    ~Backdrop() override { removeChildComponent(&manager); }
    void paint(juce::Graphics& g) override { g.fillAll(yemt::getThemePalette(manager.getTheme()).background); }

private:
    LoopManager& manager;
};

struct Scene {
    int loops;
    int theme;
};

int channelDistance(juce::Colour a, juce::Colour b)
{
    return std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                     std::abs(a.getBlue() - b.getBlue())});
}

class LoopAreaSnapshot : public ::testing::TestWithParam<Scene> {
protected:
    // Lengths and places: a grid by pan and volume, shorter loops first.
    void build(int count)
    {
        for (int n = 2; n <= count; ++n)
            ASSERT_TRUE(area.processor->createNewLoop());
        area.manager.reconcileLoopViews();
        const int columns = count == 1 ? 1 : count == 4 ? 2 : 4;
        auto& engine = area.processor->getEngine();
        for (int i = 0; i < count; ++i) {
            const auto id = *area.processor->findLoopIdByNumber(i + 1);
            const double length = count == 1 ? 60.0 : count == 4 ? std::pow(3.0, i) : 0.3 * std::pow(1.245, i);
            ASSERT_EQ(engine.setLoopLengthSeconds(id, length), yemt::EngineStatus::ok);
            ASSERT_EQ(engine.applyTransport(id, yemt::TransportAction::Play), yemt::EngineStatus::ok);
            ASSERT_EQ(engine.setRate(id, i % 2 == 0 ? 1.0 : -1.5), yemt::EngineStatus::ok);
            if (i % 3 == 1)
                for (std::uint8_t k = 0; k < 4; ++k)
                    engine.noteOn(id, static_cast<std::uint8_t>(55 + 4 * k), 100);
            const double x = (i % columns + 0.5) / columns;
            const double y = (i / columns + 0.5) / columns;
            area.manager.moveLoopView(id, 2.0 * x - 1.0, loopgeometry::viewYToVolumeDb(y));
        }
        if (count > 1)
            engine.applyTransport(*area.processor->findLoopIdByNumber(2), yemt::TransportAction::PlayAndRecord);
        if (count > 2) {
            // Armed for the record threshold, which the silent input never reaches.
            area.processor->setRecordThresholdDb(-30.0);
            ASSERT_TRUE(area.processor->armRecording(*area.processor->findLoopIdByNumber(3)));
        }
        area.manager.selectLoop(*area.processor->findLoopIdByNumber(1));
        area.advance(240); // two seconds: lengths settled, trails grown
    }

    // How many of 48 points on a ring's path show the colour (within tolerance);
    // points outside the image count as not matching.
    int ringPixelsMatching(const juce::Image& image, const Loop& view, juce::Colour colour, int tolerance)
    {
        int matching = 0;
        const auto origin = view.getPosition().toFloat();
        const auto centre = origin + view.getLocalBounds().toFloat().getCentre();
        const float radius = view.ringRadius();
        for (int i = 0; i < 48; ++i) {
            const float angle = static_cast<float>(i) / 48.0f * loopgeometry::kTwoPi;
            const float r = view.ringRadiusAt(radius, angle, 1.0f, 0.0f, 1.0f, 0.0f);
            const auto p = centre + juce::Point<float>(std::cos(angle), std::sin(angle)) * r;
            const juce::Point<int> at(juce::roundToInt(p.x - 0.5f), juce::roundToInt(p.y - 0.5f));
            if (!image.getBounds().contains(at))
                continue; // a ring near the edge may leave the area
            matching += channelDistance(image.getPixelAt(at.x, at.y), colour) <= tolerance;
        }
        return matching;
    }

    LoopAreaHarness area;
};

TEST_P(LoopAreaSnapshot, RingsDrawnInTheThemesColours)
{
    const auto scene = GetParam();
    area.manager.setTheme(scene.theme);
    build(scene.loops);
    const auto palette = yemt::getThemePalette(scene.theme);

    Backdrop backdrop(area.manager);
    const auto image = backdrop.createComponentSnapshot(backdrop.getLocalBounds(), true, 1.0f);
    const auto folder = juce::File(yemt::test::buildFolder()).getChildFile("editor-screenshots");
    folder.createDirectory();
    const auto file = folder.getChildFile(juce::String("loop_area_") + yemt::themeKey(scene.theme) + "_"
                                          + juce::String(scene.loops) + ".png");
    file.deleteFile();
    {
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }
    ASSERT_EQ(image.getWidth(), 840);
    if (scene.loops > 2) {
        EXPECT_TRUE(area.manager.getViews()[1]->isRecording());
        EXPECT_TRUE(area.manager.getViews()[2]->isRecordArmed());
    }

    // The background away from the rings (a far-flung, faded particle may touch one corner).
    int background = 0;
    for (const auto corner :
         {juce::Point<int>(1, 1), juce::Point<int>(838, 1), juce::Point<int>(1, 758), juce::Point<int>(838, 758)})
        background += image.getPixelAt(corner.x, corner.y) == palette.background;
    EXPECT_GE(background, scene.loops == 16 ? 3 : 4);

    // The selected ring is drawn on top in the highlight colour, 3.5 px wide.
    const auto& selected = *area.manager.findLoopView(*area.manager.getSelectedLoopId());
    const auto highlight = scene.theme == yemt::kSmileTheme ? juce::Colours::black : palette.foreground;
    EXPECT_GE(ringPixelsMatching(image, selected, highlight, 24), 40) << file.getFullPathName();

    if (scene.theme == yemt::kSmileTheme) {
        // Its blob of the loop's own colour fills the inside: the pixels of
        // the middle square, but those a trail's randomly scattered particles
        // cover (up to 16 % with 16 loops in 100 runs; a missing or wrongly
        // coloured blob matches none).
        const auto centre = selected.getBounds().toFloat().getCentre().toInt();
        const int half = juce::roundToInt(selected.ringRadius() * 0.3f);
        int blob = 0, all = 0;
        for (int y = centre.y - half; y <= centre.y + half; ++y)
            for (int x = centre.x - half; x <= centre.x + half; ++x, ++all)
                blob +=
                    channelDistance(image.getPixelAt(x, y), yemt::loopPaletteColour(selected.getLoopId().slot)) <= 12;
        EXPECT_GE(blob, all * 3 / 5) << "of " << all;
    }

    if (scene.loops > 1) {
        // The last ring drawn (above all but the selected one) is dim.
        const auto& last = *area.manager.getViews().back();
        ASSERT_FALSE(last.isSelected());
        if (scene.theme == yemt::kSmileTheme) {
            // Black at alpha 0.62 over the pale blob: dark, but not the selected ring's black.
            int dark = 0;
            const auto origin = last.getPosition().toFloat() + last.getLocalBounds().toFloat().getCentre();
            for (int i = 0; i < 48; ++i) {
                const float angle = static_cast<float>(i) / 48.0f * loopgeometry::kTwoPi;
                const float r = last.ringRadiusAt(last.ringRadius(), angle, 1.0f, 0.0f, 1.0f, 0.0f);
                const auto p = origin + juce::Point<float>(std::cos(angle), std::sin(angle)) * r;
                const auto px = image.getPixelAt(juce::roundToInt(p.x - 0.5f), juce::roundToInt(p.y - 0.5f));
                dark += px.getBrightness() > 0.15f && px.getBrightness() < 0.5f;
            }
            EXPECT_GE(dark, 36);
        } else {
            EXPECT_GE(ringPixelsMatching(image, last, palette.muted, 24), 36);
            EXPECT_EQ(ringPixelsMatching(image, last, palette.foreground, 24), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ThemesAndLoopCounts, LoopAreaSnapshot,
                         ::testing::Values(Scene{1, 0}, Scene{4, 0}, Scene{16, 0}, Scene{1, 1}, Scene{4, 1},
                                           Scene{16, 1}, Scene{1, 2}, Scene{4, 2}, Scene{16, 2}),
                         [](const auto& info) {
                             return std::string(yemt::themeKey(info.param.theme)) + "_"
                                    + std::to_string(info.param.loops);
                         });

} // namespace loop_area_snapshot_test

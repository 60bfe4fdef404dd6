// The loop area paints into an image of its own and draws it once: the image
// is made again only for a new size or scale, its opaque fill and its blit
// leave what JUCE's own fill and draw leave, only within the clip, at whole
// and fractional scales; the parts of a clip are found without missing any;
// and a repaint of a few rings (plus whatever else the window asks for)
// leaves the window as a full paint of the same moment does, also where the
// window paints through its own renderer (the image's rows copied whole).
#include "editor/loops/LoopManager.h"
#include "editor/paint/PixelCanvas.h"
#include "editor/paint/WindowRenderer.h"
#include "editor/theme/EditorTheme.h"
#include "engine/LoopEngine.h"
#include "tests/editor/support/LoopAreaHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace pixel_canvas_test {

int differingPixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            differing += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    return differing;
}

juce::RectangleList<int> listOf(std::initializer_list<juce::Rectangle<int>> rectangles)
{
    juce::RectangleList<int> list;
    for (const auto& r : rectangles)
        list.add(r);
    return list;
}

// Stripes of several colours, some translucent, over the whole of g.
void paintPattern(juce::Graphics& g, int width, int height)
{
    for (int x = 0; x < width; x += 5) {
        g.setColour(
            juce::Colour(0xff102030 + static_cast<juce::uint32>(x) * 0x030201).withAlpha(x % 3 == 0 ? 0.5f : 1.0f));
        g.fillRect(x, 0, 3, height);
    }
}

TEST(PixelCanvas, TheImageIsMadeAgainOnlyForANewSizeOrScale)
{
    PixelCanvas canvas;
    const struct {
        int width, height;
        float scale;
        bool madeAgain;
        juce::Rectangle<int> pixels;
    } steps[] = {
        {64, 48, 1.0f, true, {0, 0, 64, 48}},       {64, 48, 1.0f, false, {0, 0, 64, 48}},
        {64, 48, 2.0f, true, {0, 0, 128, 96}},      {64, 48, 2.0f, false, {0, 0, 128, 96}},
        {65, 48, 2.0f, true, {0, 0, 130, 96}},      {65, 48, 1.25f, true, {0, 0, 82, 60}},
        {65, 48, 1.25f, false, {0, 0, 82, 60}},     {0, 0, 1.0f, true, {0, 0, 1, 1}}, // never an empty image
        {0, 0, std::nanf(""), false, {0, 0, 1, 1}},
    };
    const void* lastPixels = nullptr;
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.width << " x " << step.height << " at " << step.scale);
        EXPECT_EQ(canvas.prepare(step.width, step.height, step.scale), step.madeAgain);
        EXPECT_EQ(canvas.getImage().getBounds(), step.pixels);
        const juce::Image::BitmapData data(canvas.getImage(), juce::Image::BitmapData::readOnly);
        if (!step.madeAgain)
            EXPECT_EQ(static_cast<const void*>(data.data), lastPixels) << "the same size and scale reallocated";
        lastPixels = data.data;
    }
}

// Painted into the canvas (a background, a pattern over it, an opaque fill
// over part of that), then
// drawn through a graphics of the scale with an origin and a clip: inside
// the clip the window shows the canvas's pixels, outside it what it had.
TEST(PixelCanvas, DrawsItsPixelsOneForOneAndOnlyWithinTheClip)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto clip = listOf({{2, 3, 20, 10}, {30, 20, 9, 25}, {0, 40, 64, 3}});
    const struct {
        float scale;
        juce::Point<int> origin;
        bool clipped;
    } cases[] = {
        {1.0f, {}, false}, {1.0f, {3, 2}, true}, {2.0f, {}, true}, {2.0f, {1, 4}, false}, {1.5f, {2, 2}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", origin " << c.origin.toString()
                                        << (c.clipped ? ", clipped" : ""));
        PixelCanvas canvas;
        canvas.prepare(64, 48, c.scale);
        const juce::RectangleList<int> all(juce::Rectangle<int>(64, 48));
        canvas.fillOpaque(canvas.toDevice(all), juce::Colours::darkgrey); // as the area always does first
        {
            const auto drawing = canvas.draw(canvas.toDevice(all));
            paintPattern(drawing.g, 64, 48);
        }
        const auto filled = canvas.toDevice(listOf({{10, 10, 13, 7}, {40, 0, 5, 48}}));
        canvas.fillOpaque(filled, juce::Colour(0xfff7f3d0));
        // The opaque fill sets what a fill of the colour gives.
        auto expected = canvas.getImage().createCopy();
        {
            juce::Graphics g(expected);
            g.setColour(juce::Colour(0xfff7f3d0));
            g.fillRectList(filled);
        }
        EXPECT_EQ(differingPixels(canvas.getImage(), expected, expected.getBounds()), 0);

        const int side = juce::roundToInt(80.0f * c.scale);
        juce::Image window(juce::Image::ARGB, side, side, true, juce::SoftwareImageType());
        window.clear(window.getBounds(), juce::Colours::magenta);
        {
            juce::Graphics g(window);
            g.addTransform(juce::AffineTransform::scale(c.scale));
            g.setOrigin(c.origin);
            if (c.clipped)
                g.reduceClipRegion(clip);
            canvas.drawTo(g);
        }
        // The window's pixels wholly inside the clip and those it touches at
        // all (a fractional scale puts a clip's edge inside pixels).
        const auto offset = (c.origin.toFloat() * c.scale).roundToInt();
        juce::RectangleList<int> inside, touched;
        for (const auto& r : c.clipped ? clip : all) {
            const auto f = (r + c.origin).toFloat() * c.scale;
            touched.add(f.getSmallestIntegerContainer().expanded(1));
            inside.add(juce::Rectangle<int>::leftTopRightBottom(
                static_cast<int>(std::ceil(f.getX())), static_cast<int>(std::ceil(f.getY())),
                static_cast<int>(std::floor(f.getRight())), static_cast<int>(std::floor(f.getBottom()))));
        }
        inside.clipTo(canvas.getImage().getBounds() + offset);
        int wrong = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const auto shown = window.getPixelAt(x, y);
                if (inside.containsPoint({x, y}))
                    wrong += shown != canvas.getImage().getPixelAt(x - offset.x, y - offset.y) ? 1 : 0;
                else if (!touched.containsPoint({x, y}))
                    wrong += shown != juce::Colours::magenta ? 1 : 0;
            }
        EXPECT_EQ(wrong, 0);
    }
}

// Where the window's renderer hands out its pixels at a whole scale, a paint
// writes them straight and the canvas makes no image of its own; anywhere
// else (JUCE's renderer, a fractional scale, a format not written here) it
// paints its image as before. Either way the same calls leave the pixels
// JUCE's own fill and drawing leave.
TEST(PixelCanvas, ThroughTheWindowsRendererAPaintWritesItsPixelsStraight)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    WindowLookAndFeel windowLook;
    const struct {
        bool windowRenderer;
        float scale;
        juce::Image::PixelFormat format;
        bool straight;
    } cases[] = {
        {true, 1.0f, juce::Image::ARGB, true},   {true, 2.0f, juce::Image::ARGB, true},
        {true, 1.0f, juce::Image::RGB, true},    {true, 1.5f, juce::Image::ARGB, false},
        {false, 1.0f, juce::Image::ARGB, false}, {true, 1.0f, juce::Image::SingleChannel, false},
    };
    const auto region = listOf({{4, 6, 30, 12}, {20, 30, 25, 10}});
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.windowRenderer ? "window's renderer" : "JUCE's renderer") << ", scale "
                                        << c.scale << ", format " << static_cast<int>(c.format));
        const int side = juce::roundToInt(64.0f * c.scale);
        juce::Image window(c.format, side, side, true, juce::SoftwareImageType());
        window.clear(window.getBounds(), juce::Colours::magenta);
        const auto expected = window.createCopy();
        PixelCanvas canvas;
        {
            const auto context = c.windowRenderer ? windowLook.createGraphicsContext(window, {}, window.getBounds())
                                                  : std::make_unique<juce::LowLevelGraphicsSoftwareRenderer>(window);
            juce::Graphics g(*context);
            g.addTransform(juce::AffineTransform::scale(c.scale));
            g.setOrigin({3, 2});
            g.reduceClipRegion(region);
            EXPECT_EQ(canvas.paintStraightInto(g), c.straight);
            if (!c.straight)
                canvas.prepare(64, 64, c.scale, PixelCanvas::formatFor(g));
            canvas.fillOpaque(canvas.toDevice(region), juce::Colours::darkgrey);
            {
                const auto drawing = canvas.draw(canvas.toDevice(region));
                paintPattern(drawing.g, 64, 64);
            }
            canvas.drawTo(g, region);
        }
        EXPECT_EQ(canvas.getImage().isValid(), !c.straight) << "an image of its own made or not";
        // The same through JUCE's own fill and draw.
        {
            juce::Graphics g(expected);
            g.addTransform(juce::AffineTransform::scale(c.scale));
            g.setOrigin({3, 2});
            g.reduceClipRegion(region);
            g.setColour(juce::Colours::darkgrey);
            g.fillAll();
            paintPattern(g, 64, 64);
        }
        // (At a fractional scale the clip's edges cut pixels, which the test
        // above looks at.)
        if (c.format != juce::Image::SingleChannel && c.scale == std::round(c.scale))
            EXPECT_EQ(differingPixels(window, expected, window.getBounds()), 0);
    }
}

// A paint straight into a window at another scale leaves the canvas's own
// image as it was: a later paint into the image at that window's scale makes
// the image anew for it instead of taking the old one for that scale.
TEST(PixelCanvas, AStraightPaintLeavesTheImagesScaleAsItWas)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    WindowLookAndFeel windowLook;
    PixelCanvas canvas;
    ASSERT_TRUE(canvas.prepare(64, 48, 1.0f));
    juce::Image window(juce::Image::ARGB, 128, 96, true, juce::SoftwareImageType());
    {
        const auto context = windowLook.createGraphicsContext(window, {}, window.getBounds());
        juce::Graphics g(*context);
        g.addTransform(juce::AffineTransform::scale(2.0f));
        ASSERT_TRUE(canvas.paintStraightInto(g));
        EXPECT_EQ(canvas.getScale(), 2.0f);
    }
    EXPECT_TRUE(canvas.prepare(64, 48, 2.0f));
    EXPECT_EQ(canvas.getImage().getBounds(), juce::Rectangle<int>(128, 96));
    EXPECT_EQ(canvas.toDevice(juce::Rectangle<int>(10, 10, 5, 5)), juce::Rectangle<int>(20, 20, 10, 10));
}

TEST(PixelCanvas, ClipPartsHoldTheWholeClipAndAreTheAskedAreasWhereItIsMadeOfThem)
{
    const auto asked = listOf({{10, 10, 30, 20}, {100, 60, 25, 25}, {150, 5, 10, 10}});
    const auto bounds = juce::Rectangle<int>(200, 120);
    const struct {
        const char* name;
        float scale;
        juce::RectangleList<int> clip; // empty: none, the whole graphics
        bool exactlyAsked;
    } cases[] = {
        {"the asked areas", 1.0f, asked, true},
        {"the asked areas at scale 2", 2.0f, asked, true},
        {"two of them", 1.0f, listOf({{10, 10, 30, 20}, {150, 5, 10, 10}}), false},
        {"they and another", 1.0f, listOf({{10, 10, 30, 20}, {100, 60, 25, 25}, {150, 5, 10, 10}, {60, 100, 7, 9}}),
         false},
        {"another at scale 1.5", 1.5f, listOf({{10, 10, 30, 20}, {60, 100, 7, 9}}), false},
        {"beyond the bounds", 1.0f, listOf({{190, 110, 30, 30}}), false},
        {"the whole", 1.0f, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        juce::Image image(juce::Image::ARGB, 400, 300, false, juce::SoftwareImageType());
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(c.scale));
        if (!c.clip.isEmpty())
            g.reduceClipRegion(c.clip);
        const auto parts = clipPartsOf(g, bounds, asked);
        // Every part lies in the bounds, every pixel of the clip within them in a part.
        EXPECT_TRUE(juce::RectangleList<int>(bounds).containsRectangle(parts.getBounds()) || parts.isEmpty());
        juce::RectangleList<int> clip = c.clip.isEmpty() ? juce::RectangleList<int>(bounds) : c.clip;
        clip.clipTo(bounds);
        juce::RectangleList<int> missed(clip);
        missed.subtract(parts);
        EXPECT_TRUE(missed.isEmpty()) << missed.getBounds().toString();
        if (c.exactlyAsked) {
            juce::RectangleList<int> extra(parts);
            extra.subtract(asked);
            EXPECT_TRUE(extra.isEmpty()) << extra.getBounds().toString();
        }
    }
}

// Six playing rings, painted in full once; then frames move them on and the
// window repaints only what they changed, once with another area the window
// asked for besides (a footer, a button), once after frames that were never
// painted at all. Each time the window shows what a full paint of the same
// moment shows, and outside the clip what it showed before.
TEST(LoopAreaPaint, APartialRepaintLeavesWhatAFullPaintLeaves)
{
    yemt::test::LoopAreaHarness area;
    for (int n = 2; n <= 6; ++n)
        ASSERT_TRUE(area.processor->createNewLoop());
    area.manager.reconcileLoopViews();
    auto& engine = area.processor->getEngine();
    const auto views = area.processor->getVoiceHandles();
    for (std::size_t i = 0; i < views.size(); ++i) {
        ASSERT_EQ(engine.setLoopLengthSeconds(views[i], 0.5 + 0.4 * static_cast<double>(i)), yemt::EngineStatus::ok);
        ASSERT_EQ(engine.applyTransport(views[i], yemt::TransportAction::Play), yemt::EngineStatus::ok);
        area.manager.moveLoopView(views[i], -0.8 + 0.3 * static_cast<double>(i), -6.0 * static_cast<double>(i % 3));
    }
    area.manager.selectLoop(views[2]);
    area.advance(60);

    // Each theme repainted through JUCE's renderer, then through the window's.
    WindowLookAndFeel windowLook;
    const std::pair<int, bool> themes[] = {
        {yemt::kDarkTheme, false}, {yemt::kSmileTheme, false}, {yemt::kDarkTheme, true}, {yemt::kSmileTheme, true}};
    for (const auto& [theme, throughWindow] : themes)
        for (const float scale : {1.0f, 2.0f, 1.5f}) {
            SCOPED_TRACE(testing::Message() << "theme " << theme << ", scale " << scale
                                            << (throughWindow ? ", the window's renderer" : ""));
            area.manager.setTheme(theme);
            // The full paint to compare with is always JUCE's own.
            const auto windowOf = [&, throughWindow = throughWindow](const juce::RectangleList<int>* clip,
                                                                     juce::Image* onto) {
                const int w = juce::roundToInt(840.0f * scale), h = juce::roundToInt(760.0f * scale);
                juce::Image image =
                    onto != nullptr ? *onto : juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
                const auto context = throughWindow && onto != nullptr
                                         ? windowLook.createGraphicsContext(image, {}, image.getBounds())
                                         : std::make_unique<juce::LowLevelGraphicsSoftwareRenderer>(image);
                juce::Graphics g(*context);
                g.addTransform(juce::AffineTransform::scale(scale));
                if (clip != nullptr)
                    g.reduceClipRegion(*clip);
                area.manager.paintEntireComponent(g, false);
                return image;
            };
            auto window = windowOf(nullptr, nullptr);
            for (const bool skipped : {false, true}) {
                SCOPED_TRACE(skipped ? "after frames never painted" : "a frame");
                for (int frame = 0; frame < (skipped ? 3 : 1); ++frame) {
                    area.advance(2);
                    area.manager.runFrame(static_cast<double>(frame + 1) / 60.0);
                }
                auto clip = area.manager.getAreasAskedSincePaint();
                if (!skipped)
                    clip.add({300, 700, 200, 40}); // something else the window repaints
                ASSERT_FALSE(clip.isEmpty());
                const auto before = window.createCopy();
                window = windowOf(&clip, &window);
                const auto full = windowOf(nullptr, nullptr);
                // The clip's pixels: wholly inside it, or touched by it at all
                // (a fractional scale puts a clip's edge inside pixels).
                juce::RectangleList<int> inside, touched;
                for (const auto& r : clip) {
                    const auto f = r.toFloat() * scale;
                    touched.add(f.getSmallestIntegerContainer().expanded(1));
                    inside.add(juce::Rectangle<int>::leftTopRightBottom(
                        static_cast<int>(std::ceil(f.getX())), static_cast<int>(std::ceil(f.getY())),
                        static_cast<int>(std::floor(f.getRight())), static_cast<int>(std::floor(f.getBottom()))));
                }
                int wrong = 0, changed = 0;
                for (int y = 0; y < window.getHeight(); ++y)
                    for (int x = 0; x < window.getWidth(); ++x) {
                        const auto pixel = window.getPixelAt(x, y);
                        changed += pixel != before.getPixelAt(x, y) ? 1 : 0;
                        if (inside.containsPoint({x, y}))
                            wrong += pixel != full.getPixelAt(x, y) ? 1 : 0;
                        else if (!touched.containsPoint({x, y}))
                            wrong += pixel != before.getPixelAt(x, y) ? 1 : 0;
                    }
                EXPECT_EQ(wrong, 0);
                EXPECT_GT(changed, 0); // the rings moved
                window = full;
            }
        }
}

} // namespace pixel_canvas_test

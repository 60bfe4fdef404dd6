// The renderer the app's window paints through knows the pixels it paints:
// where its transform is a whole scale and whole-pixel translation it tells
// the image, the offset and a clip that is exactly the one JUCE fills, and
// it tells nothing where it cannot be exact (a fractional or rotated
// transform, a clip by a path or an image, a transparency layer), until the
// state that made it so is restored.
#include "editor/paint/WindowRenderer.h"

#include <gtest/gtest.h>

#include <functional>

namespace window_renderer_test {

struct Expected {
    bool known;
    int scale;
    juce::Point<int> offset;
};

// The pixels a fill of everything turns white on a black image, as a list.
juce::RectangleList<int> filledBy(juce::Graphics& g, const juce::Image& image)
{
    const juce::Graphics::ScopedSaveState state(g);
    g.setColour(juce::Colours::white);
    g.fillAll();
    juce::RectangleList<int> filled;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y).getRed() == 255)
                filled.add({x, y, 1, 1});
    return filled;
}

TEST(WindowRenderer, TellsItsPixelsAndClipExactlyOrNothing)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::Point<int> origin{-8, -4}; // the window's repaint area starts at (8, 4)
    juce::RectangleList<int> initialClip(juce::Rectangle<int>{0, 0, 50, 40});
    initialClip.add({70, 10, 20, 30});
    const struct {
        const char* name;
        std::function<void(juce::Graphics&)> steps;
        Expected expected;
    } cases[] = {
        {"as made", [](juce::Graphics&) {}, {true, 1, origin}},
        {"a child's origin and clip",
         [](juce::Graphics& g) {
             g.setOrigin(20, 6);
             g.reduceClipRegion(0, 0, 60, 20);
         },
         {true, 1, origin + juce::Point<int>{20, 6}}},
        {"the window's scale of 2, an origin, a list and an excluded part",
         [](juce::Graphics& g) {
             g.addTransform(juce::AffineTransform::scale(2.0f));
             g.setOrigin(3, 1);
             juce::RectangleList<int> list({0, 0, 10, 10});
             list.add({30, 2, 8, 12});
             g.reduceClipRegion(list);
             g.excludeClipRegion({2, 2, 3, 3});
         },
         {true, 2, origin + juce::Point<int>{6, 2}}},
        {"a fractional scale",
         [](juce::Graphics& g) { g.addTransform(juce::AffineTransform::scale(1.5f)); },
         {false, 0, {}}},
        {"a rotation",
         [](juce::Graphics& g) { g.addTransform(juce::AffineTransform::rotation(0.3f)); },
         {false, 0, {}}},
        {"half a pixel's move",
         [](juce::Graphics& g) { g.addTransform(juce::AffineTransform::translation(0.5f, 0)); },
         {false, 0, {}}},
        {"a clip by a path",
         [](juce::Graphics& g) {
             juce::Path p;
             p.addEllipse(0, 0, 30, 30);
             g.reduceClipRegion(p);
         },
         {false, 0, {}}},
        {"a clip under a fractional scale, then back to whole",
         [](juce::Graphics& g) {
             g.addTransform(juce::AffineTransform::scale(1.5f));
             g.reduceClipRegion(1, 1, 9, 9);
             g.addTransform(juce::AffineTransform::scale(2.0f / 1.5f));
         },
         {false, 0, {}}},
        {"a state saved, changed beyond knowing and restored",
         [](juce::Graphics& g) {
             g.setOrigin(5, 5);
             g.saveState();
             g.addTransform(juce::AffineTransform::rotation(0.3f));
             juce::Path p;
             p.addEllipse(0, 0, 30, 30);
             g.reduceClipRegion(p);
             g.restoreState();
             g.reduceClipRegion(0, 0, 30, 30);
         },
         {true, 1, origin + juce::Point<int>{5, 5}}},
        {"a transparency layer open", [](juce::Graphics& g) { g.beginTransparencyLayer(0.5f); }, {false, 0, {}}},
        {"a transparency layer closed",
         [](juce::Graphics& g) {
             g.setOrigin(2, 3);
             g.beginTransparencyLayer(0.5f);
             g.setOrigin(9, 9);
             g.endTransparencyLayer();
         },
         {true, 1, origin + juce::Point<int>{2, 3}}},
    };
    WindowLookAndFeel look;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        juce::Image image(juce::Image::ARGB, 100, 60, true, juce::SoftwareImageType());
        auto context = look.createGraphicsContext(image, origin, initialClip);
        auto* renderer = dynamic_cast<WindowRenderer*>(context.get());
        ASSERT_NE(renderer, nullptr);
        juce::Graphics g(*context);
        ASSERT_EQ(WindowRenderer::of(g), renderer);
        g.fillAll(juce::Colours::black);
        c.steps(g);
        const auto target = renderer->pixels();
        ASSERT_EQ(target.has_value(), c.expected.known);
        if (!target)
            continue;
        EXPECT_EQ(target->scale, c.expected.scale);
        EXPECT_EQ(target->offset, c.expected.offset);
        EXPECT_TRUE(target->image == image);
        // The clip told is the one JUCE fills, pixel for pixel.
        auto told = target->clip;
        told.consolidate();
        auto filled = filledBy(g, image);
        filled.consolidate();
        EXPECT_EQ(told.getBounds(), filled.getBounds());
        auto onlyTold = told, onlyFilled = filled;
        onlyTold.subtract(filled);
        onlyFilled.subtract(told);
        EXPECT_TRUE(onlyTold.isEmpty()) << "told but not filled: " << onlyTold.getBounds().toString();
        EXPECT_TRUE(onlyFilled.isEmpty()) << "filled but not told: " << onlyFilled.getBounds().toString();
    }
}

TEST(WindowRenderer, AnyOtherGraphicsIsNotOne)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::Image image(juce::Image::ARGB, 10, 10, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    EXPECT_EQ(WindowRenderer::of(g), nullptr);
}

} // namespace window_renderer_test

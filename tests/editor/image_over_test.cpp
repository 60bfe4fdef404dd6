// The help panel's direct blend: over any painted background, through any
// clip and origin, it leaves the very pixels JUCE's drawImageAt leaves at full
// opacity, and it declines (drawing nothing) where it cannot write directly.
#include "editor/paint/ImageOver.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Premultiplied ARGB pixels of every kind: clear, opaque, and translucent
// with colours up to their alpha (the panel's text is translucent too).
juce::Image randomImage(int width, int height, juce::Random& random)
{
    juce::Image image(juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int kind = random.nextInt(4);
            const auto alpha = static_cast<juce::uint8>(kind == 0 ? 0 : kind == 1 ? 255 : random.nextInt(256));
            const auto c = [&] { return static_cast<juce::uint8>(random.nextInt(256)); };
            image.setPixelAt(x, y, juce::Colour(c(), c(), c(), alpha)); // stored premultiplied
        }
    return image;
}

int differingPixels(const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData x(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData y(b, juce::Image::BitmapData::readOnly);
    int differing = 0;
    for (int row = 0; row < x.height; ++row)
        for (int column = 0; column < x.width; ++column)
            differing += std::memcmp(x.getPixelPointer(column, row), y.getPixelPointer(column, row), 4) == 0 ? 0 : 1;
    return differing;
}

TEST(ImageOver, LeavesThePixelsJuceLeavesThroughAnyClipAndOrigin)
{
    juce::Random random(1234);
    const auto source = randomImage(61, 37, random); // odd sizes: rows end off the four-pixel step
    const struct {
        const char* name;
        juce::Point<int> origin, topLeft;
        juce::RectangleList<int> clip; // in the target's pixels; empty: the whole target
        bool drawsAnything = true;
    } cases[] = {
        {"inside, no clip", {}, {10, 12}, {}},
        {"origin moved", {7, 5}, {3, 4}, {}},
        {"over the edges", {}, {-20, 60}, {}},
        {"several clip rectangles",
         {2, 1},
         {4, 6},
         [] {
             juce::RectangleList<int> list;
             list.add({0, 0, 30, 25});
             list.add({41, 9, 13, 40});
             list.add({20, 30, 3, 3});
             return list;
         }()},
        {"clip missing the image", {}, {10, 10}, juce::RectangleList<int>(juce::Rectangle<int>(90, 70, 5, 5)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto background = randomImage(100, 80, random);
        auto direct = background.createCopy();
        auto juceDrawn = background.createCopy();
        for (auto* image : {&direct, &juceDrawn}) {
            juce::Graphics g(*image);
            if (!c.clip.isEmpty())
                g.reduceClipRegion(c.clip);
            g.setOrigin(c.origin);
            if (image == &direct)
                ASSERT_TRUE(blendImageOver(g, source, c.topLeft));
            else
                g.drawImageAt(source, c.topLeft.x, c.topLeft.y);
        }
        EXPECT_EQ(differingPixels(direct, juceDrawn), 0);
        EXPECT_EQ(differingPixels(direct, background) > 0, c.drawsAnything);
    }
}

TEST(ImageOver, DeclinesWhereItCannotWriteDirectlyAndDrawsNothing)
{
    juce::Random random(99);
    const auto source = randomImage(20, 20, random);
    const auto background = randomImage(60, 60, random);

    auto scaled = background.createCopy();
    {
        juce::Graphics g(scaled);
        g.addTransform(juce::AffineTransform::scale(1.5f));
        EXPECT_FALSE(blendImageOver(g, source, {2, 2}));
    }
    auto rgbTarget = juce::Image(juce::Image::RGB, 60, 60, true, juce::SoftwareImageType());
    {
        juce::Graphics g(rgbTarget);
        EXPECT_FALSE(blendImageOver(g, source, {2, 2}));
    }
    auto plain = background.createCopy();
    {
        juce::Graphics g(plain);
        EXPECT_FALSE(blendImageOver(g, source.convertedToFormat(juce::Image::RGB), {2, 2}));
        EXPECT_FALSE(blendImageOver(g, juce::Image(), {2, 2}));
    }
    EXPECT_EQ(differingPixels(scaled, background), 0);
    EXPECT_EQ(differingPixels(plain, background), 0);
}

} // namespace

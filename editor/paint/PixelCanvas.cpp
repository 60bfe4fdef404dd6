#include "editor/paint/PixelCanvas.h"

#include "editor/paint/WindowRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

PixelCanvas::PixelCanvas() = default;
PixelCanvas::~PixelCanvas() = default;

bool PixelCanvas::prepare(int newWidth, int newHeight, float newScale, juce::Image::PixelFormat format)
{
    if (format != juce::Image::ARGB)
        format = juce::Image::RGB;
    if (!(newScale > 0.0f) || !std::isfinite(newScale))
        newScale = 1.0f;
    newWidth = std::max(newWidth, 1);
    newHeight = std::max(newHeight, 1);
    window.reset();
    windowGraphics = nullptr;
    if (image.isValid() && newWidth == width && newHeight == height && newScale == scale && image.getFormat() == format)
        return false;
    width = newWidth;
    height = newHeight;
    scale = newScale;
    const auto pixels = juce::Rectangle<float>(static_cast<float>(width) * scale, static_cast<float>(height) * scale)
                            .getSmallestIntegerContainer();
    graphics.reset();
    // Opaque either way. Without alpha JUCE's blit sets each pixel of the
    // window's instead of blending it; with it (opaque alpha) the rows are
    // the window's own format and copied whole (drawTo).
    image = juce::Image(format, pixels.getWidth(), pixels.getHeight(), true, juce::SoftwareImageType());
    graphics = std::make_unique<juce::Graphics>(image);
    // Cleared to transparent black; opaque black like a new RGB image.
    if (format == juce::Image::ARGB)
        fillOpaque(image.getBounds(), juce::Colours::black);
    return true;
}

bool PixelCanvas::paintStraightInto(juce::Graphics& g)
{
    window.reset();
    windowGraphics = nullptr;
    const auto* renderer = WindowRenderer::of(g);
    auto target = renderer != nullptr ? renderer->pixels() : std::nullopt;
    if (!target || target->scale < 1)
        return false;
    const auto format = target->image.getFormat();
    const int pixelSize = format == juce::Image::ARGB ? 4 : 3;
    if ((format != juce::Image::ARGB && format != juce::Image::RGB)
        || juce::Image::BitmapData(target->image, 0, 0, 1, 1).pixelStride != pixelSize)
        return false;
    window = std::move(target);
    windowGraphics = &g;
    return true;
}

juce::Image::PixelFormat PixelCanvas::formatFor(juce::Graphics& g)
{
    const auto* renderer = WindowRenderer::of(g);
    const auto target = renderer != nullptr ? renderer->pixels() : std::nullopt;
    return target && target->image.getFormat() == juce::Image::ARGB ? juce::Image::ARGB : juce::Image::RGB;
}

juce::Rectangle<int> PixelCanvas::toDevice(juce::Rectangle<int> area) const
{
    if (window)
        return window->toDevice(area);
    if (scale == 1.0f)
        return area;
    const auto pixels = area.toFloat().transformedBy(juce::AffineTransform::scale(scale)).getSmallestIntegerContainer();
    // The renderer rounds a clip rectangle's corner and its size each to
    // the nearest pixel, which can reach a pixel beyond the area.
    return juce::approximatelyEqual(scale, std::round(scale)) ? pixels : pixels.expanded(1);
}

juce::RectangleList<int> PixelCanvas::toDevice(const juce::RectangleList<int>& area) const
{
    juce::RectangleList<int> pixels;
    for (const auto& r : area)
        pixels.add(toDevice(r).getIntersection(pixelImage().getBounds()));
    if (window)
        pixels.clipTo(window->clip);
    return pixels;
}

PixelCanvas::Drawing::Drawing(juce::Graphics& graphicsToUse, const juce::RectangleList<int>& clip, float scale)
    : g(graphicsToUse), state(graphicsToUse)
{
    g.reduceClipRegion(clip);
    if (scale != 1.0f)
        g.addTransform(juce::AffineTransform::scale(scale));
}

PixelCanvas::Drawing PixelCanvas::draw(const juce::RectangleList<int>& pixels)
{
    if (window) {
        // The window's graphics is in units already: the pixels back in
        // units (whole ones: they came from units at a whole scale).
        juce::RectangleList<int> units;
        for (const auto& r : pixels)
            units.add(
                ((r - window->offset).toFloat() / static_cast<float>(window->scale)).getSmallestIntegerContainer());
        return Drawing(*windowGraphics, units, 1.0f);
    }
    jassert(graphics != nullptr);
    return Drawing(*graphics, pixels, scale);
}

std::optional<SoftwareTarget> PixelCanvas::pixelsFor(const juce::RectangleList<int>& clip,
                                                     juce::Point<int> origin) const
{
    if (window) {
        SoftwareTarget target{window->image, clip, window->offset + origin * window->scale, window->scale, {}, {}};
        target.clip.clipTo(window->clip);
        return target;
    }
    const int whole = juce::roundToInt(scale);
    if (!image.isValid() || static_cast<float>(whole) != scale || whole < 1)
        return std::nullopt;
    SoftwareTarget target{image, clip, origin * whole, whole, {}, {}};
    target.clip.clipTo(image.getBounds());
    return target;
}

void PixelCanvas::fillOpaque(const juce::RectangleList<int>& pixels, juce::Colour colour)
{
    // Opaque, so the premultiplied pixel is the colour itself: one row of
    // it is made, then copied into every row.
    const auto argb = colour.withAlpha(1.0f).getPixelARGB();
    juce::PixelRGB rgb;
    rgb.set(argb);
    auto target = pixelImage();
    const juce::Image::BitmapData data(target, juce::Image::BitmapData::readWrite);
    for (const auto& area : pixels) {
        const auto r = area.getIntersection(target.getBounds());
        if (r.isEmpty())
            continue;
        auto* first = data.getPixelPointer(r.getX(), r.getY());
        for (int x = 0; x < r.getWidth(); ++x) {
            if (data.pixelFormat == juce::Image::ARGB)
                reinterpret_cast<juce::PixelARGB*>(first + x * data.pixelStride)->set(argb);
            else
                reinterpret_cast<juce::PixelRGB*>(first + x * data.pixelStride)->set(rgb);
        }
        const auto bytes = static_cast<std::size_t>(r.getWidth() * data.pixelStride);
        for (int y = r.getY() + 1; y < r.getBottom(); ++y)
            std::memcpy(data.getPixelPointer(r.getX(), y), first, bytes);
    }
}

void PixelCanvas::drawTo(juce::Graphics& g) const
{
    if (window || !image.isValid())
        return;
    const juce::Graphics::ScopedSaveState state(g);
    g.setOpacity(1.0f);
    // Where g's scale is the image's, the image lands on whole device pixels
    // and is copied, not resampled; a stray fraction of a pixel in g's
    // origin rounds instead of blurring it.
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    if (scale == 1.0f)
        g.drawImageAt(image, 0, 0);
    else
        g.drawImageTransformed(image, juce::AffineTransform::scale(1.0f / scale));
}

void PixelCanvas::drawTo(juce::Graphics& g, const juce::RectangleList<int>& area) const
{
    if (window)
        return; // painted there already
    const auto* renderer = WindowRenderer::of(g);
    const auto target = renderer != nullptr ? renderer->pixels() : std::nullopt;
    if (!image.isValid() || !target || static_cast<float>(target->scale) != scale
        || target->image.getFormat() != image.getFormat()) {
        drawTo(g);
        return;
    }
    // The same format at the same scale: each row is the window's already.
    juce::RectangleList<int> parts;
    for (const auto& r : toDevice(area))
        parts.add(r.getIntersection(image.getBounds()) + target->offset);
    parts.clipTo(target->clip);
    parts.clipTo(target->image.getBounds());
    const juce::Image::BitmapData from(image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to(target->image, juce::Image::BitmapData::readWrite);
    for (const auto& onto : parts) {
        const auto source = onto.getPosition() - target->offset;
        const auto bytes = static_cast<std::size_t>(onto.getWidth() * from.pixelStride);
        for (int y = 0; y < onto.getHeight(); ++y)
            std::memcpy(to.getPixelPointer(onto.getX(), onto.getY() + y),
                        from.getPixelPointer(source.getX(), source.getY() + y), bytes);
    }
}

juce::RectangleList<int> clipPartsOf(juce::Graphics& g, juce::Rectangle<int> bounds,
                                     const juce::RectangleList<int>& candidates)
{
    // Under a scale, g.clipRegionIntersects asks only the clip's bounds; a
    // clip cut down to the rectangle shows whether the region itself
    // reaches into it, at any scale.
    const auto touches = [&g](juce::Rectangle<int> r) {
        const juce::Graphics::ScopedSaveState state(g);
        return g.reduceClipRegion(r);
    };
    juce::RectangleList<int> parts;
    const auto clip = g.getClipBounds().getIntersection(bounds);
    if (clip.isEmpty())
        return parts;
    for (const auto& r : candidates) {
        const auto part = r.getIntersection(clip);
        if (!part.isEmpty() && touches(part))
            parts.add(part);
    }
    juce::RectangleList<int> rest(clip);
    rest.subtract(parts);
    for (const auto& r : rest)
        if (touches(r))
            parts.add(r);
    return parts;
}

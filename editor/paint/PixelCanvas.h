#pragma once
// An image a component paints itself into, then draws in one blit through the
// juce::Graphics it is given. Owning the pixels, painting code can write them
// itself (SoftwareTarget) where that beats filling paths through the renderer,
// using nothing but JUCE's public interface.
//
// The image covers the component's whole area at the device pixels of the
// graphics it is drawn through (the window's scale factor, or a snapshot's),
// and is made again only when the component's size or that scale changes,
// never per paint. A paint redraws only the parts of its clip (see
// clipPartsOf) and its blit copies only what the clip lets through; the rest
// of the image keeps whatever it held.
//
// Message thread only.

#include "editor/paint/SoftwareTarget.h"

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <optional>

class PixelCanvas {
public:
    PixelCanvas();
    ~PixelCanvas();

    // Sizes the image for width x height units at scale device pixels a
    // unit, in format (RGB or ARGB, kept opaque either way); true when it was
    // made anew (its pixels are then all clear).
    bool prepare(int width, int height, float scale, juce::Image::PixelFormat format = juce::Image::RGB);
    // Where g paints through a WindowRenderer that hands out its pixels at a
    // whole scale, in a format written here, this paint writes those pixels
    // straight (true) instead of the canvas's image: the same pixels come
    // out, without filling the image first and copying it after, and
    // drawTo has nothing left to do. Otherwise (false) the paint goes into
    // the image; call prepare. Either way until the next call of this or
    // prepare; g must outlive the paint.
    bool paintStraightInto(juce::Graphics& g);
    // The format to prepare for drawing through g: the one its pixels take
    // where they are copied row by row (see drawTo), RGB anywhere else.
    static juce::Image::PixelFormat formatFor(juce::Graphics& g);
    // Device pixels a unit: the window's while a paint goes straight into it.
    float getScale() const { return window ? static_cast<float>(window->scale) : scale; }
    const juce::Image& getImage() const { return image; }

    // The image's pixels that hold an area (units): every pixel it touches,
    // and at a fractional scale a pixel more each side.
    juce::Rectangle<int> toDevice(juce::Rectangle<int> area) const;
    juce::RectangleList<int> toDevice(const juce::RectangleList<int>& area) const;

    // Drawing on the image in units (transformed by the scale), clipped to
    // the given pixels; the state is restored when the returned scope ends.
    class Drawing {
    public:
        // g clipped to clip (g's coordinates), then scaled.
        Drawing(juce::Graphics& graphics, const juce::RectangleList<int>& clip, float scale);
        juce::Graphics& g;

    private:
        juce::Graphics::ScopedSaveState state;
    };
    Drawing draw(const juce::RectangleList<int>& pixels);

    // The pixels themselves for painting whose origin is at origin (units),
    // limited to clip (pixels): none at a fractional scale, where a unit is
    // no whole number of pixels and such painting goes through draw instead.
    std::optional<SoftwareTarget> pixelsFor(const juce::RectangleList<int>& clip, juce::Point<int> origin) const;

    // Sets the pixels to an opaque colour: what a fill of the colour gives,
    // without blending each pixel with what it replaces.
    void fillOpaque(const juce::RectangleList<int>& pixels, juce::Colour colour);

    // Draws the image over g at the component's origin, one device pixel for
    // each of its own where g's scale matches, within g's clip.
    void drawTo(juce::Graphics& g) const;
    // The same for what the last paint drew, area (units, within g's clip
    // as clipPartsOf finds it): where g paints through a WindowRenderer of
    // the image's scale and format, its rows are copied onto that renderer's
    // pixels; elsewhere it is drawn as above.
    void drawTo(juce::Graphics& g, const juce::RectangleList<int>& area) const;

private:
    // The pixels this paint writes: the image's own, or the window's.
    const juce::Image& pixelImage() const { return window ? window->image : image; }

    juce::Image image;
    std::unique_ptr<juce::Graphics> graphics;
    // While a paint goes straight into the window's pixels: those pixels,
    // their clip, where the component's origin lands and their scale (the
    // image keeps its own below), and the graphics it paints through.
    std::optional<SoftwareTarget> window;
    juce::Graphics* windowGraphics = nullptr;
    float scale = 1.0f; // the image's
    int width = 0, height = 0;
};

// The parts of g's clip within bounds (g's coordinates), found through g's
// public interface, which tells the clip's bounds and whether the clip, cut
// down to a rectangle, is left empty: each candidate g's clip touches (cut to
// those bounds), and of what else lies within them each rectangle it
// touches. A clip made of the candidates comes out as them; one that is not
// loses nothing.
juce::RectangleList<int> clipPartsOf(juce::Graphics& g, juce::Rectangle<int> bounds,
                                     const juce::RectangleList<int>& candidates);

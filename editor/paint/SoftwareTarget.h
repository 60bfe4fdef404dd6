#pragma once
// The pixels a software-rendered juce::Graphics paints into, for painting code
// that writes finished pixels itself instead of filling paths.
//
// JUCE's software renderer keeps its target image, clip region and transform
// in its current saved state; they are public members of the renderer's
// state classes, but the renderer's state stack is protected, so it is
// reached through a pointer to that member. This depends on the renderer's
// internal layout of JUCE 7; findSoftwareTarget returns nothing whenever
// the context is not that renderer or its state cannot be written to
// directly (a clip that is not a list of rectangles, a rotated, sheared or
// fractional transform), and the caller then paints through g as usual.
//
// What is written this way bypasses g's opacity and transparency layers'
// alpha (a layer's own image is written, and blended when the layer ends).

#include <juce_graphics/juce_graphics.h>

#include <optional>

struct SoftwareTarget {
    juce::Image image;             // the image g paints into
    juce::RectangleList<int> clip; // g's clip region, device pixels of image
    juce::Point<int> offset;       // device pixel of g's origin
    int scale = 1;                 // device pixels per unit of g, a whole number

    // A rectangle of g's coordinates in device pixels.
    juce::Rectangle<int> toDevice(juce::Rectangle<int> r) const { return r * scale + offset; }
};

std::optional<SoftwareTarget> findSoftwareTarget(juce::Graphics& g);

// Fills g's whole clip with an opaque colour, as g.fillAll does, writing the
// pixels of a software-rendered ARGB image directly: JUCE's fill blends pixel
// by pixel even when nothing beneath can show, and this is the background of
// every repainted area of the window. A translucent colour or any other
// target goes through g.fillAll.
void fillOpaque(juce::Graphics& g, juce::Colour colour);

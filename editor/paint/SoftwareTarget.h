#pragma once
// Pixels that painting code owns and writes itself, instead of filling paths
// through a juce::Graphics: an image of its own (see PixelCanvas), the part
// of it a paint may touch, and how the painting's coordinates map onto it.
//
// What is written this way is not seen by any juce::Graphics drawing into the
// same image until it draws again; both write the same pixels, in the order
// they are called.

#include <juce_graphics/juce_graphics.h>

// A disc of a painting's coordinates; one of radius 0 or less holds nothing.
struct Disc {
    juce::Point<float> centre;
    float radius = 0.0f;

    bool isEmpty() const { return !(radius > 0.0f); }
    // Whether p lies at least margin inside the disc.
    bool holds(juce::Point<float> p, float margin = 0.0f) const
    {
        const float r = radius - margin;
        return r > 0.0f && p.getDistanceSquaredFrom(centre) <= r * r;
    }
    // Whether all of other lies in the disc.
    bool holds(const Disc& other) const
    {
        return !isEmpty() && !other.isEmpty() && centre.getDistanceFrom(other.centre) + other.radius <= radius;
    }
    // Whether every point of r lies in the disc.
    bool holds(juce::Rectangle<float> r) const
    {
        return holds(r.getTopLeft()) && holds(r.getTopRight()) && holds(r.getBottomLeft()) && holds(r.getBottomRight());
    }
};

struct SoftwareTarget {
    juce::Image image;             // the pixels
    juce::RectangleList<int> clip; // where a paint may write, pixels of image
    juce::Point<int> offset;       // the pixel of the painting's origin
    int scale = 1;                 // pixels per unit of the painting, a whole number
    // Where what is painted now ends up under shapes painted later that let
    // through too little of it to move a pixel by a level (painting's
    // coordinates): painting may leave those pixels as they are.
    Disc hidden;

    // A rectangle of the painting's coordinates in pixels of image.
    juce::Rectangle<int> toDevice(juce::Rectangle<int> r) const { return r * scale + offset; }
};

#pragma once
// Pixels that painting code owns and writes itself, instead of filling paths
// through a juce::Graphics: an image of its own (see PixelCanvas), the part
// of it a paint may touch, and how the painting's coordinates map onto it.
//
// What is written this way is not seen by any juce::Graphics drawing into the
// same image until it draws again; both write the same pixels, in the order
// they are called.

#include <juce_graphics/juce_graphics.h>

struct SoftwareTarget {
    juce::Image image;             // the pixels
    juce::RectangleList<int> clip; // where a paint may write, pixels of image
    juce::Point<int> offset;       // the pixel of the painting's origin
    int scale = 1;                 // pixels per unit of the painting, a whole number

    // A rectangle of the painting's coordinates in pixels of image.
    juce::Rectangle<int> toDevice(juce::Rectangle<int> r) const { return r * scale + offset; }
};

#pragma once
// Pixels that painting code owns and writes itself, instead of filling paths
// through a juce::Graphics: an image of its own (see PixelCanvas), the part
// of it a paint may touch, and how the painting's coordinates map onto it.
//
// What is written this way is not seen by any juce::Graphics drawing into the
// same image until it draws again; both write the same pixels, in the order
// they are called.

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <utility>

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

// The columns [first, second) of a row of pixels; none where first >= second.
using ColumnSpan = std::pair<int, int>;

// Two stretches of one row that painting may leave as they are: both where
// they meet or overlap, else the wider (what is left out then stays within
// one of them).
inline ColumnSpan joinedSpans(ColumnSpan a, ColumnSpan b)
{
    if (a.first >= a.second)
        return b;
    if (b.first >= b.second)
        return a;
    if (a.first <= b.second && b.first <= a.second)
        return {std::min(a.first, b.first), std::max(a.second, b.second)};
    return a.second - a.first >= b.second - b.first ? a : b;
}

// Per row of an image's pixels, columns under shapes painted later that let
// through too little to move a pixel by a level: SoftwareTarget::hidden's
// promise, found row by row from the shapes' outlines (see BodyCover).
struct HiddenRows {
    int top = 0;                       // the image row of spans[0]
    const ColumnSpan* spans = nullptr; // image columns
    int count = 0;

    ColumnSpan at(int row) const
    {
        const int i = row - top;
        return i >= 0 && i < count ? spans[i] : ColumnSpan{0, 0};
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
    // The same row by row (pixels of image): either may be left as it is.
    HiddenRows hiddenRows;

    // A rectangle of the painting's coordinates in pixels of image.
    juce::Rectangle<int> toDevice(juce::Rectangle<int> r) const { return r * scale + offset; }

    // The columns of row y of image whose pixels lie wholly in hidden or in
    // hiddenRows.
    ColumnSpan hiddenColumns(int y) const
    {
        ColumnSpan inDisc{0, 0};
        if (!hidden.isEmpty()) {
            const auto centre = hidden.centre * static_cast<float>(scale) + offset.toFloat();
            const float radius = hidden.radius * static_cast<float>(scale);
            // The row's end farthest from the middle.
            const float dy =
                std::max(std::abs(static_cast<float>(y) - centre.y), std::abs(static_cast<float>(y + 1) - centre.y));
            const float squared = radius * radius - dy * dy;
            if (squared > 0.0f) {
                const float half = std::sqrt(squared);
                inDisc = {static_cast<int>(std::ceil(centre.x - half)), static_cast<int>(std::floor(centre.x + half))};
            }
        }
        return joinedSpans(inDisc, hiddenRows.at(y));
    }
};

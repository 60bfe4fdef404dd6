#pragma once
// The smile theme's ring body (the drifting blob of the loop's colour, and
// the tint of the same colour within the ring) painted straight into
// pixels the painting owns (SoftwareTarget).
//
// Filled as paths, each shape costs an edge table and writes all its pixels,
// a body pixel twice (blob, then tint). Here both shapes are scan-converted
// together (CoverageScan) and each pixel's final colour is worked out once:
// where only the plain background lies beneath, an opaque colour, set in one
// go along runs of full coverage; elsewhere (over what views below drew)
// the loop's colour at the two shapes' combined alpha, blended.
//
// Any thread; each thread keeps its own scratch buffers.

#include "editor/loops/LoopGeometry.h"
#include "editor/paint/SoftwareTarget.h"

#include <juce_graphics/juce_graphics.h>

struct SmileBody {
    loopgeometry::RingPoints ring; // the polygon the tint fills
    loopgeometry::RingPoints blob; // the blob, drawn before the tint
    juce::Colour tint;             // the loop's colour at the tint's alpha
    juce::Colour blobColour;       // the loop's colour at the blob's alpha
    juce::Colour background;       // opaque: the plain areas' colour
};

// The bounds (whole view pixels, a pixel to spare) of the body's shapes.
juce::Rectangle<int> smileBodyBounds(const SmileBody& body);

// Paints the body into target within its clip. plain and over are view
// rectangles (whole pixels): plain shows nothing but the background there
// (pixels are set opaque, those outside the shapes left as they are), over
// holds what views below drew (pixels are blended over it).
void paintSmileBody(const SoftwareTarget& target, const juce::RectangleList<int>& plain,
                    const juce::RectangleList<int>& over, const SmileBody& body);

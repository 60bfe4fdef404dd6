#pragma once
// The footer's waveform strip: one bar per pixel column, the largest absolute
// overview point the column covers, over the whole buffer (collapsed, with the
// loop window's edges marked under it) or over the window alone (expanded),
// and the loop's play and note heads under it. Pure functions and painting
// into a given Graphics; the editor's message thread.

#include "engine/EngineTypes.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace yemt {

// Bar heights 0..1 for width columns over the buffer range lo..hi (fractions);
// empty when the range is not drawable (not finite or at most 1e-6 wide).
std::vector<float> waveformColumnPeaks(const std::array<float, 2048>& points, double lo, double hi, int width);

// Where the window's edges stand on a strip: ws and we are the window's
// fractions of the buffer clamped to 0..1, startX and endX unrounded pixels.
struct WaveformStripEdges {
    double ws = 0.0, we = 1.0;
    double startX = 0.0, endX = 0.0;
};
WaveformStripEdges waveformStripEdges(juce::Rectangle<int> strip, double windowStart, double windowEnd, bool expanded);

// The x of a head at window phase f (clamped to 0..1): across the whole strip
// while expanded, between the window's edges otherwise.
double waveformHeadX(juce::Rectangle<int> strip, const WaveformStripEdges& edges, bool expanded, double phase);

// Bars, edge notches and heads of one strip, in the foreground colour.
void paintWaveformStrip(juce::Graphics& g, const std::array<float, 2048>& points, juce::Rectangle<int> strip,
                        const WaveformStripEdges& edges, bool expanded, juce::Colour foreground,
                        const std::vector<HeadSnapshot>& heads);

} // namespace yemt

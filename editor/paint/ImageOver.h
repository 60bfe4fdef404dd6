#pragma once
// Blending a premultiplied ARGB image over what a software-rendered
// juce::Graphics has painted, writing the target's pixels directly: four
// pixels at a time where the compiler has vectors, with the same arithmetic
// as JUCE's own blend, so the pixels come out as drawImageAt would leave them
// at full opacity. The help panel is blended this way on every frame that
// repaints a ring beneath it.

#include <juce_graphics/juce_graphics.h>

// Draws image with its top-left corner at topLeft (g's coordinates), at full
// opacity, within g's clip. False, with nothing drawn, when g is not a
// software renderer writable directly at one device pixel a unit (then the
// caller draws through g).
bool blendImageOver(juce::Graphics& g, const juce::Image& image, juce::Point<int> topLeft);

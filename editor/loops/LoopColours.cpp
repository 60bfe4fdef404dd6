/*
 * Turns a theme id into three fixed, fully opaque colours through one stateless switch.
 */
#include "editor/loops/LoopColours.h"

LoopViewColours loopViewColours(int themeId)
{
    switch (themeId) {
    case 1: return {juce::Colour(0xffffffff), juce::Colour(0xff000000), juce::Colour(0xff5f5f5f)};
    case 2: return {juce::Colour(0xfffbf8cc), juce::Colour(0xff000000), juce::Colour(0xff5f5f5f)};
    // Id 0 has no case of its own and lands here.
    default: return {juce::Colour(0xff000000), juce::Colour(0xffffffff), juce::Colour(0xff8f8f8f)};
    }
}

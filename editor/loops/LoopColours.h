#pragma once
// The colours a loop ring paints with.
//
// The ring takes three colours of the current theme (background, foreground
// and the dim colour of rings that are neither selected nor shown as "all
// selectable"), plus, in the smile theme, its own colour from kLoopPalette.
// The theme's colours come from one function, loopViewColours, so the ring
// follows the editor's theme palette without knowing its other entries.

#include "engine/EngineTypes.h"

#include <juce_graphics/juce_graphics.h>

struct LoopViewColours {
    juce::Colour background;
    juce::Colour foreground;
    juce::Colour dim;
};

// Theme ids: 0 dark, 1 light, 2 smile; any other id paints as dark.
LoopViewColours loopViewColours(int themeId);

// The ten loop colours of the smile theme, indexed by the loop's slot
// index modulo 10 (ARGB). The last is 0xfffffffc, not pure white.
inline constexpr juce::uint32 kLoopPalette[10] = {
    0xffffcfd2, 0xfff1c0e8, 0xffcfbaf0, 0xffa3c4f3, 0xff90dbf4,
    0xff8eecf5, 0xffffd6a5, 0xfffdffb6, 0xffcaffbf, 0xfffffffc,
};

inline juce::Colour loopPaletteColour(yemt::VoiceHandle loop)
{
    return juce::Colour(kLoopPalette[loop.slot % 10u]);
}

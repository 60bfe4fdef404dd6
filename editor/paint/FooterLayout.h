#pragma once
// The footer's geometry: three columns along the bottom 170 px of the editor
// (the mode header and the version strip on the left, the waveform strip in
// the middle, the parameter texts and the hold ring on the right), and the
// rectangles painting and click tests share. Pure functions of the editor's
// bounds; any thread.

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace yemt {

struct FooterColumns {
    juce::Rectangle<int> left, middle, right;
};

FooterColumns computeFooterColumns(juce::Rectangle<int> editorBounds);

// The bottom text row of a column: at most 24 px high.
juce::Rectangle<int> footerBottomRow(juce::Rectangle<int> column);

// The hold ring's square in the top-right corner of the right column.
juce::Rectangle<float> footerHoldRingBounds(juce::Rectangle<int> right);

// The waveform strip in the middle column: 20 px high (200 expanded), its
// bottom edge 29 px above the column's; none when narrower than 16 px.
std::optional<juce::Rectangle<int>> footerWaveformStrip(juce::Rectangle<int> middle, bool expanded);

// The load meter's text box in the top bar.
juce::Rectangle<int> loadMeterTextBounds(juce::Rectangle<int> editorBounds);
// What a change of the figure repaints: the right end of the text box (the
// figure is right-justified) as wide as the widest figure, "0%" to "100%",
// in font, and a pixel more each side. The box spans the whole bar, whose
// buttons would otherwise be painted again at every change.
juce::Rectangle<int> loadMeterRepaintBounds(juce::Rectangle<int> textBounds, const juce::Font& font);

// The load figure the top bar shows, fed once per timer tick: quick to follow
// a rise, slow to let it go, and never moving more than 1 % per tick, so the
// number stays readable while the load jitters.
struct LoadMeterSmoother {
    int displayed = -1; // none before the first tick
    double smoothed = 0.0;
    bool valid = false;

    // The processor's load in percent; true when the displayed figure changed.
    bool step(double loadPercent);
};

} // namespace yemt

/*
 * Cuts fixed-pixel boxes out of the editor's bounds, with floors at zero so that a small window
 * gives empty boxes. The other footer functions measure from one of the columns
 * computeFooterColumns returns, and loadMeterRepaintBounds narrows the box from
 * loadMeterTextBounds. Only LoadMeterSmoother keeps state, from one step to the next.
 */
#include "editor/paint/FooterLayout.h"

#include <algorithm>
#include <cmath>

namespace yemt {

FooterColumns computeFooterColumns(juce::Rectangle<int> b)
{
    const int footerH = std::min(b.getHeight(), 170);
    const int contentY = b.getY() + b.getHeight() - footerH + 4;
    const int contentH = std::max(footerH - 8, 0);
    const int innerW = std::max(b.getWidth() - 16, 0);
    // The middle column takes what the division leaves over, so the three fill innerW exactly: 986
    // gives 328, 330 and 328.
    const int third = innerW / 3;
    const int x = b.getX() + 8;
    return {{x, contentY, third, contentH},
            {x + third, contentY, innerW - 2 * third, contentH},
            {x + innerW - third, contentY, third, contentH}};
}

juce::Rectangle<int> footerBottomRow(juce::Rectangle<int> column)
{
    const int h = std::min(column.getHeight(), 24);
    return {column.getX(), column.getBottom() - h, column.getWidth(), h};
}

juce::Rectangle<float> footerHoldRingBounds(juce::Rectangle<int> r)
{
    const int hw = std::min(r.getWidth(), 86), hh = std::min(r.getHeight(), 84);
    return juce::Rectangle<int>(r.getRight() - hw + 6, r.getY() + 6, std::max(hw - 12, 0), std::max(hh - 12, 0))
        .toFloat();
}

std::optional<juce::Rectangle<int>> footerWaveformStrip(juce::Rectangle<int> m, bool expanded)
{
    const int width = std::max(m.getWidth() - 20, 0);
    if (width < 16)
        return std::nullopt;
    const int height = expanded ? 200 : 20;
    // The bottom edge is the same in both states, so expanding grows the strip upward: in a column
    // 162 px high it starts 67 px above the column's top.
    const int bottom = m.getY() + std::max(m.getHeight(), 12) - 29;
    return juce::Rectangle<int>(m.getX() + 10, bottom - height, width, height);
}

juce::Rectangle<int> loadMeterTextBounds(juce::Rectangle<int> b)
{
    return {b.getX() + 10, b.getY() + 6, std::max(b.getWidth() - 20, 0), std::min(std::max(b.getHeight() - 12, 0), 28)};
}

juce::Rectangle<int> loadMeterRepaintBounds(juce::Rectangle<int> textBounds, const juce::Font& font)
{
    float widest = 0.0f;
    for (int percent = 0; percent <= 100; ++percent)
        widest = std::max(widest, font.getStringWidthFloat(juce::String(percent) + "%"));
    const int width = static_cast<int>(std::ceil(widest)) + 2;
    return textBounds.withLeft(std::max(textBounds.getX(), textBounds.getRight() - width)).expanded(1);
}

bool LoadMeterSmoother::step(double loadPercent)
{
    // std::clamp lets a NaN through, and it would then stay in smoothed for good.
    const double load = std::isnan(loadPercent) ? 0.0 : std::clamp(loadPercent, 0.0, 100.0);
    const int before = displayed;
    if (!valid) {
        smoothed = load;
        valid = true;
        displayed = std::clamp(static_cast<int>(std::lround(smoothed)), 0, 100);
        return displayed != before;
    }
    // With smoothed and displayed both at 10, a load of 60 moves smoothed to 16 but the figure
    // only to 11.
    smoothed += (load - smoothed) * (load > smoothed ? 0.12 : 0.03);
    const int target = std::clamp(static_cast<int>(std::lround(smoothed)), 0, 100);
    if (target > displayed)
        ++displayed;
    else if (target < displayed)
        --displayed;
    return displayed != before;
}

} // namespace yemt

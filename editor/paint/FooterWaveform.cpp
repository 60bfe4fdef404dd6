/*
 * Reduces the overview points to one peak per pixel column and paints them as bars mirrored about
 * the strip's centre line, with edge marks and heads below. waveformStripEdges must run first: its
 * result gives paintWaveformStrip the range to draw and waveformHeadX the span heads move in. The
 * edges and the heads have to be computed with the same strip and expanded flag, or the heads will
 * not line up with the marks.
 */
#include "editor/paint/FooterWaveform.h"

#include <algorithm>
#include <cmath>

namespace yemt {

std::vector<float> waveformColumnPeaks(const std::array<float, 2048>& points, double a, double b, int width)
{
    const double ca = std::clamp(a, 0.0, 1.0), cb = std::clamp(b, 0.0, 1.0);
    const double lo = std::min(ca, cb), span = std::max(ca, cb) - lo;
    // A NaN end passes through std::clamp and leaves span either NaN or zero; both are turned down
    // here, before the casts to an index.
    if (!std::isfinite(span) || span <= 1e-6 || width <= 0)
        return {};
    constexpr int last = 2047;
    std::vector<float> peaks(static_cast<std::size_t>(width), 0.0f);
    const double w = std::max(width, 1);
    for (int k = 0; k < width; ++k) {
        // Rounding outward makes neighbouring columns overlap, so no point falls between them: at
        // width 100 over the whole buffer, column 0 reads points 0 to 21 and column 1 reads 20 to
        // 41.
        const int i = std::min(last, static_cast<int>(std::floor((k / w * span + lo) * last)));
        const int j = std::min(last, static_cast<int>(std::ceil(((k + 1) / w * span + lo) * last)));
        float v = 0.0f;
        for (int p = i; p <= std::max(i, j); ++p)
            v = std::max(v, std::abs(points[static_cast<std::size_t>(p)]));
        peaks[static_cast<std::size_t>(k)] = std::clamp(v, 0.0f, 1.0f);
    }
    return peaks;
}

WaveformStripEdges waveformStripEdges(juce::Rectangle<int> strip, double windowStart, double windowEnd, bool expanded)
{
    WaveformStripEdges e;
    // A NaN start or end falls back to that end of the buffer. The two are not sorted, so a
    // reversed window keeps startX right of endX.
    e.ws = std::isnan(windowStart) ? 0.0 : std::clamp(windowStart, 0.0, 1.0);
    e.we = std::isnan(windowEnd) ? 1.0 : std::clamp(windowEnd, 0.0, 1.0);
    const int x = strip.getX(), w = strip.getWidth();
    const double wm = std::max(w - 1, 0);
    if (expanded) {
        e.startX = x;
        e.endX = x + w - 1;
    } else {
        // Fractions span w - 1, the distance between the first and last column: with x 10 and w
        // 101, a start of 0.25 stands at 35.
        e.startX = x + wm * e.ws;
        // A window that ends within a hair of the buffer's end ends on the last column.
        e.endX = e.we >= 0.9999 ? x + w - 1 : x + wm * e.we;
    }
    return e;
}

double waveformHeadX(juce::Rectangle<int> strip, const WaveformStripEdges& edges, bool expanded, double phase)
{
    const double f = std::isnan(phase) ? 0.0 : std::clamp(phase, 0.0, 1.0);
    const int x = strip.getX();
    const double wm = std::max(strip.getWidth() - 1, 0);
    if (expanded)
        return wm <= 0.0 ? x : std::clamp(x + wm * f, static_cast<double>(x), x + wm);
    if (std::abs(edges.endX - edges.startX) < 1e-6)
        return edges.startX;
    // In a reversed window the head runs leftward, from 85 to 35 say, with phase 0.25 at 72.5;
    // std::clamp still needs its lower bound first.
    const double lo = std::min(edges.startX, edges.endX), hi = std::max(edges.startX, edges.endX);
    return std::clamp(edges.startX + f * (edges.endX - edges.startX), lo, hi);
}

void paintWaveformStrip(juce::Graphics& g, const std::array<float, 2048>& points, juce::Rectangle<int> strip,
                        const WaveformStripEdges& edges, bool expanded, juce::Colour foreground,
                        const std::vector<HeadSnapshot>& heads)
{
    const int x = strip.getX(), y = strip.getY(), w = strip.getWidth(), h = strip.getHeight();
    // An expanded window too narrow to draw yields no peaks, and the whole buffer is drawn
    // instead.
    auto peaks = expanded ? waveformColumnPeaks(points, edges.ws, edges.we, w) : std::vector<float>{};
    if (peaks.empty())
        peaks = waveformColumnPeaks(points, 0.0, 1.0, w);

    // Whole-pixel bars: one column wide while expanded, three (overlapping
    // their neighbours) on the narrow strip so that it reads as a solid shape.
    const int barW = expanded ? 1 : 3;
    const int centreY = y + h / 2;
    // Leaves a pixel free above and below a full peak: a 20 px strip has half 9, so the bar runs
    // from y + 1 to y + 19.
    const float half = static_cast<float>(std::max(h / 2 - 1, 1));
    g.setColour(foreground);
    juce::RectangleList<float> bars;
    bars.ensureStorageAllocated(static_cast<int>(peaks.size()));
    for (int k = 0; k < static_cast<int>(peaks.size()); ++k) {
        const float v = peaks[static_cast<std::size_t>(k)];
        if (v > 0.0f)
            bars.addWithoutMerging({static_cast<float>(x + k - barW / 2), static_cast<float>(centreY) - v * half,
                                    static_cast<float>(barW), 2.0f * v * half});
    }
    g.fillRectList(bars);

    const float below = static_cast<float>(y + h + 4);
    for (const double edge : {edges.startX, edges.endX})
        g.fillRect(static_cast<float>(std::round(edge)) - 1.5f, below, 3.0f, 2.0f);

    // Inactive play heads, then note heads, then active play heads on top.
    for (const auto& head : heads)
        if (head.kind == kInactivePlayHead) {
            const auto hx = static_cast<float>(waveformHeadX(strip, edges, expanded, head.windowPhase));
            g.setColour(foreground.withAlpha(0.45f));
            g.fillEllipse(hx - 1.75f, below, 3.5f, 3.5f);
        }
    for (const auto& head : heads)
        if (head.kind == kNoteHead) {
            const auto hx = static_cast<float>(waveformHeadX(strip, edges, expanded, head.windowPhase));
            // The floor keeps a silent note's head visible; the release dimming comes after it, so
            // alpha can go down to 0.06.
            float alpha = std::clamp(static_cast<float>(head.level), 0.1f, 1.0f);
            if (head.releasing != 0)
                alpha *= 0.6f;
            // The triangle's tip points the way the note plays, left for a negative rate. It sits
            // 12 px under the strip, clear of the play heads, which end at 9 px.
            const float d = head.rate >= 0.0 ? 1.0f : -1.0f;
            const float c = static_cast<float>(y + h) + 13.75f;
            juce::Path triangle;
            triangle.addTriangle(hx + 2.1f * d, c, hx - 1.4f * d, c - 1.75f, hx - 1.4f * d, c + 1.75f);
            g.setColour(foreground.withAlpha(alpha));
            g.fillPath(triangle);
        }
    // The loops above may have left a translucent colour set.
    g.setColour(foreground);
    for (const auto& head : heads)
        if (head.kind == kActivePlayHead) {
            const auto hx = static_cast<float>(waveformHeadX(strip, edges, expanded, head.windowPhase));
            g.fillEllipse(hx - 2.5f, below, 5.0f, 5.0f);
        }
}

} // namespace yemt

// A ring view paints what the plain drawing of a ring gives: its blob and
// tint, its stroke, its head marks, over the theme's background and over
// whatever the views below it drew, at whole and fractional interface scales.
// The view takes shortcuts for speed (an opaque blob where the background is
// plain, the tint blended over the crescent only, marks filled together, its
// own mitered outline); each must leave the pixels as the plain drawing has
// them, within a few levels of 255 on edge pixels.
#include "editor/loops/Loop.h"
#include "editor/loops/LoopGeometry.h"
#include "editor/theme/EditorTheme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int kSide = 300;

// The parent of the ring: the theme's background and, when asked, a view
// below the ring that draws dark stripes across it.
class Area : public juce::Component {
public:
    explicit Area(int themeId) : theme(themeId) { setBounds(0, 0, kSide, kSide); }
    void paint(juce::Graphics& g) override { g.fillAll(yemt::getThemePalette(theme).background); }

    int theme;
};

class Stripes : public juce::Component {
public:
    Stripes() { setBounds(0, 0, kSide, kSide); }
    void paint(juce::Graphics& g) override { paintStripes(g); }
    static void paintStripes(juce::Graphics& g)
    {
        g.setColour(juce::Colours::black.withAlpha(0.8f));
        for (int x = 0; x < kSide; x += 12)
            g.fillRect(x, 0, 5, kSide);
    }
};

LoopViewSnapshot playingWithHeads()
{
    LoopViewSnapshot s;
    s.playing = true;
    s.windowLengthSeconds = 8.0;
    s.windowPhase = 0.3;
    const auto head = [](std::uint8_t kind, double phase, double level, std::uint8_t note, std::uint8_t releasing) {
        LoopViewHead h;
        h.kind = kind;
        h.state = 2;
        h.windowPhase = phase;
        h.level = level;
        h.note = note;
        h.releasing = releasing;
        return h;
    };
    // The active head, the inactive one, and note heads: two of one colour
    // apart, one overlapping another, one releasing.
    const LoopViewHead heads[] = {head(0, 0.3, 1, 0, 0),    head(1, 0.55, 1, 0, 0),     head(2, 0.1, 0.8, 60, 0),
                                  head(2, 0.7, 0.8, 64, 0), head(2, 0.705, 0.8, 67, 0), head(2, 0.9, 0.5, 70, 1)};
    for (const auto& h : heads)
        s.heads[s.headCount++] = h;
    return s;
}

// The ring as plainly drawn: each shape filled or stroked by itself.
void paintPlainRing(juce::Graphics& g, const Loop& view)
{
    const bool highlighted = view.isSelected() || view.isDimmed();
    const auto centre = view.getLocalBounds().toFloat().getCentre();
    const float radius = view.ringRadius();
    const auto ring = view.makeRingPath(centre, radius, 1.0f, 0.0f, 1.0f, 0.0f);
    const auto colour = view.getRingColour();
    if (view.getTheme() == yemt::kSmileTheme) {
        const float v = view.getLoopHash() * 17.0f;
        const float clock = view.getClock();
        const juce::Point<float> drift(view.wobbleNoise(clock * 0.24f + v),
                                       view.wobbleNoise(clock * 0.19f + v * 1.37f + 23.0f));
        const auto loopColour = yemt::loopPaletteColour(view.getLoopId().slot);
        g.setColour(loopColour.withAlpha(0.95f));
        g.fillPath(view.makeRingPath(centre + drift * (radius * 0.085f), radius, 1.03f, v * 0.41f, 0.88f, 4.0f));
        g.setColour(loopColour.withAlpha(highlighted ? 0.32f : 0.22f));
        g.fillPath(ring);
    }
    g.setColour(colour);
    g.strokePath(ring, juce::PathStrokeType(highlighted ? 3.5f : 3.0f, juce::PathStrokeType::mitered,
                                            juce::PathStrokeType::butt));
    const auto snapshot = playingWithHeads();
    for (std::size_t i = 0; i < snapshot.headCount; ++i) {
        const auto& h = snapshot.heads[i];
        const auto at = view.phaseToPoint(h.windowPhase);
        if (h.kind == 1) {
            g.setColour(colour.withAlpha(0.45f));
            g.fillEllipse(juce::Rectangle<float>(4.4f, 4.4f).withCentre(at.point));
        } else if (h.kind == 2) {
            const float alpha = static_cast<float>(h.level) * (h.releasing != 0 ? 0.6f : 1.0f);
            Loop::paintHeadMarker(g, at, 8.1f, 1.0f, colour.withAlpha(alpha));
        }
    }
    Loop::paintHeadMarker(g, view.phaseToPoint(view.getDisplayedPhase()), 8.1f, 1.0f, colour);
}

struct Difference {
    int largest = 0;
    int overThree = 0; // pixels more than 3 levels apart
};

Difference compare(const juce::Image& a, const juce::Image& b)
{
    Difference d;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x) {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            const int most = std::max({std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                       std::abs(p.getBlue() - q.getBlue())});
            d.largest = std::max(d.largest, most);
            d.overThree += most > 3;
        }
    return d;
}

struct Case {
    int theme;
    bool selected;
    bool stripesBelow;
    float scale;
};

TEST(LoopRingPaint, MatchesThePlainDrawingOverBackgroundAndOverViewsBelow)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const Case cases[] = {
        {yemt::kSmileTheme, false, false, 1.0f},
        {yemt::kSmileTheme, true, false, 1.0f},
        {yemt::kSmileTheme, false, true, 1.0f},
        {yemt::kSmileTheme, true, true, 2.0f},
        {yemt::kSmileTheme, false, true, 1.5f},
        {yemt::kSmileTheme, false, false, 1.25f},
        {0, false, false, 1.0f},
        {0, true, true, 1.0f},
        {1, false, true, 1.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "theme " << c.theme << (c.selected ? ", selected" : "")
                                        << (c.stripesBelow ? ", over stripes" : "") << ", scale " << c.scale);
        Area area(c.theme);
        Stripes stripes;
        if (c.stripesBelow)
            area.addAndMakeVisible(stripes);
        Loop view(nullptr, {3, 1});
        view.stopTimer();
        view.setTheme(c.theme);
        view.setSelected(c.selected);
        view.setBounds(area.getLocalBounds());
        area.addAndMakeVisible(view);
        view.updateFromEngine(playingWithHeads());
        for (int tick = 0; tick < 30; ++tick)
            view.timerCallback(); // the wobble and the blob's drift away from their start

        const auto painted = area.createComponentSnapshot(area.getLocalBounds(), true, c.scale);
        juce::Image plain(juce::Image::ARGB, painted.getWidth(), painted.getHeight(), true);
        {
            juce::Graphics g(plain);
            g.addTransform(juce::AffineTransform::scale(c.scale));
            g.fillAll(yemt::getThemePalette(c.theme).background);
            if (c.stripesBelow)
                Stripes::paintStripes(g);
            paintPlainRing(g, view);
        }
        const auto d = compare(painted, plain);
        // A few levels on the edge pixels of the blob, where the tint and the
        // blob meet; a blob that hid the stripes, a tint left out or a mark
        // out of place would move thousands of pixels.
        EXPECT_LE(d.largest, 32);
        EXPECT_LE(d.overThree, painted.getWidth() * painted.getHeight() / 200);
        area.removeAllChildren();
    }
}

} // namespace

// A ring view paints what the plain drawing of a ring gives: its blob and
// tint, its stroke, its head marks, over the theme's background and over
// whatever the views below it drew, at whole and fractional interface scales
// and within the clip region of a partial repaint. The view takes shortcuts
// for speed (the blob and tint scan-converted and written straight into the
// pixels, opaque where the background is plain, marks filled together, its
// own mitered outline, particles written directly); each must leave the
// pixels as the plain drawing has them, within a few levels of 255 on edge
// pixels, and nothing outside the clip.
#include "editor/loops/Loop.h"
#include "editor/loops/LoopGeometry.h"
#include "editor/loops/LoopManager.h"
#include "editor/paint/PixelCanvas.h"
#include "editor/theme/EditorTheme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace loop_ring_paint_test {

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
    explicit Stripes(int width = kSide) { setBounds(0, 0, width, kSide); }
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
    int stripesWidth; // of the view below the ring: 0 (none) to kSide
    float scale;
    bool clipped = false; // repainted through a few rectangles across the ring only
};

// Paints into an image of the area at scale, through the clip when one is
// given; outside it the image keeps a colour nothing else paints.
juce::Image paintArea(float scale, const juce::RectangleList<int>* clip,
                      const std::function<void(juce::Graphics&)>& paint)
{
    const int side = juce::roundToInt(static_cast<float>(kSide) * scale);
    juce::Image image(juce::Image::ARGB, side, side, true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.fillAll(juce::Colours::magenta);
    g.addTransform(juce::AffineTransform::scale(scale));
    if (clip != nullptr)
        g.reduceClipRegion(*clip);
    paint(g);
    return image;
}

juce::RectangleList<int> repaintedRectangles()
{
    juce::RectangleList<int> clip;
    clip.add({0, 100, kSide, 37});
    clip.add({131, 0, 23, kSide});
    clip.add({170, 170, 60, 45});
    return clip;
}

TEST(LoopRingPaint, MatchesThePlainDrawingOverBackgroundAndOverViewsBelow)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const Case cases[] = {
        {yemt::kSmileTheme, false, 0, 1.0f},
        {yemt::kSmileTheme, true, 0, 1.0f},
        {yemt::kSmileTheme, false, kSide, 1.0f},
        {yemt::kSmileTheme, true, kSide, 2.0f},
        {yemt::kSmileTheme, false, kSide, 1.5f},
        {yemt::kSmileTheme, false, 0, 1.25f},
        {yemt::kSmileTheme, true, 0, 2.0f},
        // Half over the stripes, half over the plain background.
        {yemt::kSmileTheme, false, 150, 1.0f},
        {yemt::kSmileTheme, true, 150, 2.0f},
        {yemt::kSmileTheme, false, 150, 1.0f, true},
        {yemt::kSmileTheme, false, 0, 2.0f, true},
        {0, false, 0, 1.0f},
        {0, true, kSide, 1.0f},
        {1, false, kSide, 1.5f},
        {1, true, 150, 1.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "theme " << c.theme << (c.selected ? ", selected" : "") << ", stripes "
                                        << c.stripesWidth << " wide, scale " << c.scale
                                        << (c.clipped ? ", clipped" : ""));
        Area area(c.theme);
        Stripes stripes(std::max(c.stripesWidth, 1));
        if (c.stripesWidth > 0)
            area.addAndMakeVisible(stripes);
        Loop view(nullptr, {3, 1});
        view.setTheme(c.theme);
        view.setSelected(c.selected);
        view.setBounds(area.getLocalBounds());
        area.addAndMakeVisible(view);
        view.updateFromEngine(playingWithHeads());
        for (int tick = 0; tick < 30; ++tick)
            view.tick(); // the wobble and the blob's drift away from their start

        const auto clip = repaintedRectangles();
        const auto* clipOrNone = c.clipped ? &clip : nullptr;
        // As the loop area paints its views: into an image of its own, drawn once.
        const auto painted = paintArea(c.scale, clipOrNone, [&](juce::Graphics& g) {
            PixelCanvas canvas;
            canvas.prepare(kSide, kSide, c.scale);
            const auto region = clipOrNone != nullptr ? *clipOrNone : juce::RectangleList<int>(area.getLocalBounds());
            LoopManager::paintViews(canvas, area, region, yemt::getThemePalette(c.theme).background);
            canvas.drawTo(g);
        });
        const auto plain = paintArea(c.scale, clipOrNone, [&](juce::Graphics& g) {
            g.fillAll(yemt::getThemePalette(c.theme).background);
            if (c.stripesWidth > 0) {
                const juce::Graphics::ScopedSaveState state(g);
                g.reduceClipRegion(stripes.getBounds());
                Stripes::paintStripes(g);
            }
            paintPlainRing(g, view);
        });
        const auto d = compare(painted, plain);
        // A few levels on the edge pixels of the blob, where the tint and the
        // blob meet; a blob that hid the stripes, a tint left out, a mark out
        // of place or a pixel written outside the clip would move thousands.
        EXPECT_LE(d.largest, 32);
        EXPECT_LE(d.overThree, painted.getWidth() * painted.getHeight() / 200);
        area.removeAllChildren();
    }
}

// Rings stacked on one another, as a session of new loops shows them: where
// the smile bodies of two rings over a ring cover it, its painting is left
// out, which must leave the picture as the plain drawing of every ring in
// turn has it (what shows through two bodies moves a pixel by under a level).
// A smaller ring over larger ones and ones half beside the stack must show.
TEST(LoopRingPaint, StackedRingsMatchThePlainDrawingOfEachInTurn)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    struct Stack {
        int theme;
        std::vector<double> lengths; // bottom to top
        float scale;
        int besideFrom = 99; // views from this one on sit off the stack's middle
        int selected = 2;    // -1: none, as the app shows a session it restored
    };
    // As the app shows a session of 16 loops, none selected: each ring a
    // little larger than the one below, the bodies wobbling over one another.
    std::vector<double> session;
    for (int i = 0; i < 16; ++i)
        session.push_back(2.0 + 0.37 * i);
    const Stack stacks[] = {
        {yemt::kSmileTheme, session, 1.0f, 99, -1},
        {yemt::kSmileTheme, session, 2.0f, 99, -1},
        {yemt::kSmileTheme, session, 1.0f, 10, -1},
        {yemt::kSmileTheme, {1.0, 2.0, 4.0, 8.0, 16.0, 32.0}, 1.0f},
        {yemt::kSmileTheme, {1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 0.5}, 2.0f},
        {yemt::kSmileTheme, {8.0, 1.0, 2.0, 4.0, 16.0, 32.0}, 1.5f},
        {yemt::kSmileTheme, {1.0, 2.0, 4.0, 8.0, 16.0, 32.0}, 1.0f, 4},
        {0, {1.0, 2.0, 4.0, 8.0, 16.0, 32.0}, 1.0f},
    };
    for (const auto& stack : stacks) {
        SCOPED_TRACE(testing::Message() << "theme " << stack.theme << ", " << stack.lengths.size() << " rings, scale "
                                        << stack.scale);
        Area area(stack.theme);
        std::vector<std::unique_ptr<Loop>> views;
        for (std::size_t i = 0; i < stack.lengths.size(); ++i) {
            auto view = std::make_unique<Loop>(nullptr, yemt::VoiceHandle{static_cast<std::uint32_t>(i), 1});
            view->setTheme(stack.theme);
            view->setSelected(static_cast<int>(i) == stack.selected);
            view->setDimmed(stack.selected < 0);
            const int shift = static_cast<int>(i) >= stack.besideFrom ? 70 : 0;
            view->setBounds(area.getLocalBounds().translated(shift, shift / 2));
            area.addAndMakeVisible(*view);
            auto snapshot = playingWithHeads();
            snapshot.windowLengthSeconds = stack.lengths[i];
            view->updateFromEngine(snapshot);
            for (int tick = 0; tick < 30; ++tick)
                view->tick();
            views.push_back(std::move(view));
        }
        const auto painted = paintArea(stack.scale, nullptr, [&](juce::Graphics& g) {
            PixelCanvas canvas;
            canvas.prepare(kSide, kSide, stack.scale);
            LoopManager::paintViews(canvas, area, area.getLocalBounds(), yemt::getThemePalette(stack.theme).background);
            canvas.drawTo(g);
        });
        const auto plain = paintArea(stack.scale, nullptr, [&](juce::Graphics& g) {
            g.fillAll(yemt::getThemePalette(stack.theme).background);
            for (const auto& view : views) {
                const juce::Graphics::ScopedSaveState state(g);
                g.setOrigin(view->getPosition());
                g.reduceClipRegion(view->getLocalBounds());
                paintPlainRing(g, *view);
            }
        });
        const auto d = compare(painted, plain);
        // With none selected every outline is drawn highlighted, and those
        // of the rings just under the top one show beside its own where the
        // wobbles part them: where two outlines' edges cross, their
        // differences add up.
        const bool allHighlighted = stack.selected < 0;
        EXPECT_LE(d.largest, allHighlighted ? 40 : 32);
        // As one ring's (see above), for every ring whose outline shows
        // whole: all of them without the smile bodies over them.
        const int outlinesShown = stack.theme != yemt::kSmileTheme ? static_cast<int>(stack.lengths.size())
                                  : allHighlighted                 ? 3
                                                                   : 1;
        EXPECT_LE(d.overThree, outlinesShown * painted.getWidth() * painted.getHeight() / 200);
        area.removeAllChildren();
    }
}

// Under the bodies of two rings over it a ring's pixels are left as they
// are: row by row, as the blobs' outlines cover them, and whole where they
// cover all of a body or an outline. What shows through two blobs moves a
// pixel by under a level, so the picture is the one painted without
// leaving rows out, to a level, in the app's stack of 16 (none selected,
// every outline drawn) and in a stack with a selected ring on top.
TEST(LoopRingPaint, RowsHiddenUnderTwoBodiesMoveNoPixelByMoreThanALevel)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    struct Stack {
        int selected; // -1: none
        float scale;
        int besideFrom; // views from this one on sit off the stack's middle
    };
    for (const auto& stack : {Stack{-1, 1.0f, 99}, Stack{-1, 2.0f, 99}, Stack{-1, 1.0f, 12}, Stack{0, 1.0f, 99}}) {
        SCOPED_TRACE(testing::Message() << "selected " << stack.selected << ", scale " << stack.scale
                                        << ", beside from " << stack.besideFrom);
        Area area(yemt::kSmileTheme);
        std::vector<std::unique_ptr<Loop>> views;
        for (int i = 0; i < 16; ++i) {
            auto view = std::make_unique<Loop>(nullptr, yemt::VoiceHandle{static_cast<std::uint32_t>(i), 1});
            view->setTheme(yemt::kSmileTheme);
            view->setSelected(i == stack.selected);
            view->setDimmed(stack.selected < 0);
            const int shift = i >= stack.besideFrom ? 40 : 0;
            view->setBounds(area.getLocalBounds().translated(shift, shift / 2));
            area.addAndMakeVisible(*view);
            auto snapshot = playingWithHeads();
            snapshot.windowLengthSeconds = 2.0 + 0.37 * i;
            view->updateFromEngine(snapshot);
            for (int tick = 0; tick < 30 + 7 * i; ++tick)
                view->tick();
            views.push_back(std::move(view));
        }
        // The selected ring is painted over the others, as the loop area has it.
        if (stack.selected >= 0)
            views[static_cast<std::size_t>(stack.selected)]->toFront(false);
        const auto paintStack = [&](bool hiddenRows) {
            return paintArea(stack.scale, nullptr, [&](juce::Graphics& g) {
                PixelCanvas canvas;
                canvas.prepare(kSide, kSide, stack.scale);
                LoopManager::paintViews(canvas, area, area.getLocalBounds(),
                                        yemt::getThemePalette(yemt::kSmileTheme).background, hiddenRows);
                canvas.drawTo(g);
            });
        };
        const auto d = compare(paintStack(true), paintStack(false));
        EXPECT_LE(d.largest, 1);
        area.removeAllChildren();
    }
}

TEST(LoopRingPaint, ParticlesPaintAsTheRendererFillsTheirSquares)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ParticleSystem particles(64);
    juce::Random random(7);
    for (int i = 0; i < 60; ++i)
        particles.spawn({random.nextFloat() * 290.0f + 3.0f, random.nextFloat() * 290.0f + 3.0f, 0.0f, 0.0f,
                         random.nextFloat() * 1.2f - 0.1f});
    // Some on top of one another, one across the area's edge.
    particles.spawn({100.2f, 100.7f, 0.0f, 0.0f, 0.6f});
    particles.spawn({101.4f, 100.1f, 0.0f, 0.0f, 0.9f});
    particles.spawn({301.0f, 150.0f, 0.0f, 0.0f, 1.0f});
    const juce::Point<float> origin(3.0f, 5.0f);
    const auto colour = juce::Colour(0xff5f5f5f).withAlpha(0.62f);
    const auto clip = repaintedRectangles();
    for (const float scale : {1.0f, 2.0f, 1.5f})
        for (const bool clipped : {false, true}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << (clipped ? ", clipped" : ""));
            const auto* clipOrNone = clipped ? &clip : nullptr;
            const auto stripes = [](juce::Graphics& g) {
                g.fillAll(juce::Colour(0xfffbf8cc));
                Stripes::paintStripes(g);
            };
            // Written into pixels of their own where the scale allows it.
            const auto painted = paintArea(scale, clipOrNone, [&](juce::Graphics& g) {
                PixelCanvas canvas;
                canvas.prepare(kSide, kSide, scale);
                const auto pixels = canvas.toDevice(
                    clipOrNone != nullptr ? *clipOrNone : juce::RectangleList<int>(juce::Rectangle<int>(kSide, kSide)));
                {
                    const auto drawing = canvas.draw(pixels);
                    stripes(drawing.g);
                    const auto target = canvas.pixelsFor(pixels, {});
                    EXPECT_EQ(target.has_value(), scale != 1.5f);
                    particles.paint(drawing.g, colour, origin, target ? &*target : nullptr);
                }
                canvas.drawTo(g);
            });
            const auto plain = paintArea(scale, clipOrNone, [&](juce::Graphics& g) {
                stripes(g);
                for (std::size_t i = 0; i < particles.size(); ++i) {
                    const auto& p = particles[i];
                    g.setColour(colour.withAlpha(juce::jlimit(0.0f, 1.0f, p.life)));
                    g.fillRect(juce::roundToInt(p.x - origin.x), juce::roundToInt(p.y - origin.y), 3, 3);
                }
            });
            EXPECT_EQ(compare(painted, plain).largest, 0);
        }
}

} // namespace loop_ring_paint_test

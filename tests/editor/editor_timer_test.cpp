// The editor's 60 Hz tick over a real processor (headless; whether the window
// can be seen and the pointer's state are the test's): a tick repaints only
// what changed and nothing while the window cannot be seen, the pointer is
// asked for a few times a second unless the Ctrl overview follows it, the
// hold overlay's animations and the help panel's fade repaint only where they
// draw, and the help panel drawn from its image matches a fresh editor's after
// the theme or the size changed.
#include "editor/YEMTEditor.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"
#include "tests/editor/support/EditorProbe.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

namespace editor_timer_test {

using namespace yemt::test;

constexpr int kBlockFrames = 256;

// Takes the place of a window: records every area the editor asks to repaint,
// in its own coordinates (its children's requests arrive converted).
class RepaintRecorder : public juce::CachedComponentImage {
public:
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        everything = true;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.add(area);
        return true;
    }
    void releaseResources() override {}
    void clear()
    {
        areas.clear();
        everything = false;
    }
    juce::int64 pixels() const
    {
        juce::int64 sum = 0;
        for (const auto& r : areas)
            sum += static_cast<juce::int64>(r.getWidth()) * r.getHeight();
        return sum;
    }

    juce::RectangleList<int> areas; // kept free of overlaps
    bool everything = false;
};

// The pixels where two frames of the same size differ and that lie outside
// the repainted areas: what a window would keep showing stale.
int stalePixels(const juce::Image& before, const juce::Image& after, const juce::RectangleList<int>& repainted)
{
    const juce::Image::BitmapData a(before, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b(after, juce::Image::BitmapData::readOnly);
    int stale = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (std::memcmp(a.getPixelPointer(x, y), b.getPixelPointer(x, y), static_cast<std::size_t>(a.pixelStride))
                    != 0
                && !repainted.containsPoint(x, y))
                ++stale;
    return stale;
}

class EditorTimer : public ::testing::Test {
protected:
    EditorTimer()
    {
        setenv("YEMT_UI_SCALE", "1", 1); // read once per process
        editor = makeEditor();
        runUntilPublished(*processor, runner);
        editor->getFooter().syncControlsTick();
    }

    std::unique_ptr<YEMTEditor> makeEditor()
    {
        auto made = std::make_unique<YEMTEditor>(*processor);
        made->setSize(840, 760);
        yemt::test::EditorProbe::setWindowSeen(*made, true);
        yemt::test::EditorProbe::setPointerState(*made, [this] {
            ++pointerQueries;
            return pointer;
        });
        return made;
    }

    // Ticks until one asks for nothing (the load figure and the first texts
    // settle); false when that never happens.
    bool settle()
    {
        for (int i = 0; i < 400; ++i)
            if (!editor->runTimerTick())
                return true;
        return false;
    }

    // What the editor paints over its children, on a transparent image.
    juce::Image paintOver(YEMTEditor& e)
    {
        juce::Image image(juce::Image::ARGB, e.getWidth(), e.getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g(image);
        e.paintOverChildren(g);
        return image;
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(kBlockFrames);
    BlockRunner runner{kBlockFrames};
    YEMTEditor::PointerState pointer;
    int pointerQueries = 0;
    std::unique_ptr<YEMTEditor> editor;
};

TEST_F(EditorTimer, ATickRepaintsOnlyWhatChangedAndNothingWhileTheWindowCannotBeSeen)
{
    const auto handles = processor->getVoiceHandles();
    ASSERT_FALSE(handles.empty());
    const auto loop = handles.front();
    editor->setLoopSelection(loop);
    ASSERT_TRUE(settle());
    for (int i = 0; i < 30; ++i)
        ASSERT_FALSE(editor->runTimerTick()) << "tick " << i; // a stopped loop: nothing moves

    // Playing, its head walks along the footer's strip.
    ASSERT_EQ(processor->getEngine().setRate(loop, 4.0), yemt::EngineStatus::ok);
    ASSERT_EQ(processor->getEngine().applyTransport(loop, yemt::TransportAction::Play), yemt::EngineStatus::ok);
    int asked = 0;
    for (int i = 0; i < 30; ++i) {
        runner.run(*processor);
        asked += editor->runTimerTick() ? 1 : 0;
    }
    EXPECT_GT(asked, 0);

    // Unseen, nothing is painted while the loop plays on and the controls
    // still follow the processor.
    yemt::test::EditorProbe::setWindowSeen(*editor, false);
    for (int i = 0; i < 60; ++i) {
        runner.run(*processor);
        ASSERT_FALSE(editor->runTimerTick()) << "tick " << i;
    }
    EXPECT_FALSE(editor->isWindowSeen());
    EXPECT_FALSE(editor->hasTooltipWindow()); // no pointer polls for a tip nobody sees
    const auto* ring = editor->getLoopManager().findLoopView(loop);
    ASSERT_NE(ring, nullptr);
    const auto centre = ring->getBounds().getCentreX();
    ASSERT_EQ(processor->getEngine().setPan(loop, 0.8, 0.0), yemt::EngineStatus::ok);
    for (int i = 0; i < 16; ++i) { // they follow four times a second
        runner.run(*processor);
        ASSERT_FALSE(editor->runTimerTick());
    }
    EXPECT_GT(ring->getBounds().getCentreX(), centre + 100); // the ring went right with the pan

    // Seen again: the first tick repaints the whole editor.
    yemt::test::EditorProbe::setPointerOverWindow(*editor, true);
    yemt::test::EditorProbe::setWindowSeen(*editor, true);
    EXPECT_TRUE(editor->runTimerTick());
    EXPECT_TRUE(editor->isWindowSeen());
    EXPECT_TRUE(editor->hasTooltipWindow());
}

TEST_F(EditorTimer, TooltipsArePolledForOnlyWhileThePointerIsOverTheSeenWindow)
{
    ASSERT_TRUE(settle());
    // Each step is one tick with the window seen or not and the pointer over
    // it or not; the tooltip window (and with it JUCE's two pointer-polling
    // timers) exists only where a tip can show.
    const struct {
        bool seen, pointerOver, tooltips;
    } steps[] = {
        {true, false, false}, {true, true, true},   {true, true, true}, {true, false, false},
        {true, true, true},   {false, true, false}, {true, true, true}, {false, false, false},
        {true, false, false}, {false, true, false}, {true, true, true},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto& step = steps[i];
        yemt::test::EditorProbe::setWindowSeen(*editor, step.seen);
        yemt::test::EditorProbe::setPointerOverWindow(*editor, step.pointerOver);
        editor->runTimerTick();
        EXPECT_EQ(editor->hasTooltipWindow(), step.tooltips) << "step " << i;
    }
}

TEST_F(EditorTimer, ThePointerIsAskedForAFewTimesASecondUnlessTheOverviewFollowsIt)
{
    ASSERT_TRUE(settle());
    pointerQueries = 0;
    for (int i = 0; i < 60; ++i)
        editor->runTimerTick();
    EXPECT_LE(pointerQueries, 4); // a second of ticks
    EXPECT_GE(pointerQueries, 3);

    // A Ctrl that reached no key handler still shows the overview within a
    // quarter of a second.
    pointer = {true, true, {420.0f, 380.0f}};
    int ticks = 0;
    while (!editor->getParameterOverview().isVisible() && ticks < 60) {
        editor->runTimerTick();
        ++ticks;
    }
    EXPECT_TRUE(editor->getParameterOverview().isVisible());
    EXPECT_LE(ticks, 15);

    // Shown, it follows the mouse every tick.
    pointerQueries = 0;
    for (int i = 0; i < 10; ++i)
        editor->runTimerTick();
    EXPECT_EQ(pointerQueries, 10);

    // The key event hides it at once.
    pointer.ctrlDown = false;
    editor->modifierKeysChanged({});
    EXPECT_FALSE(editor->getParameterOverview().isVisible());
}

TEST_F(EditorTimer, AHoldItsResultBurstAndTheHelpFadeRepaintOnlyWhereTheyDraw)
{
    double now = 100.0;
    bool keyDown = true;
    yemt::test::EditorProbe::setClock(*editor, [&now] { return now; });
    yemt::test::EditorProbe::setKeyDownQuery(*editor, [&keyDown](int) { return keyDown; });
    ASSERT_TRUE(settle());
    auto* recorder = new RepaintRecorder;
    editor->setCachedComponentImage(recorder); // the editor owns it
    editor->setVisible(true);
    const auto idle = paintOver(*editor);
    const juce::int64 window = static_cast<juce::int64>(editor->getWidth()) * editor->getHeight();

    // Every tick: what changed on screen lies in what the tick asked to
    // repaint, and that is at most a share of the window.
    int ticksAsking = 0;
    const auto tick = [&](double maxShare) {
        const auto before = paintOver(*editor);
        recorder->clear();
        now += 1.0 / 60.0;
        editor->runTimerTick();
        const auto after = paintOver(*editor);
        ASSERT_FALSE(recorder->everything);
        ASSERT_EQ(stalePixels(before, after, recorder->areas), 0);
        ASSERT_LE(static_cast<double>(recorder->pixels()), maxShare * static_cast<double>(window));
        ticksAsking += recorder->areas.isEmpty() ? 0 : 1;
    };

    // Half a second of a hold: the ring and its two words.
    editor->getHoldActions().beginSavePresetHold();
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(testing::Message() << "hold tick " << i);
        tick(0.05);
    }
    EXPECT_EQ(ticksAsking, 30);
    // Released: it ends empty, and its ring is wiped.
    keyDown = false;
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(testing::Message() << "release tick " << i);
        tick(0.05);
    }
    EXPECT_EQ(editor->getHoldActions().getHoldKind(), yemt::HoldActions::Kind::none);
    EXPECT_EQ(stalePixels(idle, paintOver(*editor), {}), 0);

    // A failed burst throws its spray over the footer; it and its last
    // frame are repainted until nothing of it is left.
    editor->getHoldActions().showResultBurst("deleting", "loop", true, true);
    ticksAsking = 0;
    for (int i = 0; i < 90; ++i) {
        SCOPED_TRACE(testing::Message() << "burst tick " << i);
        tick(0.25);
    }
    EXPECT_GT(ticksAsking, 60); // the spray lives 1.25 s
    EXPECT_LT(ticksAsking, 90); // and then the ticks ask nothing more
    EXPECT_FALSE(editor->getHoldActions().getHoldOverlay().isResultActive());
    EXPECT_TRUE(editor->getHoldActions().getHoldOverlay().getParticles().empty());
    EXPECT_EQ(stalePixels(idle, paintOver(*editor), {}), 0);

    // The help panel fades in over its own area.
    const auto panel = editor->getHelpPanel().getHelpPanelBounds().expanded(8);
    ASSERT_TRUE(editor->keyPressed(juce::KeyPress('h', {}, 'h')));
    ticksAsking = 0;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(testing::Message() << "fade tick " << i);
        tick(static_cast<double>(panel.getWidth()) * panel.getHeight() / static_cast<double>(window));
    }
    EXPECT_GE(ticksAsking, 10); // about half a second of fading
    EXPECT_EQ(editor->getHelpPanel().getHelpOpacity(), 1.0f);
    editor->getHelpPanel().hideHelpOverlay();
    EXPECT_EQ(stalePixels(idle, paintOver(*editor), {}), 0);
}

TEST_F(EditorTimer, TheHelpPanelImageFollowsTheThemeAndTheSize)
{
    const auto showHelp = [](YEMTEditor& e) {
        if (!e.getHelpPanel().isHelpOverlayVisible())
            ASSERT_TRUE(e.keyPressed(juce::KeyPress('h', {}, 'h')));
        while (e.getHelpPanel().advanceHelpFade()) {
        }
    };
    showHelp(*editor);
    paintOver(*editor); // draws the panel's image once

    const struct {
        EditorTheme theme;
        int width, height;
    } cases[] = {{yemt::kLightTheme, 840, 760},
                 {yemt::kSmileTheme, 840, 760},
                 {yemt::kSmileTheme, 700, 600},
                 {yemt::kDarkTheme, 700, 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "theme " << static_cast<int>(c.theme) << " " << c.width << "x" << c.height);
        editor->setTheme(c.theme, false);
        editor->setSize(c.width, c.height);
        const auto shown = paintOver(*editor);

        auto fresh = makeEditor();
        fresh->setTheme(c.theme, false);
        fresh->setSize(c.width, c.height);
        showHelp(*fresh);
        const auto expected = paintOver(*fresh);
        const auto panel = editor->getHelpPanel().getHelpPanelBounds();
        ASSERT_EQ(panel, fresh->getHelpPanel().getHelpPanelBounds());
        int differing = 0;
        for (int y = panel.getY(); y < panel.getBottom(); y += 2)
            for (int x = panel.getX(); x < panel.getRight(); x += 2)
                differing += shown.getPixelAt(x, y) == expected.getPixelAt(x, y) ? 0 : 1;
        EXPECT_EQ(differing, 0);
    }
}

} // namespace editor_timer_test

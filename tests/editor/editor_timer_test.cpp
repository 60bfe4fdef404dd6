// The editor's 60 Hz tick over a real processor (headless; whether the window
// can be seen and the pointer's state are the test's): a tick repaints only
// what changed and nothing while the window cannot be seen, the pointer is
// asked for a few times a second unless the Ctrl overview follows it, and the
// help panel drawn from its image matches a fresh editor's after the theme or
// the size changed.
#include "editor/YEMTEditor.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace yemt::test;

constexpr int kBlockFrames = 256;

class EditorTimer : public ::testing::Test {
protected:
    EditorTimer()
    {
        setenv("YEMT_UI_SCALE", "1", 1); // read once per process
        editor = makeEditor();
        runUntilPublished(*processor, runner);
        editor->syncControlsTick();
    }

    std::unique_ptr<YEMTEditor> makeEditor()
    {
        auto made = std::make_unique<YEMTEditor>(*processor);
        made->setSize(840, 760);
        made->setWindowSeenForTesting(true);
        made->setPointerStateForTesting([this] {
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
    editor->setWindowSeenForTesting(false);
    for (int i = 0; i < 60; ++i) {
        runner.run(*processor);
        ASSERT_FALSE(editor->runTimerTick()) << "tick " << i;
    }
    EXPECT_FALSE(editor->isWindowSeen());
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
    editor->setWindowSeenForTesting(true);
    EXPECT_TRUE(editor->runTimerTick());
    EXPECT_TRUE(editor->isWindowSeen());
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
    while (!editor->isParameterOverviewVisible() && ticks < 60) {
        editor->runTimerTick();
        ++ticks;
    }
    EXPECT_TRUE(editor->isParameterOverviewVisible());
    EXPECT_LE(ticks, 15);

    // Shown, it follows the mouse every tick.
    pointerQueries = 0;
    for (int i = 0; i < 10; ++i)
        editor->runTimerTick();
    EXPECT_EQ(pointerQueries, 10);

    // The key event hides it at once.
    pointer.ctrlDown = false;
    editor->modifierKeysChanged({});
    EXPECT_FALSE(editor->isParameterOverviewVisible());
}

TEST_F(EditorTimer, TheHelpPanelImageFollowsTheThemeAndTheSize)
{
    const auto showHelp = [](YEMTEditor& e) {
        if (!e.isHelpOverlayVisible())
            ASSERT_TRUE(e.keyPressed(juce::KeyPress('h', {}, 'h')));
        while (e.advanceHelpFade()) {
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
        const auto panel = editor->getHelpPanelBounds();
        ASSERT_EQ(panel, fresh->getHelpPanelBounds());
        int differing = 0;
        for (int y = panel.getY(); y < panel.getBottom(); y += 2)
            for (int x = panel.getX(); x < panel.getRight(); x += 2)
                differing += shown.getPixelAt(x, y) == expected.getPixelAt(x, y) ? 0 : 1;
        EXPECT_EQ(differing, 0);
    }
}

} // namespace

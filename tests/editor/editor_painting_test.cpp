// The editor's own painting at 840 x 760 over a real processor (headless, into
// software images): the help panel's rows and its clicks, and a screenshot of
// each theme with the help panel, a status message and the footer's waveform
// strip, written next to the test binary to be looked at.
#include "editor/YEMTEditor.h"
#include "processor/YEMTProcessor.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace yemt::test;

constexpr int kBlockFrames = 256;

juce::MouseEvent clickAt(juce::Component& c, int x, int y)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> p(static_cast<float>(x), static_cast<float>(y));
    return juce::MouseEvent(source, p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), p,
                            juce::Time::getCurrentTime(), 1, false);
}

class EditorPainting : public ::testing::Test {
protected:
    EditorPainting()
    {
        editor = std::make_unique<YEMTEditor>(*processor);
        editor->setSize(840, 760);
        runUntilPublished(*processor, runner);
        editor->syncControlsTick();
    }
    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(kBlockFrames);
    BlockRunner runner{kBlockFrames};
    std::unique_ptr<YEMTEditor> editor;
};

TEST_F(EditorPainting, HelpPanelRowsAndClicks)
{
    ASSERT_TRUE(editor->keyPressed(juce::KeyPress('h', {}, 'h')));
    ASSERT_TRUE(editor->isHelpOverlayVisible());
    EXPECT_EQ(editor->getHelpPanelBounds(), juce::Rectangle<int>(80, 120, 680, 520));
    const int rows = editor->getHelpRowsShown();
    std::printf("help rows shown at 840 x 760 (ui scale %.2f): %d of 18\n", static_cast<double>(editor->getUiScale()),
                rows);
    EXPECT_GE(rows, 16);

    // Inside the panel: swallowed, the panel stays; on the close box: closed.
    EXPECT_TRUE(editor->handleHelpOverlayClick(clickAt(*editor, 400, 400)));
    EXPECT_TRUE(editor->isHelpOverlayVisible());
    const auto close = editor->getHelpCloseButtonBounds().getCentre();
    EXPECT_TRUE(editor->handleHelpOverlayClick(clickAt(*editor, close.x, close.y)));
    EXPECT_FALSE(editor->isHelpOverlayVisible());
    EXPECT_FALSE(editor->handleHelpOverlayClick(clickAt(*editor, 400, 400)));
}

TEST_F(EditorPainting, ScreenshotsOfEachTheme)
{
    const auto loop = processor->getVoiceHandles().front();
    ASSERT_TRUE(processor->toggleRecord(loop));
    for (int i = 0; i < 200; ++i) {
        runner.buffer.clear();
        for (int c = 0; c < runner.buffer.getNumChannels(); ++c)
            for (int s = 0; s < kBlockFrames; ++s)
                runner.buffer.setSample(c, s, 0.8f * std::sin(static_cast<float>(i * kBlockFrames + s) * 0.0005f));
        processor->processBlock(runner.buffer, runner.midi);
    }
    ASSERT_TRUE(processor->toggleRecord(loop));
    runUntilPublished(*processor, runner);
    processor->updateOverview();
    editor->setLoopSelection(loop);
    const auto folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory();
    for (const auto theme : {yemt::kDarkTheme, yemt::kLightTheme, yemt::kSmileTheme}) {
        editor->setTheme(theme, false);
        editor->keyPressed(juce::KeyPress('h', {}, 'h'));
        if (!editor->isHelpOverlayVisible())
            editor->keyPressed(juce::KeyPress('h', {}, 'h'));
        for (int i = 0; i < 30; ++i)
            editor->syncControlsTick();
        editor->showStatusMessage("Imported audio: tone", 0, 5.0);
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        const auto file = folder.getChildFile("editor-theme-" + juce::String(static_cast<int>(theme)) + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
        EXPECT_EQ(image.getWidth(), 840);
        editor->hideHelpOverlay();
    }
}

} // namespace

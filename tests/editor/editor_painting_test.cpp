// The editor's own painting at 840 x 760 over a real processor (headless, into
// software images): the help panel's rows, its fade and its clicks, the
// editor's own mouse-down, and screenshots of each theme with the help panel,
// the Ctrl parameter overview, a status message and the footer's waveform
// strip, written next to the test binary to be looked at.
#include "editor/YEMTEditor.h"
#include "processor/YEMTProcessor.h"
#include "tests/editor/support/EditorProbe.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace editor_painting_test {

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
        // The full interface scale of a desktop display (a headless run has
        // none and would choose the small-screen scale); read once per process.
        setenv("YEMT_UI_SCALE", "1", 1);
        editor = std::make_unique<YEMTEditor>(*processor);
        editor->setSize(840, 760);
        runUntilPublished(*processor, runner);
        editor->getFooter().syncControlsTick();
    }
    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(kBlockFrames);
    BlockRunner runner{kBlockFrames};
    std::unique_ptr<YEMTEditor> editor;
};

TEST_F(EditorPainting, HelpPanelRowsAndClicks)
{
    ASSERT_TRUE(editor->keyPressed(juce::KeyPress('h', {}, 'h')));
    ASSERT_TRUE(editor->getHelpPanel().isHelpOverlayVisible());
    EXPECT_EQ(editor->getHelpPanel().getHelpPanelBounds(), juce::Rectangle<int>(80, 120, 680, 520));
    // Every binding fits the window's own size; a lower window shows fewer.
    EXPECT_EQ(editor->getHelpPanel().getHelpRowsShown(), 18);
    EXPECT_FLOAT_EQ(editor->getUiScale(), 1.0f);
    editor->setSize(840, 560);
    EXPECT_LT(editor->getHelpPanel().getHelpRowsShown(), 18);
    EXPECT_GT(editor->getHelpPanel().getHelpRowsShown(), 0);
    editor->setSize(840, 340);
    EXPECT_EQ(editor->getHelpPanel().getHelpRowsShown(), 0); // 100 px: the title and the subtitle only
    editor->setSize(840, 760);

    // The fade moves by whole steps of the timer's tick, up to the target.
    EXPECT_FLOAT_EQ(editor->getHelpPanel().getHelpOpacity(), 0.0f);
    int ticks = 0;
    while (editor->getHelpPanel().advanceHelpFade())
        ++ticks;
    EXPECT_EQ(ticks, 13);
    EXPECT_FLOAT_EQ(editor->getHelpPanel().getHelpOpacity(), 1.0f);

    // Inside the panel: swallowed, the panel stays; on the close box: closed.
    EXPECT_TRUE(editor->handleHelpOverlayClick(clickAt(*editor, 400, 400)));
    EXPECT_TRUE(editor->getHelpPanel().isHelpOverlayVisible());
    const auto close = editor->getHelpPanel().getHelpCloseButtonBounds().getCentre();
    EXPECT_TRUE(editor->handleHelpOverlayClick(clickAt(*editor, close.x, close.y)));
    EXPECT_FALSE(editor->getHelpPanel().isHelpOverlayVisible());
    EXPECT_FALSE(editor->handleHelpOverlayClick(clickAt(*editor, 400, 400)));
}

TEST_F(EditorPainting, ClickOnTheEditorItself)
{
    // With the help panel shown a click outside it closes it and does nothing else.
    const auto loop = processor->getVoiceHandles().front();
    editor->setLoopSelection(loop);
    editor->keyPressed(juce::KeyPress('h', {}, 'h'));
    ASSERT_TRUE(editor->getHelpPanel().isHelpOverlayVisible());
    editor->getFooter().beginNumericEntry();
    ASSERT_TRUE(editor->getFooter().isNumericEntryOpen());
    editor->mouseDown(clickAt(*editor, 20, 60));
    EXPECT_FALSE(editor->getHelpPanel().isHelpOverlayVisible());
    EXPECT_TRUE(editor->getFooter().isNumericEntryOpen());

    // Otherwise an open entry is committed with what was typed.
    ASSERT_NE(editor->getFooter().getNumericEntryField(), nullptr);
    editor->getFooter().getNumericEntryField()->setText("-7", false);
    editor->mouseDown(clickAt(*editor, 20, 60));
    EXPECT_FALSE(editor->getFooter().isNumericEntryOpen());
    EXPECT_DOUBLE_EQ(editor->getFooter().getParameterValue(editor->getFooter().getSelectedParameterId()), -7.0);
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
    YEMTEditor::PointerState pointer;
    yemt::test::EditorProbe::setPointerState(*editor, [&pointer] { return pointer; });
    const auto save = [&](const juce::String& name) -> juce::Image {
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        const auto file = folder.getChildFile(name + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        EXPECT_TRUE(out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out));
        EXPECT_EQ(image.getWidth(), 840);
        return image;
    };
    // The share of pixels that differ between two snapshots.
    const auto changed = [](const juce::Image& a, const juce::Image& b) {
        int differing = 0;
        for (int y = 0; y < a.getHeight(); y += 2)
            for (int x = 0; x < a.getWidth(); x += 2)
                differing += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
        return static_cast<double>(differing) / ((a.getWidth() / 2) * (a.getHeight() / 2));
    };
    for (const auto theme : {yemt::kDarkTheme, yemt::kLightTheme, yemt::kSmileTheme}) {
        const auto suffix = juce::String(static_cast<int>(theme));
        editor->setTheme(theme, false);
        editor->showStatusMessage("Imported audio: tone", YEMTEditor::StatusKind::information, 5.0);
        const auto plain = save("editor-plain-" + suffix);

        editor->keyPressed(juce::KeyPress('h', {}, 'h'));
        ASSERT_TRUE(editor->getHelpPanel().isHelpOverlayVisible());
        while (editor->getHelpPanel().advanceHelpFade()) {
        }
        const auto help = save("editor-theme-" + suffix);
        EXPECT_GT(changed(plain, help), 0.02) << "the help panel is not in the picture";
        editor->getHelpPanel().hideHelpOverlay();

        // Ctrl held with the mouse over the Rate cell.
        pointer = {true, true, {}};
        editor->updateModifierOverlay();
        pointer.position = editor->getParameterOverview().getGeometry().cells[2].getCentre();
        editor->updateModifierOverlay();
        ASSERT_TRUE(editor->getParameterOverview().isVisible());
        ASSERT_EQ(editor->getParameterOverview().getHover(), 2);
        const auto overview = save("editor-overview-" + suffix);
        EXPECT_GT(changed(plain, overview), 0.02) << "the overview is not in the picture";
        pointer = {};
        editor->updateModifierOverlay();
    }
}

} // namespace editor_painting_test

// The editor window headless, with a real processor: the theme button's cycle
// and its persistence, the help panel's start-up choice, the start-up preset
// consumed once, the top-bar layout, the window overrides and the tape
// buttons' lights from the engine's loop states.
#include "editor/YEMTEditor.h"
#include "processor/YEMTProcessor.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

namespace editor_window_test {

using yemt::test::LogCapture;
using yemt::test::ProcessorHarness;
using yemt::test::ScopedEnv;

// Each test builds a processor and then one or more editors on it; an editor refers to its
// processor, so it is declared later and destroyed first. What one editor stores reaches the next
// through the settings file in the harness folder.
class EditorWindow : public ::testing::Test {
protected:
    // Stand-alone is the default because the full-screen button, the start-up preset and the
    // window overrides depend on the wrapper. The processor comes back unprepared: a test that
    // runs blocks calls prepareToPlay itself.
    std::unique_ptr<YEMTProcessor>
    makeProcessor(juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_Standalone)
    {
        return ProcessorHarness::make(type);
    }
    juce::File settingsFile() const { return harness.settingsFolder.getChildFile("ui-settings.json"); }
    // Parsed again on each call, so a check sees what is on disk now; a file that is absent or
    // unreadable gives a void value.
    juce::var settings() const { return juce::JSON::parse(settingsFile()); }
    // Has to run before the editor that is meant to read the file is built. The ASSERT leaves only
    // this helper, so the calling test goes on after a failed write.
    void writeSettings(const juce::String& json) { ASSERT_TRUE(settingsFile().replaceWithText(json)); }
    // Calls the handler directly and skips the mouse path; pressAndRelease is the one that goes
    // through JUCE's button handling.
    static void click(YEMTEditor& editor, const char* name)
    {
        auto* button = editor.getTopBar().findButton(name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->onClick != nullptr) << name;
        button->onClick();
    }
    // A mouse press and release on the button, as JUCE delivers them.
    static void pressAndRelease(juce::Button& button)
    {
        // The position is local to the button, and the release reuses it: JUCE counts a click only
        // when the button is let go while the pointer is over it.
        const auto centre = button.getLocalBounds().getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent down(juce::Desktop::getInstance().getMainMouseSource(), centre,
                                    juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                                    0.0f, &button, &button, now, centre, now, 1, false);
        // Through the component's public handlers (the button's own are protected).
        juce::Component& target = button;
        target.mouseDown(down);
        target.mouseUp(down.withNewPosition(centre));
    }
    // Reads the colour the button keeps as a property. It goes through a 64-bit integer because an
    // opaque ARGB value such as 0xff8f8f8f does not fit a signed 32-bit one; the last cast keeps
    // the low 32 bits.
    static juce::uint32 shownColour(YEMTEditor& editor, const char* name)
    {
        return static_cast<juce::uint32>(
            static_cast<juce::int64>(editor.getTopBar().findButton(name)->getProperties()["yemtShownColour"]));
    }

    ProcessorHarness harness;
    // Collects over the whole test, so the counts add up across the editors built in it.
    LogCapture log;
};

TEST_F(EditorWindow, ThemeButtonCyclesSmileLightDarkAndEveryChoiceIsStored)
{
    auto processor = makeProcessor();
    {
        // The scope ends this editor before the next one is built, which can then learn the theme
        // only from what was stored.
        YEMTEditor editor(*processor);
        EXPECT_EQ(editor.getTheme(), yemt::kSmileTheme); // no file: smile
        auto* theme = editor.getTopBar().findButton("theme-toggle");
        const struct {
            EditorTheme theme;
            const char* stored;
            const char* tooltip;
        } steps[] = {{1, "light", "Switch to dark mode"},
                     {0, "dark", "Switch to smile mode"},
                     {2, "smile", "Switch to light mode"}};
        // The tooltip names the theme the next click brings, not the current one: smile is
        // showing, so it offers light.
        EXPECT_EQ(theme->getTooltip(), "Switch to light mode");
        for (const auto& step : steps) {
            click(editor, "theme-toggle");
            EXPECT_EQ(editor.getTheme(), step.theme);
            EXPECT_EQ(settings()["theme"].toString(), step.stored);
            EXPECT_EQ(theme->getTooltip(), step.tooltip);
            EXPECT_EQ(shownColour(editor, "theme-toggle"), yemt::getThemePalette(step.theme).muted.getARGB());
        }
        // Three clicks came back to smile, which is also the default without a file; a fourth
        // stores light, so the next editor can't pass by falling back to the default.
        click(editor, "theme-toggle");
    }
    // The next editor starts in the stored theme.
    YEMTEditor again(*processor);
    EXPECT_EQ(again.getTheme(), yemt::kLightTheme);
}

TEST_F(EditorWindow, HelpOpensOnFirstShowUntilClosedAndATopBarClickOnlyClosesIt)
{
    auto processor = makeProcessor();
    // The "extra" key stands for a setting the editor doesn't know; it has to survive when the
    // editor writes the file.
    writeSettings(R"({"theme": "dark", "extra": 7})");
    {
        YEMTEditor editor(*processor);
        EXPECT_FALSE(editor.getHelpPanel().isHelpOverlayVisible());
        editor.onFirstShown();
        // The target is set at once while the shown opacity is still 0, since no tick has advanced
        // the fade yet.
        EXPECT_EQ(editor.getHelpPanel().getHelpTargetOpacity(), 1.0f);
        EXPECT_EQ(editor.getHelpPanel().getHelpOpacity(), 0.0f);
        editor.onFirstShown(); // once only
        click(editor, "theme-toggle");
        EXPECT_FALSE(editor.getHelpPanel().isHelpOverlayVisible());
        // Had the click gone through, the cycle would have turned dark into smile.
        EXPECT_EQ(editor.getTheme(), yemt::kDarkTheme) << "the click only closed the help panel";
        EXPECT_FALSE(static_cast<bool>(settings()["show_help_on_startup"]));
        EXPECT_EQ(static_cast<int>(settings()["extra"]), 7);
    }
    YEMTEditor next(*processor);
    next.onFirstShown();
    EXPECT_FALSE(next.getHelpPanel().isHelpOverlayVisible());
}

TEST_F(EditorWindow, ATapeButtonClickedOverTheHelpPanelOnlyClosesIt)
{
    auto processor = makeProcessor();
    // The sample rate and the block size are set before any block runs, and 256 matches the runner
    // below.
    processor->setRateAndBufferSizeDetails(48000.0, 256);
    processor->prepareToPlay(48000.0, 256);
    yemt::test::BlockRunner runner(256);
    const auto loop = processor->getVoiceHandles().front();
    YEMTEditor editor(*processor);
    // The tape buttons act on the selected loop, so the checks below mean something only if that
    // is the loop being watched.
    ASSERT_EQ(editor.getSelectedLoopId(), loop);
    // Runs four blocks before reading, so that a click which did get through has time to show in
    // the state. The tuple lets playing, recording and rate be compared in one go.
    const auto state = [&] {
        for (int i = 0; i < 4; ++i) // transport and rate reach the heads in the next blocks
            runner.run(*processor);
        const auto s = processor->getEngine().loopState(loop);
        return std::tuple{s.playing, s.recording, s.setRate};
    };
    // The first-run sample is not imported headless: loop 1 stands stopped at rate 1.
    const auto stopped = state();
    ASSERT_EQ(std::get<0>(stopped), 0);
    // The panel is opened again for each button, because the click before it closed it.
    for (const char* name : {"tape-rewind", "tape-stop", "tape-play", "tape-fast-forward", "tape-record"}) {
        SCOPED_TRACE(name);
        editor.keyPressed(juce::KeyPress('h', {}, 'h'));
        ASSERT_TRUE(editor.getHelpPanel().isHelpOverlayVisible());
        pressAndRelease(*editor.getTopBar().findButton(name));
        EXPECT_FALSE(editor.getHelpPanel().isHelpOverlayVisible());
        EXPECT_EQ(state(), stopped) << "the click reached the loop under the panel";
    }
    // With the panel closed the same click acts: play starts the loop.
    pressAndRelease(*editor.getTopBar().findButton("tape-play"));
    // This also proves that pressAndRelease reaches the button at all; without it, the unchanged
    // states above could come from clicks that never arrived.
    EXPECT_EQ(std::get<0>(state()), 1);
}

TEST_F(EditorWindow, EveryTextIsDrawnInTheBoldFace)
{
    auto processor = makeProcessor();
    YEMTEditor editor(*processor);
    // The painted texts, the entry field and (through the default look and
    // feel) the tooltips.
    const auto painted = editor.interfaceFont(14.0f);
    // The font names no typeface, so the face that comes back is the choice of the default look
    // and feel, asked for once the editor exists.
    const auto tooltip = juce::LookAndFeel::getDefaultLookAndFeel().getTypefaceForFont(juce::Font(14.0f));
    ASSERT_NE(painted.getTypefacePtr(), nullptr);
    ASSERT_NE(tooltip, nullptr);
    // The entry is opened first so that there is a field whose font can be read.
    editor.getFooter().beginNumericEntry();
    ASSERT_NE(editor.getFooter().getNumericEntryField(), nullptr);
    for (const auto& face :
         {painted.getTypefacePtr(), editor.getFooter().getNumericEntryField()->getFont().getTypefacePtr(), tooltip}) {
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->getName(), "Poppins");
        EXPECT_EQ(face->getStyle(), "Bold");
    }
    EXPECT_TRUE(painted.isBold());
}

TEST_F(EditorWindow, TheEditorTakesTheKeysFromWhatItsWindowFocuses)
{
    auto processor = makeProcessor();
    YEMTEditor editor(*processor);
    // The stand-alone window as JUCE builds it: a title-bar button beside the
    // editor; a dialog is a window of its own.
    juce::Component window;
    juce::TextButton options("Options");
    // Adding a child does not hand over ownership: the window, the button and the editor all stay
    // with this test.
    window.addAndMakeVisible(options);
    window.addAndMakeVisible(editor);
    juce::Component dialog;
    juce::TextButton dialogButton("Save");
    dialog.addAndMakeVisible(dialogButton);

    // Focus is taken from a sibling control and from the window itself, as both belong to the
    // window that holds the editor.
    EXPECT_TRUE(editor.shouldTakeFocusFrom(&options));
    EXPECT_TRUE(editor.shouldTakeFocusFrom(&window));
    EXPECT_FALSE(editor.shouldTakeFocusFrom(&editor));
    editor.getFooter().beginNumericEntry();
    ASSERT_NE(editor.getFooter().getNumericEntryField(), nullptr);
    // The entry field lies inside the editor and must keep the focus, or typed digits would not
    // reach it.
    EXPECT_FALSE(editor.shouldTakeFocusFrom(editor.getFooter().getNumericEntryField()));
    editor.getFooter().closeNumericEntry();
    // This button's topmost parent is the dialog, not the editor's window, so the dialog keeps its
    // keys. The null case below is the one where nothing has the focus.
    EXPECT_FALSE(editor.shouldTakeFocusFrom(&dialogButton));
    EXPECT_FALSE(editor.shouldTakeFocusFrom(nullptr));
    // The window is declared after the editor and so is destroyed first; the editor is taken out
    // while both are still alive.
    window.removeChildComponent(&editor);
}

TEST_F(EditorWindow, HiddenControlsKeepTheHelpClosedAndTheButtonsOut)
{
    // Declared ahead of the processor and the editor, so the variable is set while they are built
    // and restored only after they are gone.
    const ScopedEnv hide("HIDE_CONTROLS", "1");
    auto processor = makeProcessor();
    YEMTEditor editor(*processor);
    // With nothing stored about the help, this call would otherwise open the panel.
    editor.onFirstShown();
    EXPECT_FALSE(editor.getHelpPanel().isHelpOverlayVisible());
    EXPECT_TRUE(editor.areControlsHidden());
    for (const char* name : {"standalone-fullscreen", "theme-toggle", "runtime-web", "tape-play", "tape-record"}) {
        EXPECT_FALSE(editor.getTopBar().findButton(name)->isVisible()) << name;
        EXPECT_TRUE(editor.getTopBar().findButton(name)->getBounds().isEmpty()) << name;
    }
}

TEST_F(EditorWindow, StartupPresetIsAppliedOnceAndOnlyInTheStandaloneWrapper)
{
    writeSettings(R"({"last_preset_index": 3})");
    auto processor = makeProcessor();
    {
        // The first editor on this processor uses up the start-up preset; the second one below
        // finds it spent and selects index 0, although the file still says 3.
        YEMTEditor first(*processor);
        EXPECT_EQ(log.count("[lifecycle] startup preset applying index=3"), 1);
        EXPECT_EQ(first.getPresets().getCurrentPresetIndex(), 3);
    }
    YEMTEditor second(*processor);
    EXPECT_EQ(second.getPresets().getCurrentPresetIndex(), 0);
    EXPECT_EQ(log.count("[lifecycle] startup preset skipped; selecting init patch index=0 (last preset retained on "
                        "disk only)"),
              1);

    writeSettings(R"({"last_preset_index": 16})");
    // A new processor is needed, since the first has already spent its start-up preset and would
    // log that reason instead. Here 16 is refused as an index, which the log tells apart.
    auto fresh = makeProcessor();
    YEMTEditor third(*fresh);
    EXPECT_EQ(log.count("[lifecycle] startup preset skipped; selecting init patch index=0 (no valid saved preset)"), 1);

    writeSettings(R"({"last_preset_index": 2})");
    auto plugin = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    YEMTEditor inPlugin(*plugin);
    EXPECT_EQ(inPlugin.getPresets().getCurrentPresetIndex(), 0);
    // Two by now: one from the second editor above and one from this plug-in editor, with the same
    // wording.
    EXPECT_EQ(log.count("[lifecycle] startup preset skipped; selecting init patch index=0 (last preset retained on "
                        "disk only)"),
              2);
}

TEST_F(EditorWindow, TopBarSitsWhereTheLayoutSays)
{
    // Expected left edges and the shared top edge for one wrapper and size; a fullscreenX of -1
    // means the button must be hidden with empty bounds.
    struct Case {
        juce::AudioProcessor::WrapperType wrapper;
        int width, height;
        int fullscreenX, themeX, runtimeX, gridX;
        int tapeX;
        int iconY;
    };
    // The left icons step by 24 from 10, and without the full-screen button the rest move one step
    // left. The five tape buttons take 4 * 22 + 18 = 106 and are centred: (840 - 106) / 2 = 367
    // and (200 - 106) / 2 = 47, while at 120 the 7 is held at 10. A height of 20 leaves (20 - 18)
    // / 2 = 1 for the top edge in place of 12.
    const Case cases[] = {
        {juce::AudioProcessor::wrapperType_Standalone, 840, 760, 10, 34, 58, 82, 367, 12},
        {juce::AudioProcessor::wrapperType_Standalone, 120, 760, 10, 34, 58, 82, 10, 12},
        {juce::AudioProcessor::wrapperType_Standalone, 200, 20, 10, 34, 58, 82, 47, 1},
        {juce::AudioProcessor::wrapperType_VST3, 840, 760, -1, 10, 34, 58, 367, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto processor = makeProcessor(c.wrapper);
        YEMTEditor editor(*processor);
        // Widened so that the very narrow and very low cases lie within the editor's limits.
        editor.setResizeLimits(1, 1, 4096, 4096);
        editor.setSize(c.width, c.height);
        auto* fullscreen = editor.getTopBar().findButton("standalone-fullscreen");
        if (c.fullscreenX < 0) {
            EXPECT_FALSE(fullscreen->isVisible());
            EXPECT_TRUE(fullscreen->getBounds().isEmpty());
            editor.cycleTheme(); // stays hidden after a theme change
            EXPECT_FALSE(fullscreen->isVisible());
        } else {
            EXPECT_EQ(fullscreen->getBounds(), juce::Rectangle<int>(c.fullscreenX, c.iconY, 18, 18));
        }
        EXPECT_EQ(editor.getTopBar().findButton("theme-toggle")->getBounds(),
                  juce::Rectangle<int>(c.themeX, c.iconY, 18, 18));
        EXPECT_EQ(editor.getTopBar().findButton("runtime-web")->getBounds(),
                  juce::Rectangle<int>(c.runtimeX, c.iconY, 18, 18));
        // Only the left edge is held here; the size of this one is left open.
        EXPECT_EQ(editor.getTopBar().findButton("monome-status")->getX(), c.gridX);
        int x = c.tapeX;
        for (const char* name : {"tape-rewind", "tape-stop", "tape-play", "tape-fast-forward", "tape-record"}) {
            EXPECT_EQ(editor.getTopBar().findButton(name)->getBounds(), juce::Rectangle<int>(x, c.iconY, 18, 18))
                << name;
            // 18 for the button and 4 for the gap, tighter than the 6 between the icons on the
            // left.
            x += 22;
        }
    }
}

TEST_F(EditorWindow, WindowOverridesSetTheSizeAndItsLimitsInTheStandaloneWrapperOnly)
{
    // The width is beyond what many displays offer, to reach the clipping; the height has a
    // trailing space, which must not spoil the number.
    const ScopedEnv width("WINDOW_WIDTH", "5000");
    const ScopedEnv height("WINDOW_HEIGHT", "700 ");
    auto processor = makeProcessor();
    YEMTEditor editor(*processor);
    EXPECT_EQ(editor.getWidth(), juce::jmin(5000, yemt::largestDisplaySize().x));
    EXPECT_EQ(editor.getHeight(), 700);
    auto* constrainer = editor.getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    // The overriding size is also the minimum, so the window can grow from it but not shrink.
    EXPECT_EQ(constrainer->getMinimumWidth(), editor.getWidth());
    // The upper limit is 4096 unless the window is already wider: a 1920 display gives 1920 and
    // 4096, a 5120 one gives 5000 and 5000.
    EXPECT_EQ(constrainer->getMaximumWidth(), juce::jmax(editor.getWidth(), 4096));
    EXPECT_EQ(constrainer->getMinimumHeight(), 700);
    EXPECT_EQ(constrainer->getMaximumHeight(), 4096);
    EXPECT_TRUE(editor.isResizable());

    // Both variables are still set here, yet the plug-in takes its size from the UI scale and
    // stays fixed.
    auto plugin = makeProcessor(juce::AudioProcessor::wrapperType_VST3);
    YEMTEditor inPlugin(*plugin);
    const auto fitted = yemt::scaledEditorSize(inPlugin.getUiScale());
    EXPECT_EQ(inPlugin.getWidth(), fitted.x);
    EXPECT_EQ(inPlugin.getHeight(), fitted.y);
    EXPECT_FALSE(inPlugin.isResizable());
}

TEST_F(EditorWindow, TapeButtonsLightFromTheSelectedLoopsState)
{
    auto processor = makeProcessor();
    processor->setRateAndBufferSizeDetails(48000.0, 256);
    processor->prepareToPlay(48000.0, 256);
    yemt::test::BlockRunner runner(256);
    auto& engine = processor->getEngine();
    const auto handles = processor->getVoiceHandles();
    ASSERT_FALSE(handles.empty());
    const auto loop = handles.front();
    YEMTEditor editor(*processor);
    ASSERT_EQ(editor.getSelectedLoopId(), loop);
    const auto palette = editor.getThemePalette();
    const auto lit = palette.foreground.getARGB();
    // An unlit tape button is the muted colour at alpha 0.82, so it differs from the plain muted
    // colour the theme button shows.
    const auto unlit = palette.muted.withAlpha(0.82f).getARGB();
    struct Case {
        bool playing;
        double rate;
        juce::uint32 play, stop, fastForward, rewind;
    };
    // A stopped loop lights stop. While playing, a rate within a tiny tolerance of 1 lights play,
    // as 1.0000005 does; 1.1 lights fast-forward, and a negative rate lights rewind even at half
    // speed. Rate 0 while playing lights none of the four.
    const Case cases[] = {
        {false, 1.0, unlit, lit, unlit, unlit},      {true, 1.0, lit, unlit, unlit, unlit},
        {true, 1.0000005, lit, unlit, unlit, unlit}, {true, 1.1, unlit, unlit, lit, unlit},
        {true, -0.5, unlit, unlit, unlit, lit},      {true, 0.0, unlit, unlit, unlit, unlit},
    };
    // The cases share one loop and run in order, so each sets both the rate and the transport and
    // relies on nothing left by the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        ASSERT_EQ(engine.setRate(loop, c.rate), yemt::EngineStatus::ok);
        ASSERT_EQ(engine.applyTransport(loop, c.playing ? yemt::TransportAction::Play : yemt::TransportAction::Stop),
                  yemt::EngineStatus::ok);
        for (int i = 0; i < 4; ++i) // the heads take the new rate in the next blocks
            runner.run(*processor);
        // Called directly so the buttons take the engine's state now, without waiting for an
        // editor tick.
        editor.updateTransportButtons();
        EXPECT_EQ(shownColour(editor, "tape-play"), c.play);
        EXPECT_EQ(shownColour(editor, "tape-stop"), c.stop);
        EXPECT_EQ(shownColour(editor, "tape-fast-forward"), c.fastForward);
        EXPECT_EQ(shownColour(editor, "tape-rewind"), c.rewind);
        // No case starts a recording, so this one has to stay unlit throughout.
        EXPECT_EQ(shownColour(editor, "tape-record"), unlit);
    }
}

} // namespace editor_window_test

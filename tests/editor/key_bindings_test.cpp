// The keyboard and the tape transport on the real editor over a real processor
// driven block by block (headless; the hold clock and the physical key state
// are the test's): every binding as a table of key, state before, state after
// and whether the key was used; the tape buttons' double press, second stop,
// fast forward and rewind; the holds cancelled early and completed, with a
// failed action showing the failed burst and an error status.
#include "editor/YEMTEditor.h"
#include "editor/presets/PresetStore.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"
#include "tests/editor/support/EditorProbe.h"
#include "tests/processor/support/MessageLoopStep.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace key_bindings_test {

using namespace yemt::test;
namespace Id = yemt::ControlParamId;

constexpr int kBlockFrames = 256;

juce::KeyPress letterKey(char c)
{
    return juce::KeyPress(c, {}, static_cast<juce::juce_wchar>(c));
}

class KeyBindings : public ::testing::Test {
protected:
    KeyBindings()
    {
        editor = std::make_unique<YEMTEditor>(*processor);
        yemt::test::EditorProbe::setClock(*editor, [this] { return clock; });
        yemt::test::EditorProbe::setKeyDownQuery(*editor, [this](int code) { return keysDown.count(code) > 0; });
        blocks(2);
        editor->getFooter().syncControlsTick();
    }

    yemt::VoiceHandle first() const { return processor->getVoiceHandles().front(); }
    void blocks(int n)
    {
        for (int i = 0; i < n; ++i) {
            runner.buffer.clear();
            runner.midi.clear();
            processor->processBlock(runner.buffer, runner.midi);
        }
    }
    // Blocks until the queued control states are published (the published
    // rate is what the tape transport resumes from).
    void settle()
    {
        runUntilPublished(*processor, runner);
        blocks(2);
    }
    yemt::LoopState state(yemt::VoiceHandle loop) const { return processor->getEngine().loopState(loop); }
    // Holds the key down while the clock moves in ticks of 1/60 s.
    void holdFor(int keyCode, double seconds)
    {
        keysDown.insert(keyCode);
        const double end = clock + seconds;
        while (clock < end - 1e-9) {
            clock += 1.0 / 60.0;
            editor->getHoldActions().pollHoldAction();
        }
    }
    // A real release: the key stays up past the auto-repeat grace.
    void release(int keyCode)
    {
        keysDown.erase(keyCode);
        editor->keyStateChanged(false);
        clock += HoldActionOverlay::kReleaseGraceSeconds;
        editor->getHoldActions().pollHoldAction();
    }
    void recordSomething(yemt::VoiceHandle loop)
    {
        ASSERT_TRUE(processor->toggleRecord(loop));
        blocks(4);
        ASSERT_TRUE(processor->toggleRecord(loop));
        blocks(4);
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(kBlockFrames);
    BlockRunner runner{kBlockFrames};
    std::unique_ptr<YEMTEditor> editor;
    double clock = 100.0;
    std::set<int> keysDown;
};

TEST_F(KeyBindings, EveryBindingAsATable)
{
    struct Case {
        const char* name;
        juce::KeyPress key;
        std::function<void()> before;
        bool used;
        std::function<void()> after;
    };
    const auto selectFirst = [this] { editor->setLoopSelection(first()); };
    const auto selectNone = [this] { editor->setLoopSelection(std::nullopt); };
    std::size_t loopsBefore = 0;
    int themeBefore = 0;
    const std::vector<Case> cases{
        {"F1 selects the first loop", juce::KeyPress(juce::KeyPress::F1Key), selectNone, true,
         [&] { EXPECT_EQ(editor->getSelectedLoopId(), first()); }},
        {"F5 beyond the loops selects nothing", juce::KeyPress(juce::KeyPress::F5Key), selectNone, true,
         [&] { EXPECT_FALSE(editor->getSelectedLoopId().has_value()); }},
        {"R arms the selected loop", letterKey('r'), selectFirst, true,
         [&] { EXPECT_NE(state(first()).recording, 0); }},
        {"R again stops it", letterKey('R'), selectFirst, true, [&] { EXPECT_EQ(state(first()).recording, 0); }},
        {"SPACE toggles the selected loop", juce::KeyPress(juce::KeyPress::spaceKey),
         [&] {
             selectFirst();
             processor->getEngine().applyTransport(first(), yemt::TransportAction::Stop);
             blocks(2);
         },
         true, [&] { EXPECT_NE(state(first()).playing, 0); }},
        {"P with no selection and every loop playing stops all", letterKey('p'), selectNone, true,
         [&] { EXPECT_EQ(state(first()).playing, 0); }},
        {"4 seeks to half the window", letterKey('4'), selectFirst, true,
         [&] { EXPECT_NEAR(state(first()).windowPhase, 0.5, 0.05); }},
        {"N creates and selects a loop", letterKey('n'), [&] { loopsBefore = processor->getVoiceHandles().size(); },
         true,
         [&] {
             const auto handles = processor->getVoiceHandles();
             ASSERT_EQ(handles.size(), loopsBefore + 1);
             EXPECT_EQ(editor->getSelectedLoopId(), handles.back());
         }},
        {"C remembers the selected loop", letterKey('c'), selectFirst, true,
         [&] { EXPECT_EQ(editor->getCopySourceLoop(), first()); }},
        {"V duplicates it and selects the copy", letterKey('v'),
         [&] { loopsBefore = processor->getVoiceHandles().size(); }, true,
         [&] {
             // Handed over on the message thread once copied.
             ASSERT_TRUE(dispatchMessagesUntil([&] { return editor->getCopySourceLoop() != first(); }));
             const auto handles = processor->getVoiceHandles();
             ASSERT_EQ(handles.size(), loopsBefore + 1);
             EXPECT_EQ(editor->getSelectedLoopId(), handles.back());
             EXPECT_EQ(editor->getCopySourceLoop(), handles.back());
         }},
        {"Z starts the preset hold", letterKey('z'), [] {}, true,
         [&] { EXPECT_EQ(editor->getHoldActions().getHoldKind(), yemt::HoldActions::Kind::savePreset); }},
        {"O starts the session save hold", letterKey('o'), [] {}, true,
         [&] { EXPECT_EQ(editor->getHoldActions().getHoldKind(), yemt::HoldActions::Kind::saveSession); }},
        {"I starts the session load hold", letterKey('i'), [] {}, true,
         [&] { EXPECT_EQ(editor->getHoldActions().getHoldKind(), yemt::HoldActions::Kind::loadSession); }},
        {"DELETE starts the delete hold", juce::KeyPress(juce::KeyPress::deleteKey), selectFirst, true,
         [&] { EXPECT_EQ(editor->getHoldActions().getHoldKind(), yemt::HoldActions::Kind::deleteLoop); }},
        {"BACKSPACE without a selection is not used", juce::KeyPress(juce::KeyPress::backspaceKey), selectNone, false,
         [&] { EXPECT_EQ(editor->getHoldActions().getHoldKind(), yemt::HoldActions::Kind::deleteLoop); }},
        {"X starts the clear hold", letterKey('x'), selectFirst, true,
         [&] { EXPECT_EQ(editor->getHoldActions().getHoldKind(), yemt::HoldActions::Kind::clearLoop); }},
        {"X without a selection is not used", letterKey('X'), selectNone, false, [] {}},
        {"H shows the help", letterKey('h'), [&] { editor->getHelpPanel().hideHelpOverlay(); }, true,
         [&] { EXPECT_FLOAT_EQ(editor->getHelpPanel().getHelpTargetOpacity(), 1.0f); }},
        {"H again hides it", letterKey('H'), [] {}, true,
         [&] { EXPECT_FALSE(editor->getHelpPanel().isHelpOverlayVisible()); }},
        {"T cycles the theme", letterKey('t'), [&] { themeBefore = static_cast<int>(editor->getTheme()); }, true,
         [&] { EXPECT_NE(static_cast<int>(editor->getTheme()), themeBefore); }},
        {"W without an LFO falls through unused", letterKey('w'), selectFirst, false, [] {}},
        {"S without an LFO falls through unused", letterKey('s'), selectFirst, false, [] {}},
        {"Q without an LFO falls through unused", letterKey('q'), selectFirst, false, [] {}},
        {"A without an LFO falls through unused", letterKey('a'), selectFirst, false, [] {}},
        {"L switches the parameter's LFO on", letterKey('l'), selectFirst, true,
         [&] { EXPECT_TRUE(editor->getFooter().isParameterLfoEnabled(editor->getFooter().getSelectedParameterId())); }},
        {"W with the LFO running is used", letterKey('w'), selectFirst, true, [] {}},
        {"RIGHT moves the cursor", juce::KeyPress(juce::KeyPress::rightKey), selectFirst, true,
         [&] { EXPECT_NE(editor->getFooter().getSelectedParameterId(), Id::volumeDb); }},
        {"an unbound key is not used", letterKey('k'), [] {}, false, [] {}},
    };
    recordSomething(first());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        EXPECT_EQ(editor->keyPressed(c.key), c.used);
        blocks(2);
        c.after();
    }
}

TEST_F(KeyBindings, TapeButtons)
{
    const auto loop = first();
    recordSomething(loop);
    editor->setLoopSelection(loop);

    // Fast forward from stop plays at 1.1, then steps by 0.1 up to 4.
    processor->getEngine().applyTransport(loop, yemt::TransportAction::Stop);
    settle();
    editor->getTopBar().findButton("tape-fast-forward")->onClick();
    settle();
    EXPECT_NEAR(state(loop).setRate, 1.1, 1e-9);
    EXPECT_NE(state(loop).playing, 0);
    for (int i = 0; i < 40; ++i) {
        editor->getTapeTransport().tapeFastForward();
        settle();
    }
    EXPECT_NEAR(state(loop).setRate, 4.0, 1e-9);
    // Rewind from forward play goes to -1, then -1.1.
    editor->getTapeTransport().tapeRewind();
    settle();
    EXPECT_NEAR(state(loop).setRate, -1.0, 1e-9);
    editor->getTapeTransport().tapeRewind();
    settle();
    EXPECT_NEAR(state(loop).setRate, -1.1, 1e-9);

    // Stop remembers the rate; play resumes at it; a double press within
    // 0.3 s returns to 1; a third press right after is not a double press.
    editor->getTapeTransport().tapeStop();
    settle();
    EXPECT_EQ(state(loop).playing, 0);
    EXPECT_NEAR(editor->getTapeTransport().getRememberedTapeRate(loop), -1.1, 1e-9);
    clock += 1.0;
    editor->getTapeTransport().tapePlay();
    settle();
    EXPECT_NE(state(loop).playing, 0);
    EXPECT_NEAR(state(loop).setRate, -1.1, 1e-9);
    clock += 0.2;
    editor->getTapeTransport().tapePlay();
    settle();
    EXPECT_NEAR(state(loop).setRate, 1.0, 1e-9);
    EXPECT_NEAR(editor->getTapeTransport().getRememberedTapeRate(loop), 1.0, 1e-9);
    clock += 0.1;
    editor->getTapeTransport().tapeFastForward();
    settle();
    editor->getTapeTransport().tapePlay();
    settle();
    EXPECT_NEAR(state(loop).setRate, 1.1, 1e-9); // not a double press again

    // Stop twice: the first stops, the second goes to the window start.
    editor->keyPressed(letterKey('6'));
    settle();
    editor->getTapeTransport().tapeStop();
    settle();
    EXPECT_EQ(state(loop).playing, 0);
    EXPECT_GT(state(loop).windowPhase, 0.5);
    editor->getTapeTransport().tapeStop();
    settle();
    EXPECT_NEAR(state(loop).windowPhase, 0.0, 1e-6);

    // Record toggles the selected loop; play on a recording loop ends the take.
    editor->getTapeTransport().tapeRecord();
    settle();
    EXPECT_NE(state(loop).recording, 0);
    clock += 1.0;
    editor->getTapeTransport().tapePlay();
    settle();
    EXPECT_EQ(state(loop).recording, 0);
}

TEST_F(KeyBindings, HoldsCancelEarlyAndCompleteAfterOneSecond)
{
    const auto loop = first();
    recordSomething(loop);
    editor->setLoopSelection(loop);

    // X released after half a second: nothing cleared, no burst.
    ASSERT_TRUE(editor->keyPressed(letterKey('x')));
    holdFor('x', 0.5);
    release('x');
    EXPECT_EQ(editor->getHoldActions().getHoldKind(), yemt::HoldActions::Kind::none);
    EXPECT_FALSE(editor->getHoldActions().getHoldOverlay().isResultActive());
    blocks(2);
    EXPECT_GT(state(loop).contentEndSeconds, state(loop).contentStartSeconds);

    // X held for a second on a recording, playing loop: stopped and cleared.
    ASSERT_TRUE(processor->toggleRecord(loop));
    blocks(2);
    ASSERT_TRUE(editor->keyPressed(letterKey('X')));
    holdFor('X', 1.05);
    EXPECT_EQ(editor->getHoldActions().getHoldKind(), yemt::HoldActions::Kind::none);
    ASSERT_TRUE(editor->getHoldActions().getHoldOverlay().isResultActive());
    EXPECT_EQ(editor->getHoldActions().getHoldOverlay().getResultFailed(), 0);
    blocks(4);
    EXPECT_EQ(state(loop).recording, 0);
    EXPECT_EQ(state(loop).playing, 0);

    // Z held: the current slot captures the loops and the file is written.
    ASSERT_TRUE(editor->keyPressed(letterKey('z')));
    holdFor('z', 1.05);
    EXPECT_EQ(editor->getHoldActions().getHoldOverlay().getResultFailed(), 0);
    EXPECT_EQ(editor->getPresets()
                  .getPresetSlots()[static_cast<std::size_t>(editor->getPresets().getCurrentPresetIndex())]
                  .loops.size(),
              processor->getVoiceHandles().size());

    // Z held while the file can't be written: the failed burst and an error.
    const auto file = yemt::presetsFile();
    ASSERT_TRUE(file.deleteFile());
    ASSERT_TRUE(file.createDirectory());
    ASSERT_TRUE(file.getChildFile("keep").replaceWithText("x"));
    clock += 1.0;
    ASSERT_TRUE(editor->keyPressed(letterKey('Z')));
    holdFor('Z', 1.05);
    EXPECT_EQ(editor->getHoldActions().getHoldOverlay().getResultFailed(), 1);
    EXPECT_EQ(editor->getStatusKind(), YEMTEditor::StatusKind::error);

    // DELETE held: the loop is gone and the selection with it.
    ASSERT_TRUE(editor->keyPressed(letterKey('n')));
    const auto second = editor->getSelectedLoopId();
    ASSERT_TRUE(second.has_value());
    const auto before = processor->getVoiceHandles().size();
    ASSERT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    holdFor(juce::KeyPress::deleteKey, 1.05);
    EXPECT_EQ(processor->getVoiceHandles().size(), before - 1);
    EXPECT_EQ(editor->getHoldActions().getHoldOverlay().getResultFailed(), 0);
    EXPECT_NE(editor->getSelectedLoopId(), second);

    // BACKSPACE held on a loop deleted elsewhere meanwhile: failed burst, error.
    ASSERT_TRUE(editor->keyPressed(letterKey('n')));
    const auto third = editor->getSelectedLoopId();
    ASSERT_TRUE(third.has_value());
    clock += 1.0;
    ASSERT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey)));
    ASSERT_TRUE(processor->deleteLoop(*third));
    holdFor(juce::KeyPress::backspaceKey, 1.05);
    EXPECT_EQ(editor->getHoldActions().getHoldOverlay().getResultFailed(), 1);
    EXPECT_EQ(editor->getStatusKind(), YEMTEditor::StatusKind::error);

    // O and I held: the save and the load dialogs open.
    std::vector<bool> dialogs;
    yemt::test::EditorProbe::setSessionChooser(*editor, [&dialogs](bool save) { dialogs.push_back(save); });
    clock += 1.0;
    ASSERT_TRUE(editor->keyPressed(letterKey('o')));
    holdFor('o', 1.05);
    EXPECT_EQ(editor->getHoldActions().getHoldKind(), yemt::HoldActions::Kind::none);
    clock += 1.0;
    ASSERT_TRUE(editor->keyPressed(letterKey('i')));
    holdFor('i', 1.05);
    EXPECT_EQ(dialogs, (std::vector<bool>{true, false}));
}

} // namespace key_bindings_test

// Session archives through the editor: a save adds ".zip" to a chosen name and
// carries the editor's globals and loop settings; loading them into another
// looper brings the loops, the globals and the cursors back and shows the
// successful burst; a partial load shows the failed burst with the good loops
// in place; a load that can't use anything changes nothing and says so.
#include "editor/YEMTEditor.h"
#include "editor/sessions/SessionArchive.h"
#include "processor/YEMTProcessor.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace editor_sessions_test {

using namespace yemt::test;

class EditorSessions : public ::testing::Test {
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    ProcessorHarness harness;
    const juce::File folder = juce::File::createTempFile("yemt-editor-sessions");
};

TEST_F(EditorSessions, ASavedSessionComesBackInAnotherLooperWithItsGlobals)
{
    auto processor = ProcessorHarness::makePrepared();
    YEMTEditor editor(*processor);
    ASSERT_TRUE(processor->createNewLoop().has_value());
    editor.getFooter().setParameterValue(yemt::ControlParamId::inputDb, -9.0);
    ASSERT_TRUE(editor.getSessions().saveSessionArchive(folder.getChildFile("take.wav")));
    EXPECT_EQ(editor.getHoldActions().getHoldOverlay().getResultFailed(), 0);
    const auto archive = folder.getChildFile("take.zip");
    ASSERT_TRUE(archive.existsAsFile());

    auto other = ProcessorHarness::makePrepared();
    YEMTEditor otherEditor(*other);
    other->removeAllLoops();
    ASSERT_TRUE(otherEditor.getSessions().loadSessionArchive(archive));
    EXPECT_EQ(other->getVoiceHandles().size(), 2u);
    EXPECT_EQ(otherEditor.getFooter().getGlobalView().inputDb, -9.0);
    EXPECT_TRUE(otherEditor.getHoldActions().getHoldOverlay().isResultActive());
    EXPECT_EQ(otherEditor.getHoldActions().getHoldOverlay().getResultFailed(), 0);
    EXPECT_TRUE(otherEditor.getSelectedLoopId().has_value());
}

TEST_F(EditorSessions, OldArchivesMoveTheCursorsAndAnEmptyGlobalObjectResetsTheModes)
{
    auto processor = ProcessorHarness::makePrepared();
    YEMTEditor editor(*processor);
    auto* global = new juce::DynamicObject();
    const juce::var holder(global);
    global->setProperty("selectedLoopParameter", 10);
    global->setProperty("selectedGlobalParameter", 5);
    global->setProperty("inputDb", -2.0);
    editor.getSessions().readSessionGlobalJson(holder);
    EXPECT_EQ(editor.getFooter().getGlobalParameterCursor(), 6); // no "recordThresholdDb": one entry up
    EXPECT_EQ(editor.getFooter().getGlobalView().inputDb, -2.0);
    editor.getSessions().readLoopUiJsonMap(juce::var(new juce::DynamicObject()));
    EXPECT_EQ(editor.getFooter().getLoopParameterCursor(), 11); // no "tapeStopMode" in any loop

    editor.getFooter().setParameterValue(yemt::ControlParamId::inputDb, -4.0);
    editor.getSessions().readSessionGlobalJson(juce::var(new juce::DynamicObject()));
    EXPECT_EQ(editor.getFooter().getGlobalView().lengthQuantizeMode, 0);
    EXPECT_EQ(editor.getFooter().getGlobalView().rateScaleMode, 0);
    EXPECT_EQ(editor.getFooter().getGlobalView().inputDb, -4.0);
}

TEST_F(EditorSessions, ALoadThatCannotUseAnythingChangesNothingAndShowsTheFailedBurst)
{
    auto processor = ProcessorHarness::makePrepared();
    YEMTEditor editor(*processor);
    const auto before = processor->getVoiceHandles();
    const auto broken = folder.getChildFile("broken.zip");
    ASSERT_TRUE(broken.replaceWithText("PK not really a zip"));
    EXPECT_FALSE(editor.getSessions().loadSessionArchive(broken));
    EXPECT_EQ(processor->getVoiceHandles(), before);
    EXPECT_EQ(editor.getHoldActions().getHoldOverlay().getResultFailed(), 1);
    EXPECT_EQ(editor.getStatusKind(), YEMTEditor::StatusKind::error);
}

} // namespace editor_sessions_test

// The grid's patterns and tile assignments in a session archive: saved by one
// looper's editor, loaded into another, they come back the same (idle), and
// the loaded set plays on the tile's assigned loop; an archive whose global
// object lacks them clears both.
#include "editor/YEMTEditor.h"
#include "processor/YEMTProcessor.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace grid_session_test {

using namespace yemt::test;

class GridSession : public ::testing::Test {
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    static juce::String text(const juce::var& value) { return juce::JSON::toString(value, true, 15); }

    ProcessorHarness harness;
    const juce::File folder = juce::File::createTempFile("yemt-grid-session");
};

TEST_F(GridSession, PatternsAndAssignmentsComeBackFromAnArchiveAndPlay)
{
    auto processor = ProcessorHarness::makePrepared();
    YEMTEditor editor(*processor);
    ASSERT_TRUE(processor->createNewLoop().has_value()); // loop 2
    processor->setGridPatternsFromVar(juce::JSON::parse(R"({"0": {"durationSeconds": 0.75, "events": [
        {"timeSeconds": 0, "type": 0, "midiNote": 64, "normalizedA": 0, "normalizedB": 0},
        {"timeSeconds": 0.5, "type": 1, "midiNote": 64, "normalizedA": 0, "normalizedB": 0}]},
        "3": {"durationSeconds": 0.125, "events": [
        {"timeSeconds": 0.0625, "type": 2, "midiNote": 0, "normalizedA": 0.3333333333333333, "normalizedB": 0}]}})"));
    processor->setMonomeLoopAssignmentsFromVar(juce::JSON::parse(R"({"0": 2, "3": 1})"));
    const auto patterns = text(processor->gridPatternsToVar());
    const auto assignments = text(processor->monomeLoopAssignmentsToVar());
    ASSERT_NE(patterns, "{}");
    ASSERT_EQ(assignments, R"({"0": 2, "3": 1})");
    ASSERT_TRUE(editor.getSessions().saveSessionArchive(folder.getChildFile("set")));
    const auto archive = folder.getChildFile("set.zip");
    ASSERT_TRUE(archive.existsAsFile());

    auto other = ProcessorHarness::makePrepared();
    YEMTEditor otherEditor(*other);
    ASSERT_TRUE(otherEditor.getSessions().loadSessionArchive(archive));
    EXPECT_EQ(text(other->gridPatternsToVar()), patterns);
    EXPECT_EQ(text(other->monomeLoopAssignmentsToVar()), assignments);
    EXPECT_FALSE(other->getGridController().patterns().status(0).playing);

    // Row 5 of tile 0 (every key is in tile 0 without a grid) plays loop 2.
    yemt::test::BlockRunner runner(256);
    other->queueGridInput(0, 5, true);
    runner.run(*other);
    runner.run(*other);
    bool sounding = false;
    for (const auto& head : other->getEngine().headSnapshots(*other->findLoopIdByNumber(2)).heads)
        sounding = sounding || (head.kind == yemt::kNoteHead && head.note == 64 && head.releasing == 0);
    EXPECT_TRUE(sounding);

    // A global object without the two keys clears both.
    otherEditor.getSessions().readSessionGlobalJson(juce::var(new juce::DynamicObject()));
    EXPECT_EQ(text(other->gridPatternsToVar()), "{}");
    EXPECT_EQ(text(other->monomeLoopAssignmentsToVar()), "{}");
}

} // namespace grid_session_test

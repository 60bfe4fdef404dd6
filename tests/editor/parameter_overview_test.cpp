// The Ctrl parameter overview on the real editor over a real processor
// (headless; the Ctrl state, the window focus and the mouse position are the
// test's): its geometry at the window's own size, the hovered cell moving the
// footer cursor in loop and global mode (a table), what keeps it hidden, and
// clicks on the loop area swallowed while it shows.
#include "editor/YEMTEditor.h"
#include "editor/overview/ParameterOverview.h"
#include "processor/YEMTProcessor.h"
#include "tests/editor/support/EditorProbe.h"
#include "tests/editor/support/LoopAreaHarness.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace parameter_overview_test {

using namespace yemt::test;
namespace Id = yemt::ControlParamId;

constexpr int kBlockFrames = 256;

class ParameterOverview : public ::testing::Test {
protected:
    ParameterOverview()
    {
        editor = std::make_unique<YEMTEditor>(*processor);
        editor->setSize(840, 760);
        yemt::test::EditorProbe::setPointerState(*editor, [this] { return pointer; });
        runUntilPublished(*processor, runner);
        editor->getFooter().syncControlsTick();
    }

    juce::Point<float> cellCentre(int index) const
    {
        return editor->getParameterOverview().getGeometry().cells[static_cast<std::size_t>(index)].getCentre();
    }
    // Ctrl held over a point (or over nothing); the timer's tick reads it.
    void hover(juce::Point<float> p)
    {
        pointer = {true, true, p};
        editor->updateModifierOverlay();
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(kBlockFrames);
    BlockRunner runner{kBlockFrames};
    std::unique_ptr<YEMTEditor> editor;
    YEMTEditor::PointerState pointer;
};

std::vector<int> presentIds(const yemt::ParameterGrid& grid)
{
    std::vector<int> ids;
    for (const auto& cell : grid)
        if (cell.present)
            ids.push_back(cell.id);
    return ids;
}

TEST(ParameterOverviewGrid, GridsAndGeometry)
{
    // Loop mode: the footer's loop order without its fifteen input entries.
    EXPECT_EQ(presentIds(yemt::makeLoopParameterGrid()),
              (std::vector<int>{1,  0,  6,  5,  4,  7,  3,  2,  45, 43, 44, 8,  9,  10, 11, 12,
                                13, 14, 15, 16, 17, 18, 26, 19, 20, 21, 22, 23, 24, 25, 27, 46}));
    EXPECT_EQ(presentIds(yemt::makeGlobalParameterGrid()),
              (std::vector<int>{47, 48, 51, 62, 49, 64, 50, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 65, 63}));
    EXPECT_FALSE(yemt::makeLoopParameterGrid()[32].present);
    EXPECT_FALSE(yemt::makeGlobalParameterGrid()[19].present);

    const auto g = yemt::layoutOverviewGrid({0, 0, 840, 760});
    EXPECT_EQ(g.panel, juce::Rectangle<float>(48, 8, 744, 744));
    EXPECT_EQ(g.cells[0], juce::Rectangle<float>(68, 28, 109, 109));
    EXPECT_EQ(g.cells[35], juce::Rectangle<float>(663, 623, 109, 109));
    // Edges: left and top inside, right and bottom (and the gap) outside.
    EXPECT_EQ(yemt::overviewCellAt(g, {68.0f, 28.0f}), 0);
    EXPECT_EQ(yemt::overviewCellAt(g, {177.0f, 50.0f}), -1);
    EXPECT_EQ(yemt::overviewCellAt(g, {187.0f, 50.0f}), 1);
    EXPECT_EQ(yemt::overviewCellAt(g, {771.9f, 731.9f}), 35);
    EXPECT_EQ(yemt::overviewCellAt(g, {772.0f, 731.0f}), -1);

    for (const auto degenerate : {juce::Rectangle<int>(0, 0, 1, 760), juce::Rectangle<int>(0, 0, 840, 0)}) {
        const auto empty = yemt::layoutOverviewGrid(degenerate);
        EXPECT_TRUE(empty.panel.isEmpty());
        EXPECT_EQ(yemt::overviewCellAt(empty, {0.0f, 0.0f}), -1);
    }

    // Every loop id the grid shows maps back to a cursor kind that selects it.
    for (const int id : presentIds(yemt::makeLoopParameterGrid())) {
        const auto kind = yemt::controlParamIdToLoopParameterKind(id);
        ASSERT_TRUE(kind.has_value()) << id;
        EXPECT_EQ(yemt::loopParameterKindToControlParamId(*kind), id);
    }
    for (const int id : presentIds(yemt::makeGlobalParameterGrid()))
        EXPECT_EQ(yemt::globalParameterIdAt(yemt::globalParameterIndexOfId(id).value_or(-1)), id);
    EXPECT_FALSE(yemt::controlParamIdToLoopParameterKind(47).has_value());
    EXPECT_FALSE(yemt::globalParameterIndexOfId(46).has_value());
}

TEST_F(ParameterOverview, HoveredCellMovesTheFooterCursor)
{
    const auto loop = processor->getVoiceHandles().front();
    struct Case {
        const char* name;
        bool loopMode;
        bool quantize;
        int cell;          // -1: between cells
        int expectedHover; // the cell drawn as hovered
        int expectedId;    // the footer's parameter afterwards
    };
    // Each case starts from Pan (loop mode) or Input (global mode).
    const std::vector<Case> cases{
        {"loop: first cell is Volume", true, false, 0, 0, Id::volumeDb},
        {"loop: second cell is Pan", true, false, 1, 1, Id::pan},
        {"loop: Rate", true, false, 2, 2, Id::playbackRate},
        {"loop: Keep Filter", true, false, 8, 8, Id::bufferKeepFilterCutoffHz},
        {"loop: Tape Stop (a switch is still selectable)", true, false, 12, 12, Id::tapeStopMode},
        {"loop: Note Mode sits before the envelope", true, false, 22, 22, Id::noteMode},
        {"loop: last present cell is Input Live", true, false, 31, 31, Id::inputLivePercent},
        {"loop: an absent cell is hovered, the cursor stays", true, false, 33, 33, Id::pan},
        {"loop: between cells nothing is hovered", true, false, -1, -1, Id::pan},
        {"global: Preset", false, false, 0, 0, Id::preset},
        {"global: Quantize BPM without quantisation stays", false, false, 2, 2, Id::inputDb},
        {"global: Quantize BPM with quantisation", false, true, 2, 2, Id::lengthQuantizeBpm},
        {"global: Record Truncation", false, false, 5, 5, Id::autoTruncationEnabled},
        {"global: Reverb Shimmer", false, false, 17, 17, Id::reverbShimmerPercent},
        {"global: Rate Scale is the last cell", false, false, 18, 18, Id::rateScaleMode},
        {"global: an absent cell", false, false, 19, 19, Id::inputDb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pointer = {};
        editor->updateModifierOverlay();
        ASSERT_FALSE(editor->getParameterOverview().isVisible());
        editor->getFooter().setParameterValue(Id::lengthQuantizeMode, c.quantize ? 2 : 0);
        editor->setLoopSelection(c.loopMode ? std::optional<yemt::VoiceHandle>(loop) : std::nullopt);
        editor->getFooter().restoreParameterCursors(1 /* the Pan kind */,
                                                    yemt::globalParameterIndexOfId(Id::inputDb).value_or(0));
        ASSERT_EQ(editor->getFooter().getSelectedParameterId(), c.loopMode ? Id::pan : Id::inputDb);

        // Ctrl over the middle of the window first lays the grid out, then the
        // mouse goes to the cell (or to the gap right of cell 0).
        hover({420.0f, 380.0f});
        ASSERT_TRUE(editor->getParameterOverview().isVisible());
        editor->getFooter().restoreParameterCursors(1, yemt::globalParameterIndexOfId(Id::inputDb).value_or(0));
        const auto& cells = editor->getParameterOverview().getGeometry().cells;
        const auto target = c.cell >= 0 ? cellCentre(c.cell) : juce::Point<float>(cells[0].getRight() + 2.0f, 50.0f);
        hover(target);
        EXPECT_EQ(editor->getParameterOverview().getHover(), c.expectedHover);
        EXPECT_EQ(editor->getFooter().getSelectedParameterId(), c.expectedId);
    }
    editor->getFooter().setParameterValue(Id::lengthQuantizeMode, 0);
}

TEST_F(ParameterOverview, ShownOnlyWhileCtrlIsHeldAndNothingElseCoversTheWindow)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
        bool visible;
    };
    const std::vector<Case> cases{
        {"Ctrl held, window focused", [] {}, [] {}, true},
        {"Ctrl up", [this] { pointer.ctrlDown = false; }, [] {}, false},
        {"window in the background", [this] { pointer.windowFocused = false; }, [] {}, false},
        {"help panel shown", [this] { ASSERT_TRUE(editor->keyPressed(juce::KeyPress('h', {}, 'h'))); },
         [this] { editor->getHelpPanel().hideHelpOverlay(); }, false},
        {"numeric entry open",
         [this] {
             editor->setLoopSelection(processor->getVoiceHandles().front());
             editor->getFooter().beginNumericEntry();
             ASSERT_TRUE(editor->getFooter().isNumericEntryOpen());
         },
         [this] { editor->getFooter().closeNumericEntry(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pointer = {true, true, {420.0f, 380.0f}};
        c.arrange();
        // A key-state change answers whether the overview changed.
        const bool before = editor->getParameterOverview().isVisible();
        EXPECT_EQ(editor->keyStateChanged(false), before != c.visible);
        EXPECT_EQ(editor->getParameterOverview().isVisible(), c.visible);
        if (!c.visible)
            EXPECT_EQ(editor->getParameterOverview().getHover(), -1);
        c.undo();
        pointer = {};
        editor->updateModifierOverlay();
        EXPECT_FALSE(editor->getParameterOverview().isVisible());
    }
}

TEST_F(ParameterOverview, ClicksOnTheLoopAreaAreSwallowedWhileShown)
{
    // A double click outside the rings clears the selection, unless the
    // overview lies over the rings.
    const auto loop = processor->getVoiceHandles().front();
    editor->setLoopSelection(loop);
    auto* area = dynamic_cast<LoopManager*>(editor->getChildComponent(0));
    ASSERT_NE(area, nullptr);
    const juce::Point<float> corner(12.0f, 400.0f);
    hover(corner);
    ASSERT_TRUE(editor->getParameterOverview().isVisible());
    area->mouseDown(areaMouseEvent(*area, corner, corner, 2));
    EXPECT_EQ(editor->getSelectedLoopId(), loop);

    pointer = {};
    editor->updateModifierOverlay();
    area->mouseDown(areaMouseEvent(*area, corner, corner, 2));
    EXPECT_FALSE(editor->getSelectedLoopId().has_value());
}

TEST_F(ParameterOverview, LayoutFollowsTheWindowSize)
{
    hover({100.0f, 100.0f});
    ASSERT_TRUE(editor->getParameterOverview().isVisible());
    editor->setSize(1200, 900);
    EXPECT_EQ(editor->getParameterOverview().getGeometry().panel, yemt::layoutOverviewGrid({0, 0, 1200, 900}).panel);
    EXPECT_NE(editor->getParameterOverview().getGeometry().panel, yemt::layoutOverviewGrid({0, 0, 840, 760}).panel);
}

} // namespace parameter_overview_test

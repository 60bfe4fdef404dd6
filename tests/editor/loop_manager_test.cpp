// The loop area over a real processor driven block by block: views follow the
// published loop list and sit where the Part's placement puts them; mouse
// events through JUCE select a ring, drag it (pan and volume reach the
// engine), jump-cut on the selected ring's perimeter, adjust the footer by a
// drag on empty space after 8 px; a loop deleted while selected clears the
// selection.
#include "tests/editor/support/LoopAreaHarness.h"

#include "engine/LoopEngine.h"

#include <gtest/gtest.h>

namespace loop_manager_test {

using namespace yemt::test;

class LoopArea : public ::testing::Test {
protected:
    LoopArea()
    {
        area.manager.onSelectionChanged = [this](bool has) { selectionChanges.push_back(has); };
        area.manager.reconcileLoopViews();
    }

    yemt::VoiceHandle loop(int number) { return *area.processor->findLoopIdByNumber(number); }
    Loop& view(int number) { return *area.manager.findLoopView(loop(number)); }
    juce::Point<float> centreOf(int number) { return view(number).getBounds().toFloat().getCentre(); }
    yemt::LoopEngine& engine() { return area.processor->getEngine(); }

    LoopAreaHarness area;
    std::vector<bool> selectionChanges;
};

TEST_F(LoopArea, ViewsFollowTheLoopListAndArePlacedOneStepApart)
{
    ASSERT_EQ(area.manager.getViews().size(), 1u);
    for (int n = 2; n <= 7; ++n)
        ASSERT_TRUE(area.processor->createNewLoop());
    area.manager.reconcileLoopViews();
    const auto& views = area.manager.getViews();
    ASSERT_EQ(views.size(), 7u);
    const juce::Rectangle<int> expected[] = {{164, 124, 512, 512}, {186, 146, 512, 512}, {208, 168, 512, 512},
                                             {230, 190, 512, 512}, {252, 212, 512, 512}, {274, 234, 512, 512},
                                             {296, 248, 512, 512}};
    for (std::size_t i = 0; i < views.size(); ++i) {
        EXPECT_EQ(views[i]->getBounds(), expected[i]) << i;
        EXPECT_EQ(views[i]->getLoopId(), loop(static_cast<int>(i) + 1));
        bool clicks = true, childClicks = true;
        views[i]->getInterceptsMouseClicks(clicks, childClicks);
        EXPECT_FALSE(clicks || childClicks); // the manager takes the mouse
        EXPECT_TRUE(views[i]->isDimmed());   // nothing selected: every ring highlighted
    }

    // A smaller area shrinks the views and keeps them inside it.
    area.manager.setBounds(0, 0, 400, 300);
    for (const auto& v : views) {
        EXPECT_EQ(v->getWidth(), 300);
        EXPECT_TRUE(area.manager.getLocalBounds().contains(v->getBounds())) << v->getBounds().toString();
    }
}

TEST_F(LoopArea, PressSelectsDragSetsPanAndVolumeOnTheEngine)
{
    const auto id = loop(1);
    area.processor->setActiveLoop({id, true});
    area.advance(2); // the active loop takes the host's values as they stand
    area.manager.onPanVolumeDrag = [this](double pan, double volumeDb) {
        area.processor->setPanAndVolumeParameters(pan, volumeDb);
    };
    std::vector<std::pair<double, double>> sent;
    const auto forward = area.manager.onPanVolumeDrag;
    area.manager.onPanVolumeDrag = [&](double pan, double volumeDb) {
        sent.emplace_back(pan, volumeDb);
        forward(pan, volumeDb);
    };

    area.press(centreOf(1));
    EXPECT_EQ(area.manager.getSelectedLoopId(), id);
    EXPECT_EQ(selectionChanges, std::vector<bool>{true});
    EXPECT_TRUE(view(1).isSelected());
    EXPECT_FALSE(view(1).isDimmed());
    EXPECT_TRUE(area.manager.isRingDragActive());

    area.drag({630.0f, 190.0f}); // three quarters right, a quarter down
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0].first, 0.5, 1e-9);
    EXPECT_NEAR(sent[0].second, 6.0, 1e-9);
    EXPECT_EQ(centreOf(1), juce::Point<float>(630.0f, 190.0f));
    area.advance(24);
    auto state = engine().loopState(id);
    EXPECT_NEAR(state.targetPan, 0.5, 1e-6);
    EXPECT_NEAR(state.targetVolumeDb, 6.0, 1e-4);

    // The very bottom is silence, the left edge full left; the ring stays under the hand.
    area.drag({-100.0f, 2000.0f});
    EXPECT_NEAR(sent.back().first, -1.0, 1e-9);
    EXPECT_EQ(sent.back().second, -160.0);
    area.release({-100.0f, 2000.0f});
    EXPECT_FALSE(area.manager.isRingDragActive());
    area.advance(24);
    state = engine().loopState(id);
    EXPECT_NEAR(state.targetPan, -1.0, 1e-6);
    EXPECT_LE(state.targetVolumeDb, -160.0);

    // Pan and volume set elsewhere move the ring; not while the user drags it.
    area.manager.moveSelectedLoopView(0.0, 0.0);
    EXPECT_EQ(centreOf(1), juce::Point<float>(420.0f, 380.0f));
    area.press(centreOf(1));
    area.manager.moveSelectedLoopView(1.0, 12.0);
    EXPECT_EQ(centreOf(1), juce::Point<float>(420.0f, 380.0f));
}

TEST_F(LoopArea, PressOnTheSelectedRingsPerimeterJumpsThere)
{
    const auto id = loop(1);
    ASSERT_EQ(engine().applyTransport(id, yemt::TransportAction::Play), yemt::EngineStatus::ok);
    area.advance(12);
    const auto& ring = view(1);

    // Unselected: the press selects and drags; it does not seek.
    const auto before = engine().loopState(id).windowPhase;
    const auto threeOClock = LoopAreaHarness::onRing(ring, 0.25);
    area.press(threeOClock);
    area.release(threeOClock);
    EXPECT_TRUE(ring.isSelected());
    EXPECT_NEAR(engine().loopState(id).windowPhase, before, 1e-3);

    // Selected: the same press seeks to a quarter of the window and starts no drag.
    area.press(threeOClock);
    EXPECT_FALSE(area.manager.isRingDragActive());
    EXPECT_NEAR(engine().loopState(id).windowPhase, 0.25, 1e-3);
    area.release(threeOClock);
    area.advance(2);
    const double playedFraction = 2.0 * LoopAreaHarness::kBlockFrames / 48000.0 / 60.0;
    EXPECT_NEAR(engine().loopState(id).windowPhase, 0.25 + playedFraction, 1e-3);

    // 12 px off the ring at its angle still seeks; 13 px does not (it drags instead).
    const auto centre = ring.getBounds().toFloat().getCentre();
    const auto atSeven = LoopAreaHarness::onRing(ring, 0.6);
    const auto outward = (atSeven - centre) / atSeven.getDistanceFrom(centre);
    area.press(atSeven + outward * 11.9f);
    EXPECT_NEAR(engine().loopState(id).windowPhase, 0.6, 1e-3);
    area.release(atSeven);
    area.press(LoopAreaHarness::onRing(ring, 0.1)
               + (LoopAreaHarness::onRing(ring, 0.1) - centre)
                     / LoopAreaHarness::onRing(ring, 0.1).getDistanceFrom(centre) * 13.0f);
    EXPECT_TRUE(area.manager.isRingDragActive());
    EXPECT_GT(std::abs(engine().loopState(id).windowPhase - 0.1), 0.05);
}

TEST_F(LoopArea, DeletingTheSelectedLoopClearsTheSelectionAndKeepsTheOthersInPlace)
{
    ASSERT_TRUE(area.processor->createNewLoop());
    ASSERT_TRUE(area.processor->createNewLoop());
    area.manager.selectLoop(loop(2));
    EXPECT_EQ(selectionChanges, std::vector<bool>{true});
    const auto first = view(1).getBounds();
    const auto third = view(3).getBounds();

    ASSERT_TRUE(area.processor->deleteLoop(loop(2)));
    area.advance(2);
    EXPECT_EQ(area.manager.getViews().size(), 2u);
    EXPECT_EQ(view(1).getBounds(), first);
    EXPECT_EQ(view(3).getBounds(), third);
    EXPECT_FALSE(area.manager.getSelectedLoopId());
    EXPECT_EQ(selectionChanges, (std::vector<bool>{true, false}));
    EXPECT_TRUE(view(1).isDimmed());
    EXPECT_TRUE(view(3).isDimmed());

    // A deleted unselected loop leaves the selection alone.
    area.manager.selectLoop(loop(1));
    ASSERT_TRUE(area.processor->deleteLoop(loop(3)));
    area.manager.refresh(true);
    EXPECT_EQ(area.manager.getSelectedLoopId(), loop(1));
    EXPECT_EQ(selectionChanges, (std::vector<bool>{true, false, true}));
}

TEST_F(LoopArea, NearestCentreWinsAmongOverlappingRingsAndTheEarlierOnATie)
{
    ASSERT_TRUE(area.processor->createNewLoop());
    area.manager.reconcileLoopViews();
    // Loop 2's centre is 22 px right and down of loop 1's; both rings take a press between them.
    area.press(centreOf(1) + juce::Point<float>(8.0f, 8.0f));
    EXPECT_EQ(area.manager.getSelectedLoopId(), loop(1));
    area.release(centreOf(1));
    area.press(centreOf(2) - juce::Point<float>(8.0f, 8.0f));
    EXPECT_EQ(area.manager.getSelectedLoopId(), loop(2));
    area.release(centreOf(2));

    area.manager.placeLoopViewCentre(view(2), centreOf(1));
    area.press(centreOf(1) + juce::Point<float>(3.0f, -5.0f));
    EXPECT_EQ(area.manager.getSelectedLoopId(), loop(1));
}

TEST_F(LoopArea, DragOnEmptySpaceStartsAfterEightPixelsAndDoubleClickClearsTheSelection)
{
    std::vector<double> values;
    int ends = 0;
    area.manager.onOutsideDrag = [&](double v) { values.push_back(v); };
    area.manager.onOutsideDragEnd = [&] { ++ends; };
    area.manager.selectLoop(loop(1));

    const juce::Point<float> corner(20.0f, 40.0f);
    area.press(corner);
    area.drag(corner + juce::Point<float>(3.0f, 4.0f)); // 5 px
    EXPECT_TRUE(values.empty());
    area.release(corner);
    EXPECT_EQ(ends, 0);

    area.press(corner);
    area.drag(corner + juce::Point<float>(0.0f, 7.9f));
    EXPECT_TRUE(values.empty());
    area.drag(corner + juce::Point<float>(0.0f, 8.0f)); // the first value comes with the start
    ASSERT_EQ(values.size(), 1u);
    EXPECT_NEAR(values[0], 48.0 / 760.0, 1e-9);
    area.drag({20.0f, 900.0f});
    EXPECT_EQ(values.back(), 1.0);
    area.release({20.0f, 900.0f});
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(area.manager.getSelectedLoopId(), loop(1)); // a single press keeps it

    area.press(corner, 2);
    EXPECT_FALSE(area.manager.getSelectedLoopId());
    EXPECT_EQ(selectionChanges, (std::vector<bool>{true, false}));

    // The second press of a double click on a ring is an ordinary press.
    area.press(centreOf(1), 2);
    EXPECT_EQ(area.manager.getSelectedLoopId(), loop(1));
    EXPECT_TRUE(area.manager.isRingDragActive());
}

TEST_F(LoopArea, AnInterceptedPressLeavesTheAreaIdle)
{
    area.manager.onMouseDownIntercept = [](const juce::MouseEvent&) { return true; };
    area.press(centreOf(1));
    EXPECT_FALSE(area.manager.getSelectedLoopId());
    EXPECT_FALSE(area.manager.isRingDragActive());
    EXPECT_TRUE(selectionChanges.empty());
}

TEST_F(LoopArea, RingsShowTheLoopsStateAndTheRecordToggleIsBound)
{
    const auto id = loop(1);
    ASSERT_TRUE(engine().setLoopLengthSeconds(id, 2.0) == yemt::EngineStatus::ok);
    area.advance(120);
    EXPECT_NEAR(view(1).getDisplayedLengthSeconds(), 2.0, 1e-9);

    ASSERT_TRUE(view(1).getOnToggleRecord());
    view(1).getOnToggleRecord()(); // through the processor's record toggle
    area.advance(4);
    EXPECT_TRUE(engine().loopState(id).recording != 0 || area.processor->isLoopRecordArmed(id));
    EXPECT_TRUE(view(1).isRecording() || view(1).isRecordArmed());
}

// A frame repaints what changed: each ticked ring's area at the last frame and
// now, overlapping areas merged into one box; nothing when no ring ticked.
// While the window cannot be seen a frame asks for nothing and the rings
// stop animating until it is seen again.
TEST_F(LoopArea, FramesRepaintOnlyTheChangedRingsAndNotWhileTheWindowCannotBeSeen)
{
    for (int n = 2; n <= 3; ++n)
        ASSERT_TRUE(area.processor->createNewLoop());
    area.advance(4);
    auto areas = area.manager.takeRingFrameAreas();
    // Three views 22 px apart: their areas overlap and merge into one box.
    ASSERT_EQ(areas.getNumRectangles(), 1);
    juce::Rectangle<int> expected;
    for (const auto& view : area.manager.getViews())
        expected = expected.getUnion(view->getPaintBounds() + view->getPosition());
    EXPECT_TRUE(areas.getBounds().contains(expected));
    EXPECT_TRUE(area.manager.getLocalBounds().contains(areas.getBounds()));
    EXPECT_TRUE(area.manager.takeRingFrameAreas().isEmpty()); // no tick since

    // A ring moved far away gets a box of its own, once the particles it shed
    // where it was (they stay where they were born) have faded.
    area.manager.setBounds(0, 0, 2000, 2000);
    area.manager.moveLoopView(loop(3), 1.0, -160.0);
    area.advance(160);
    area.manager.takeRingFrameAreas();
    area.advance(2);
    areas = area.manager.takeRingFrameAreas();
    EXPECT_EQ(areas.getNumRectangles(), 2);

    for (const auto& view : area.manager.getViews())
        EXPECT_TRUE(view->isAnimating());
    // The editor found the window unseen: a frame only follows the loop list;
    // the views stop, and so does a new view.
    area.manager.setRingPaintingWanted(false);
    EXPECT_FALSE(area.manager.isRingPaintingWanted());
    ASSERT_TRUE(area.processor->createNewLoop());
    const float stoppedClock = area.manager.getViews().front()->getClock();
    area.manager.runFrame(10.0);
    area.manager.runFrame(10.25);
    ASSERT_EQ(area.manager.getViews().size(), 4u);
    for (const auto& view : area.manager.getViews())
        EXPECT_FALSE(view->isAnimating());
    EXPECT_EQ(area.manager.getViews().front()->getClock(), stoppedClock);
    EXPECT_TRUE(area.manager.takeRingFrameAreas().isEmpty());
    for (const auto& view : area.manager.getViews()) { // fast enough to shed particles
        ASSERT_EQ(engine().setRate(view->getLoopId(), 4.0), yemt::EngineStatus::ok);
        ASSERT_EQ(engine().applyTransport(view->getLoopId(), yemt::TransportAction::Play), yemt::EngineStatus::ok);
    }
    const float clock = area.manager.getViews().front()->getClock();
    area.advance(120);
    EXPECT_NEAR(area.manager.getViews().front()->getClock(), clock + 1.0f, 1e-4f); // ticks by hand still count
    const auto particles = [&] {
        std::size_t n = 0;
        for (const auto& view : area.manager.getViews())
            n += view->getMainTrail().getParticles().size();
        return n;
    };
    EXPECT_GT(particles(), 0u);

    // Seen again: animating, without the trails shed before the pause (the
    // heads moved on meanwhile) and without a frame owed from before it.
    area.manager.setRingPaintingWanted(true);
    EXPECT_TRUE(area.manager.isRingPaintingWanted());
    for (const auto& view : area.manager.getViews())
        EXPECT_TRUE(view->isAnimating());
    EXPECT_EQ(particles(), 0u);
    EXPECT_TRUE(area.manager.takeRingFrameAreas().isEmpty());
}

} // namespace loop_manager_test

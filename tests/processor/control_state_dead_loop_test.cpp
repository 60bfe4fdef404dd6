// A whole control state queued for a loop that no longer exists (a producer
// that had not yet seen the deletion) takes no slot when it is drained: the
// slot may already hold a new loop's state.
#include "processor/YEMTProcessor.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace control_state_dead_loop_test {

using namespace yemt::test;

TEST(ControlStateDeadLoop, AStateQueuedForADeletedLoopIsDroppedAndTheSlotsNewLoopKeepsItsOwn)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(256);
    BlockRunner runner(256);
    const auto dead = processor->createNewLoop();
    ASSERT_TRUE(dead);
    auto stale = *processor->getPublishedLoopControlState(*dead);
    stale.pan = -0.75;
    ASSERT_TRUE(processor->deleteLoop(*dead));

    // The slot is taken again by a new loop, then the stale state arrives.
    const auto reborn = processor->createNewLoop();
    ASSERT_TRUE(reborn);
    ASSERT_EQ(reborn->slot, dead->slot);
    processor->setLoopControlState(*dead, stale);
    runUntilPublished(*processor, runner);

    EXPECT_FALSE(processor->getPublishedLoopControlState(*dead).has_value());
    const auto kept = processor->getPublishedLoopControlState(*reborn);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->pan, 0.0);
}

} // namespace control_state_dead_loop_test

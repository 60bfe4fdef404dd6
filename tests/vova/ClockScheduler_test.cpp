// The clock scheduler on its own, with a clock moved by hand: next-beat
// arithmetic, tempo changes, transport and the limits on absurd numbers.
#include "vova/ClockScheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace vova::test {
namespace ClockScheduler_test {

// Exercises the scheduler directly, without Lua, by moving a nanosecond counter and pumping. The
// scheduler reads the counter through a callback that holds the address of this struct, so an
// instance must stay where it was made. Scheduling only records a wake-up. Nothing is delivered
// until pump(), which appends to woken, and each entry fires once, so a loop has to schedule
// itself again.
struct SchedulerWithClock {
    // Declared before the scheduler, since members are built in this order and the callback reads
    // this value.
    std::int64_t nanos = 5'000'000'000;
    ClockScheduler scheduler{[this] { return nanos; }};
    // The id and the value delivered with it: the clock in seconds for a sleep, the beat count for
    // a sync.
    std::vector<std::pair<std::int32_t, double>> woken;

    void advance(double seconds) { nanos += static_cast<std::int64_t>(seconds * 1e9); }
    void pump()
    {
        scheduler.pump([this](std::int32_t id, double value) { woken.emplace_back(id, value); });
    }
};

TEST(ClockSchedulerTest, NextSyncBeatFindsTheFirstGridPointAfterTheBase)
{
    struct Case {
        double base, division, offset, expected;
    };
    // The rule takes the first multiple of the division after the base, adds the offset, then
    // steps on by the division until the result is past the base. From 0.9 with offset -0.5 that
    // is 1 - 0.5 = 0.5, too early, hence 1.5. From 0.1 with offset 0.5 it is 1 + 0.5 = 1.5,
    // although 0.5 would also lie ahead. A division of zero or less returns the base unchanged.
    const Case cases[] = {
        {0, 1, 0, 1},        {2.5, 1, 0, 3}, {3, 1, 0, 4},          {0.1, 1, 0.5, 1.5},
        {0.9, 1, -0.5, 1.5}, {0, 4, -8, 4},  {0.3, 4, -0.25, 3.75}, {3.9, 4, -0.25, 7.75},
        {0, 2, -2.5, 1.5},   {5, 0, 0, 5},   {5, -1, 0, 5},         {0, 1, -0.5, 0.5},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(ClockScheduler::nextSyncBeat(c.base, c.division, c.offset), c.expected)
            << c.base << " " << c.division << " " << c.offset;
}

// A step-by-step search for these would run for ever or not at all.
TEST(ClockSchedulerTest, NextSyncBeatStaysFiniteWorkForHugeOffsetsAndDivisions)
{
    struct Case {
        double base, division, offset;
    };
    const Case cases[] = {{0, 1, -1e20}, {1e6, 1, -1e300}, {0, 1e-300, 0}, {0, 1e300, 1e300}, {7, 0.25, 1e15}};
    for (const Case& c : cases) {
        const double target = ClockScheduler::nextSyncBeat(c.base, c.division, c.offset);
        EXPECT_FALSE(std::isnan(target));
        EXPECT_GE(target, 0.0);
        // Being strictly past the base is asked only of finite targets with divisions below 1e299.
        // An infinite target is allowed, NaN is not.
        if (std::isfinite(target) && c.division < 1e299) {
            EXPECT_GT(target, c.base) << c.offset;
        }
    }
}

TEST(ClockSchedulerTest, SleepsWakeWhenDueAndCarryTheWakeTime)
{
    SchedulerWithClock s;
    ASSERT_TRUE(s.scheduler.scheduleSleep(1, 0.5));
    ASSERT_TRUE(s.scheduler.scheduleSleep(2, -1)); // counts as 0: next pump
    s.pump();
    ASSERT_EQ(s.woken.size(), 1u);
    EXPECT_EQ(s.woken[0].first, 2);
    EXPECT_DOUBLE_EQ(s.woken[0].second, 5.0);
    s.advance(0.5);
    s.pump();
    ASSERT_EQ(s.woken.size(), 2u);
    EXPECT_EQ(s.woken[1].first, 1);
    EXPECT_EQ(s.scheduler.pendingCount(), 0u);
}

TEST(ClockSchedulerTest, NonFiniteTimesAreRefusedAndHugeOnesCut)
{
    SchedulerWithClock s;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(s.scheduler.scheduleSleep(1, nan));
    EXPECT_FALSE(s.scheduler.scheduleSleep(1, inf));
    EXPECT_FALSE(s.scheduler.scheduleSync(1, nan, 0));
    EXPECT_FALSE(s.scheduler.scheduleSync(1, 1, -inf));
    EXPECT_EQ(s.scheduler.pendingCount(), 0u);
    EXPECT_TRUE(s.scheduler.scheduleSleep(1, 1e300));
    // The two pumps at 1e9 - 1 and 1e9 + 1 seconds enclose the limit to which the sleep of 1e300
    // is cut. Uncut, it would not fit a 64-bit nanosecond count.
    s.advance(1e9 - 1);
    s.pump();
    EXPECT_TRUE(s.woken.empty());
    s.advance(2);
    s.pump();
    EXPECT_EQ(s.woken.size(), 1u);
}

TEST(ClockSchedulerTest, SyncLoopAt120BpmWakesEveryHalfSecondOnTheBeat)
{
    SchedulerWithClock s;
    int wakes = 0;
    s.scheduler.scheduleSync(7, 1, 0);
    for (int step = 0; step < 400; ++step) { // 2 s in 5 ms steps
        s.advance(0.005);
        const std::size_t before = s.woken.size();
        s.pump();
        if (s.woken.size() > before) {
            ++wakes;
            const double beats = s.woken.back().second;
            // A 5 ms step is 0.01 beat at 120 bpm, so a wake-up can come at most that late, plus
            // rounding.
            EXPECT_NEAR(beats, std::round(beats), 0.011) << beats;
            s.scheduler.scheduleSync(7, 1, 0);
        }
    }
    EXPECT_EQ(wakes, 4);
}

TEST(ClockSchedulerTest, TempoChangeKeepsTheBeatCountAndMovesPendingSyncs)
{
    SchedulerWithClock s;
    s.advance(5.0); // beat 10 at 120 bpm
    EXPECT_NEAR(s.scheduler.getBeats(), 10.0, 1e-9);
    // A sync keeps its target as a beat, not as a time, which is why the tempo change below also
    // moves this pending one.
    s.scheduler.scheduleSync(1, 4, 0); // beat 12 = 1 s at 120
    s.scheduler.setTempo(60);
    EXPECT_NEAR(s.scheduler.getBeats(), 10.0, 1e-6);
    s.advance(1.0);
    EXPECT_NEAR(s.scheduler.getBeats(), 11.0, 1e-6);
    s.pump();
    EXPECT_TRUE(s.woken.empty()); // beat 12 now needs 2 s
    s.advance(1.0);
    s.pump();
    EXPECT_EQ(s.woken.size(), 1u);
}

TEST(ClockSchedulerTest, UnusableTemposAreIgnoredAndTheBeatCountStaysFinite)
{
    SchedulerWithClock s;
    for (double bpm : {0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        s.scheduler.setTempo(bpm);
        EXPECT_EQ(s.scheduler.getTempo(), 120.0) << bpm;
    }
    // Extreme but positive tempos need only leave the beat count finite.
    s.scheduler.setTempo(1e-300);
    s.advance(1.0);
    s.scheduler.setTempo(1e300);
    s.advance(1.0);
    EXPECT_TRUE(std::isfinite(s.scheduler.getBeats()));
    s.scheduler.setTempo(120);
    // Starting counts from zero again, so the beats gathered at the extreme tempos cannot disturb
    // the exact check that follows.
    s.scheduler.start();
    s.advance(0.5);
    EXPECT_NEAR(s.scheduler.getBeats(), 1.0, 1e-9);
}

TEST(ClockSchedulerTest, StopHoldsBeatsAtZeroAndStartCountsFromZero)
{
    SchedulerWithClock s;
    s.advance(3.0);
    s.scheduler.scheduleSync(1, 1, 0); // target beat 7
    // Stopping does not drop the pending sync. It keeps target beat 7 and needs the full 3.5 s
    // after the restart.
    s.scheduler.stop();
    EXPECT_EQ(s.scheduler.getBeats(), 0.0);
    s.advance(10.0);
    s.pump();
    EXPECT_TRUE(s.woken.empty());
    s.scheduler.start();
    EXPECT_EQ(s.scheduler.getBeats(), 0.0);
    s.advance(3.4); // beat 6.8
    s.pump();
    EXPECT_TRUE(s.woken.empty());
    s.advance(0.1);
    s.pump();
    EXPECT_EQ(s.woken.size(), 1u);
}

TEST(ClockSchedulerTest, CancelAndClearDropPendingWakeups)
{
    SchedulerWithClock s;
    s.scheduler.scheduleSleep(1, 0);
    s.scheduler.scheduleSleep(2, 0);
    s.scheduler.scheduleSync(3, 1, 0);
    s.scheduler.cancel(1);
    // Cancelling an id that was never scheduled has no effect on the others.
    s.scheduler.cancel(99);
    s.pump();
    ASSERT_EQ(s.woken.size(), 1u);
    EXPECT_EQ(s.woken[0].first, 2);
    s.scheduler.clear();
    // Ten seconds are 20 beats, so the sync for id 3 would have fired had clear() left it.
    s.advance(10);
    s.pump();
    EXPECT_EQ(s.woken.size(), 1u);
}

} // namespace ClockScheduler_test
} // namespace vova::test

// The metro scheduler on its own: stages and counts, catching up after a
// stall, and the bounds that keep absurd periods from flooding a pump.
#include "vova/MetroScheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace vova::test {
namespace MetroScheduler_test {

struct MetroWithClock {
    std::int64_t nanos = 0;
    MetroScheduler metro{[this] { return nanos; }};
    std::vector<std::pair<std::int32_t, std::int64_t>> ticks;

    void advance(double seconds) { nanos += static_cast<std::int64_t>(std::llround(seconds * 1e9)); }
    std::size_t pump()
    {
        const std::size_t before = ticks.size();
        metro.pump([this](std::int32_t index, std::int64_t stage) { ticks.emplace_back(index, stage); });
        return ticks.size() - before;
    }
};

TEST(MetroSchedulerTest, StagesRunFromTheStartStageToTheCountAndAtLeastOnce)
{
    struct Case {
        std::int32_t count;
        std::int32_t stage;
        std::vector<std::int64_t> stages; // 0-based, as the scheduler reports them
    };
    const Case cases[] = {
        {3, 0, {0, 1, 2}}, {4, 2, {2, 3}}, {4, 10, {10}}, {3, 1, {1, 2}}, {2, -5, {0, 1}}, {1, 0, {0}},
    };
    for (const Case& c : cases) {
        MetroWithClock m;
        ASSERT_TRUE(m.metro.start(4, 0.5, c.count, c.stage));
        for (int i = 0; i < 10; ++i) {
            m.advance(0.5);
            m.pump();
        }
        std::vector<std::int64_t> stages;
        for (const auto& tick : m.ticks) {
            EXPECT_EQ(tick.first, 4);
            stages.push_back(tick.second);
        }
        EXPECT_EQ(stages, c.stages) << c.count << " " << c.stage;
        EXPECT_EQ(m.metro.timerCount(), 0u);
    }
}

TEST(MetroSchedulerTest, AStalledPumpDeliversEachMissedPeriodOnTheStartGrid)
{
    MetroWithClock m;
    m.metro.start(0, 0.1, 0, 0);
    m.advance(1.05);
    EXPECT_EQ(m.pump(), 10u);
    EXPECT_EQ(m.ticks.back().second, 9);
    m.advance(0.04); // 1.09 s: the next tick is due at 1.1 s
    EXPECT_EQ(m.pump(), 0u);
    m.advance(0.01);
    EXPECT_EQ(m.pump(), 1u);
}

TEST(MetroSchedulerTest, CatchUpIsBoundedPerPumpAndKeepsThePhase)
{
    MetroWithClock m;
    m.metro.start(0, 1e-9, 0, 0); // raised to 1 ms
    m.advance(10.0);
    EXPECT_EQ(m.pump(), static_cast<std::size_t>(MetroScheduler::kMaxCatchUpTicksPerPump));
    EXPECT_EQ(m.pump(), 0u); // the rest of the backlog was skipped
    m.advance(0.0005);
    EXPECT_EQ(m.pump(), 0u);
    m.advance(0.0005);
    EXPECT_EQ(m.pump(), 1u);
    EXPECT_EQ(m.ticks.back().second, MetroScheduler::kMaxCatchUpTicksPerPump); // stages stay consecutive
}

TEST(MetroSchedulerTest, UnusablePeriodsAreIgnoredOrRefused)
{
    MetroWithClock m;
    ASSERT_TRUE(m.metro.start(0, 0.5, 0, 0));
    EXPECT_TRUE(m.metro.start(0, 0.0, 3, 0)); // ignored: the running timer stays
    EXPECT_TRUE(m.metro.start(0, -1.0, 3, 0));
    EXPECT_FALSE(m.metro.start(0, std::numeric_limits<double>::quiet_NaN(), 3, 0));
    EXPECT_FALSE(m.metro.start(1, std::numeric_limits<double>::infinity(), 3, 0));
    EXPECT_EQ(m.metro.timerCount(), 1u);
    m.advance(0.5);
    EXPECT_EQ(m.pump(), 1u);
    ASSERT_TRUE(m.metro.start(2, 1e300, 0, 0)); // cut to 1e9 s, no overflow
    m.advance(1e9);
    m.pump();
    EXPECT_EQ(m.ticks.back().first, 2);
}

TEST(MetroSchedulerTest, RestartStopAndClear)
{
    MetroWithClock m;
    m.metro.start(0, 0.5, 0, 0);
    m.advance(0.5);
    m.pump();
    m.advance(0.25);
    m.metro.start(0, 0.5, 0, 0); // first tick one period after the restart
    m.advance(0.25);
    EXPECT_EQ(m.pump(), 0u);
    m.advance(0.25);
    EXPECT_EQ(m.pump(), 1u);
    EXPECT_EQ(m.ticks.back().second, 0);
    m.metro.start(1, 0.5, 0, 0);
    m.metro.stop(0);
    m.metro.stop(7);
    EXPECT_EQ(m.metro.timerCount(), 1u);
    m.metro.clear();
    m.advance(5);
    EXPECT_EQ(m.pump(), 0u);
}

} // namespace MetroScheduler_test
} // namespace vova::test

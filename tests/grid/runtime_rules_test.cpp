// The grid thread's small rules: the status word, the 16 ms frame deadlines
// and the grace window that turns failing polls into a disconnect.
#include "grid/GridFrameClock.h"
#include "grid/GridTypes.h"
#include "grid/PollFailureGrace.h"

#include <gtest/gtest.h>

namespace runtime_rules_test {

constexpr int64_t ms = 1'000'000;

TEST(GridStatusWord, PacksAndUnpacksEveryField)
{
    struct Case {
        GridRuntimeStatus status;
        uint64_t word;
    };
    const Case cases[] = {
        {{false, false, GridBackend::none, 0, 0}, 0},
        {{true, false, GridBackend::none, 0, 0}, 1},
        {{true, true, GridBackend::serialosc, 8, 16}, 1u | 2u | (2u << 2) | (16ull << 16) | (8ull << 32)},
        {{true, true, GridBackend::libmonome, 16, 16}, 1u | 2u | (1u << 2) | (16ull << 16) | (16ull << 32)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(packGridStatus(c.status), c.word);
        const auto back = unpackGridStatus(c.word);
        EXPECT_EQ(back.available, c.status.available);
        EXPECT_EQ(back.connected, c.status.connected);
        EXPECT_EQ(back.backend, c.status.backend);
        EXPECT_EQ(back.rows, c.status.rows);
        EXPECT_EQ(back.cols, c.status.cols);
    }
}

TEST(GridStatusWord, ClampsSizesAndReadsUnknownBackendBitsAsNone)
{
    GridRuntimeStatus big{true, true, GridBackend::serialosc, 70000, -4};
    const auto back = unpackGridStatus(packGridStatus(big));
    EXPECT_EQ(back.rows, 65535);
    EXPECT_EQ(back.cols, 0);
    EXPECT_EQ(unpackGridStatus(3u << 2).backend, GridBackend::none);
    EXPECT_EQ(unpackGridStatus(0xffff000000000000ull | 1u).rows, 0) << "bits 48-63 carry nothing";
}

TEST(GridFrameClock, LateFramesCatchUpUnlessMoreThan80MillisecondsLate)
{
    struct Case {
        int64_t lateBy;
        int64_t nextDeadlineAfterFrame;
    };
    // Deadline at 16 ms; the frame comes late by lateBy.
    const Case cases[] = {
        {0, 16 * ms},
        {50 * ms, 16 * ms - 50 * ms}, // stays on the old grid: the next frame is due at once
        {80 * ms, 16 * ms - 80 * ms},
        {100 * ms, 16 * ms}, // restarts 16 ms after the frame
    };
    for (const auto& c : cases) {
        GridFrameClock clock;
        clock.start(0);
        const int64_t frameTime = clock.deadline() + c.lateBy;
        EXPECT_EQ(clock.frameShown(frameTime), frameTime);
        EXPECT_EQ(clock.deadline() - frameTime, c.nextDeadlineAfterFrame) << "late by " << c.lateBy / ms << " ms";
    }
}

TEST(GridFrameClock, PollTimeoutIsTheTruncatedWaitToTheDeadline)
{
    GridFrameClock clock;
    clock.start(1000 * ms);
    EXPECT_EQ(clock.pollTimeoutMs(1000 * ms), 16);
    EXPECT_EQ(clock.pollTimeoutMs(1000 * ms + 500'000), 15);
    EXPECT_EQ(clock.pollTimeoutMs(1016 * ms), 0);
    EXPECT_EQ(clock.pollTimeoutMs(1100 * ms), 0);
    EXPECT_FALSE(clock.due(1015 * ms));
    EXPECT_TRUE(clock.due(1016 * ms));
}

TEST(PollFailureGrace, NeedsThreeFailuresAnd250Milliseconds)
{
    PollFailureGrace grace;
    EXPECT_FALSE(grace.failed(0));
    EXPECT_FALSE(grace.failed(10 * ms));
    grace.succeeded();
    EXPECT_EQ(grace.count(), 0);

    // Fails every 2 ms from 1 s on: the first failure at or after 250 ms
    // disconnects, counting every failure so far.
    int failures = 0;
    int64_t now = 1000 * ms;
    while (!grace.failed(now)) {
        ++failures;
        now += 2 * ms;
    }
    EXPECT_EQ(now, 1250 * ms);
    EXPECT_EQ(grace.count(), failures + 1);
    EXPECT_EQ(grace.elapsedMs(now), 250);

    PollFailureGrace slow;
    EXPECT_FALSE(slow.failed(0));
    EXPECT_FALSE(slow.failed(300 * ms)) << "two failures are never enough";
    EXPECT_TRUE(slow.failed(301 * ms));
}

} // namespace runtime_rules_test

// LED frames: ripple timing and levels, provider levels, composition, and the
// rule that only changed 8 x 8 blocks go out (and refused ones go out again).
#include "grid/GridLedFrame.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace led_frame_test {

constexpr int64_t nanosecondsPerSecond = 1'000'000'000;

// Rounding instead of truncating keeps sums exact to the nanosecond: 1.1 s and 0.5 s must add up
// to precisely 1.6 s for the end-of-life check below.
int64_t seconds(double value)
{
    return static_cast<int64_t>(std::llround(value * nanosecondsPerSecond));
}

// Levels lie row by row, so key (10, 9) on a 16-wide grid is 9 * 16 + 10 = 154. There is no range
// check: x and y must lie inside the grid.
size_t indexOf(const GridLedFrame& frame, int x, int y)
{
    return static_cast<size_t>(y) * static_cast<size_t>(frame.cols()) + static_cast<size_t>(x);
}

// One call of the send callback: the block's top-left key and its 64 levels, row by row.
struct SentBlock {
    int xOffset;
    int yOffset;
    std::vector<uint8_t> levels;
};

// Copies each block's 64 levels, so a test can still inspect them after later frames. The accept
// value is the callback's answer for each block; false means refused, which makes the block due
// again.
std::vector<SentBlock> sendAll(GridLedFrame& frame, bool accept = true)
{
    std::vector<SentBlock> sent;
    frame.sendChangedBlocks([&](int x, int y, const uint8_t* levels) {
        sent.push_back({x, y, std::vector<uint8_t>(levels, levels + 64)});
        return accept;
    });
    return sent;
}

// Sizes the buffer to cols * rows itself, the count compose needs before it will use a provider's
// levels.
GridLedProvider constantProvider(float value)
{
    return [value](int cols, int rows, std::vector<float>& levels) {
        levels.assign(static_cast<size_t>(cols) * static_cast<size_t>(rows), value);
    };
}

TEST(GridRipple, FieldAndLevelFollowTheRingAsItSpreadsAndFades)
{
    struct Case {
        double ageSeconds;
        int distanceKeys;
        float field;
        int level;
    };
    // The numbers fit a ring of radius 5 keys per second and height 5 * (1 - age / 1.6)^2. At 0.2
    // s the radius is 1, so distance 1 gets 5 * 0.875^2 = 3.828, level 4. At 0.5 s the radius is
    // 2.5, so distances 2 and 3 match. Levels round to nearest: 0.703 gives 1, 0.469 gives 0.
    const Case cases[] = {
        {0.0, 0, 5.0f, 5},   {0.0, 1, 0.469f, 0}, {0.2, 1, 3.828f, 4}, {0.2, 0, 0.359f, 0},
        {0.5, 2, 1.308f, 1}, {0.5, 3, 1.308f, 1}, {1.0, 5, 0.703f, 1},
    };
    for (const auto& c : cases) {
        GridLedFrame frame;
        frame.resize(16, 16);
        frame.startRipple(2, 8);
        // A ripple has age 0 in the first frame composed after its press, so this frame starts the
        // clock and the next one adds the case's age.
        frame.compose(0, {});
        frame.compose(seconds(c.ageSeconds), {});
        const size_t k = indexOf(frame, 2 + c.distanceKeys, 8);
        EXPECT_NEAR(frame.rippleField()[k], c.field, 0.002f)
            << "age " << c.ageSeconds << " distance " << c.distanceKeys;
        EXPECT_EQ(frame.composedLevels()[k], c.level) << "age " << c.ageSeconds << " distance " << c.distanceKeys;
    }
}

TEST(GridRipple, FadesOutAndLeavesAfterItsLife)
{
    GridLedFrame frame;
    frame.resize(16, 16);
    frame.startRipple(8, 8);
    frame.compose(0, {});
    // Even on the ring itself 5 * (1 - 1.1 / 1.6)^2 is about 0.49, which rounds to level 0
    // although the ripple is still alive.
    frame.compose(seconds(1.1), {});
    for (float field : frame.rippleField())
        EXPECT_LT(field, 0.5f);
    for (int32_t level : frame.composedLevels())
        EXPECT_EQ(level, 0);

    frame.compose(seconds(0.5), {}); // exactly 1.6 s old: still there
    EXPECT_EQ(frame.ripples().size(), 1u);
    // One millisecond past 1.6 s removes it; together with the check above this fixes the limit as
    // inclusive.
    frame.compose(seconds(0.001), {});
    EXPECT_TRUE(frame.ripples().empty());
}

TEST(GridRipple, APressLightsItsKeyInTheNextFrameHoweverLateThatFrameComes)
{
    // Frames 16 ms apart, then one 300 ms late with a press just before it,
    // then a press caught by a frame that comes after more than a ripple's life.
    GridLedFrame frame;
    frame.resize(16, 16);
    frame.compose(0, {});
    frame.compose(seconds(0.016), {});
    frame.startRipple(2, 8);
    // The 0.3 s since the last frame must not count towards the new ripple. If it did, the ring
    // would already be 1.5 keys out and the pressed key would be dark.
    frame.compose(seconds(0.3), {});
    EXPECT_EQ(frame.composedLevels()[indexOf(frame, 2, 8)], 5);
    EXPECT_EQ(frame.composedLevels()[indexOf(frame, 3, 8)], 0);
    // From there it ages by the frames' own times.
    frame.compose(seconds(0.2), {});
    EXPECT_EQ(frame.composedLevels()[indexOf(frame, 2, 8)], 0);
    EXPECT_EQ(frame.composedLevels()[indexOf(frame, 3, 8)], 4);

    frame.startRipple(10, 3);
    // The first ripple reaches 0.2 + 2.0 = 2.2 s and goes, while the press made just before this
    // frame starts at age 0 despite the same 2 s step.
    frame.compose(seconds(2.0), {});
    ASSERT_EQ(frame.ripples().size(), 1u) << "the first ripple's life is over, the new press is shown";
    EXPECT_EQ(frame.composedLevels()[indexOf(frame, 10, 3)], 5);
    frame.compose(seconds(1.7), {});
    EXPECT_TRUE(frame.ripples().empty());
}

TEST(GridRipple, OverlappingPressesAddButARippleNeverLightsAboveSix)
{
    GridLedFrame frame;
    frame.resize(8, 8);
    frame.startRipple(3, 3);
    frame.startRipple(3, 3);
    frame.compose(0, {});
    // The field keeps the plain sum, 5 + 5 = 10; the cap of 6 applies only when it is turned into
    // a level.
    EXPECT_NEAR(frame.rippleField()[indexOf(frame, 3, 3)], 10.0f, 1e-4f);
    EXPECT_EQ(frame.composedLevels()[indexOf(frame, 3, 3)], 6);
}

TEST(GridRipple, PressesOutsideTheGridStartNothing)
{
    GridLedFrame frame;
    // Valid keys are x 0 to 15 and y 0 to 7, so each press below is just one step past one edge.
    frame.resize(16, 8);
    frame.startRipple(16, 0);
    frame.startRipple(0, 8);
    EXPECT_TRUE(frame.ripples().empty());
}

TEST(GridCompose, ProviderBrightnessBecomesALevelAndNonNumbersAreDark)
{
    // Brightness is scaled by 15 and rounded: 0.5 gives 7.5, so 8, and 0.03 gives 0.45, so 0.
    // Finite values out of range are clamped, but positive infinity goes dark rather than to 15.
    const std::pair<float, int> cases[] = {
        {0.5f, 8},
        {0.03f, 0},
        {1.2f, 15},
        {-0.1f, 0},
        {1.0f, 15},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 0},
        {-std::numeric_limits<float>::infinity(), 0},
    };
    for (const auto& [brightness, level] : cases) {
        GridLedFrame frame;
        frame.resize(8, 8);
        frame.compose(0, constantProvider(brightness));
        EXPECT_EQ(frame.composedLevels()[5], level) << "brightness " << brightness;
    }
}

TEST(GridCompose, EachKeyShowsTheBrighterOfRippleAndProvider)
{
    GridLedFrame frame;
    frame.resize(8, 8);
    frame.startRipple(1, 1);
    frame.compose(0, constantProvider(0.2f)); // provider level 3
    // The maximum of 5 and 3, not their sum. Key (6, 6) is too far from the press for the ripple
    // to reach, so it shows the provider alone.
    EXPECT_EQ(frame.composedLevels()[indexOf(frame, 1, 1)], 5);
    EXPECT_EQ(frame.composedLevels()[indexOf(frame, 6, 6)], 3);
}

TEST(GridCompose, ProviderLeavingTheWrongCountIsTakenAsDarkWhileRipplesStillShow)
{
    GridLedFrame frame;
    frame.resize(8, 8);
    frame.startRipple(4, 4);
    // Ten levels for 64 keys: the whole provider frame is dropped, not just the missing part. Key
    // (0, 0) was given 1.0 and still has to be dark.
    frame.compose(0, [](int, int, std::vector<float>& levels) { levels.assign(10, 1.0f); });
    EXPECT_EQ(frame.composedLevels()[indexOf(frame, 4, 4)], 5);
    EXPECT_EQ(frame.composedLevels()[indexOf(frame, 0, 0)], 0);
}

TEST(GridCompose, ProviderSeesThePreviousFrameAndTheGridSize)
{
    GridLedFrame frame;
    frame.resize(16, 8);
    std::vector<std::pair<int, int>> sizes;
    std::vector<float> seen;
    // Changes one level in place and leaves the rest, which works because the buffer is handed
    // back from frame to frame: the first call sees 0, the second its own 0.75.
    const GridLedProvider provider = [&](int cols, int rows, std::vector<float>& levels) {
        sizes.emplace_back(cols, rows);
        seen.push_back(levels[0]);
        levels[0] = 0.75f;
    };
    frame.compose(0, provider);
    frame.compose(0, provider);
    EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{16, 8}, {16, 8}}));
    EXPECT_EQ(seen, (std::vector<float>{0.0f, 0.75f}));
}

TEST(GridBlocks, FirstFrameSendsEveryBlockInRowOfBlocksOrderThenOnlyChanges)
{
    GridLedFrame frame;
    frame.resize(16, 16);
    frame.compose(0, constantProvider(0.0f));
    // All four blocks go out although every level is 0, since after a resize nothing has been sent
    // yet.
    auto sent = sendAll(frame);
    ASSERT_EQ(sent.size(), 4u);
    const std::pair<int, int> order[] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::make_pair(sent[i].xOffset, sent[i].yOffset), order[i]);

    frame.compose(seconds(0.016), constantProvider(0.0f));
    EXPECT_TRUE(sendAll(frame).empty()) << "a still grid sends nothing";

    // Key (10, 9) falls in the block at (8, 8), at local index 1 * 8 + 2 = 10, so the other three
    // blocks have to stay unsent.
    frame.compose(seconds(0.016), [](int cols, int rows, std::vector<float>& levels) {
        levels.assign(static_cast<size_t>(cols * rows), 0.0f);
        levels[static_cast<size_t>(9 * cols + 10)] = 1.0f; // key (10, 9)
    });
    sent = sendAll(frame);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].xOffset, 8);
    EXPECT_EQ(sent[0].yOffset, 8);
    EXPECT_EQ(sent[0].levels[1 * 8 + 2], 15); // row 9 - 8, column 10 - 8
}

TEST(GridBlocks, RefusedBlockIsSentAgainAtTheNextFrame)
{
    GridLedFrame frame;
    frame.resize(16, 8);
    frame.compose(0, constantProvider(0.5f));
    int calls = 0;
    frame.sendChangedBlocks([&](int x, int, const uint8_t*) {
        ++calls;
        return x == 0; // the right-hand block is refused
    });
    EXPECT_EQ(calls, 2);
    // The same picture again: the left block was accepted and is unchanged, so only the refusal
    // can bring the right one back.
    frame.compose(seconds(0.016), constantProvider(0.5f));
    const auto sent = sendAll(frame);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].xOffset, 8);
}

TEST(GridBlocks, KeysPastANarrowGridAreZeroAndNeverMakeABlockChange)
{
    GridLedFrame frame;
    // Twelve columns need two blocks. The second starts at column 8, and only its first four
    // columns, 8 to 11, are real keys.
    frame.resize(12, 8);
    frame.compose(0, constantProvider(1.0f));
    auto sent = sendAll(frame);
    ASSERT_EQ(sent.size(), 2u);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(sent[1].levels[static_cast<size_t>(r * 8 + c)], c < 4 ? 15 : 0);
    frame.compose(seconds(0.016), constantProvider(1.0f));
    EXPECT_TRUE(sendAll(frame).empty());
}

TEST(GridBlocks, EmptyOrResetFrameSendsNothing)
{
    GridLedFrame frame;
    // Composing before any resize has to be harmless: the grid has no keys and so no blocks.
    frame.compose(0, constantProvider(1.0f));
    EXPECT_TRUE(sendAll(frame).empty());
    frame.resize(8, 8);
    frame.startRipple(1, 1);
    // Without the reset the press would still be listed and the newly sized grid would have a
    // first block due.
    frame.reset();
    EXPECT_TRUE(frame.ripples().empty());
    EXPECT_TRUE(sendAll(frame).empty());
}

TEST(GridCompose, AFrameAllocatesNothingWhenTheProviderKeepsItsBuffer)
{
    if (!yemt::test::RealtimeGuard::available())
        GTEST_SKIP() << "allocation counting is off in sanitizer builds";
    GridLedFrame frame;
    frame.resize(16, 16);
    // Writes into the buffer it is given without resizing it, so any allocation counted below does
    // not come from the provider.
    const GridLedProvider provider = [](int, int, std::vector<float>& levels) {
        for (auto& level : levels)
            level = 0.25f;
    };
    for (int i = 0; i < 16; ++i)
        frame.startRipple(static_cast<unsigned>(i), static_cast<unsigned>(i));
    // This first frame runs outside the guard, where buffers may still grow. sendAll allocates for
    // its own copies, so the guarded loop uses a bare callback instead.
    frame.compose(0, provider);
    sendAll(frame);
    yemt::test::RealtimeGuard guard;
    // Ten frames of 16 ms make 0.16 s, well within 1.6 s, so all sixteen ripples stay alive
    // throughout the guarded part.
    for (int i = 0; i < 10; ++i) {
        frame.compose(seconds(0.016), provider);
        frame.sendChangedBlocks([](int, int, const uint8_t*) { return true; });
    }
    EXPECT_REALTIME_CLEAN(guard);
}

} // namespace led_frame_test

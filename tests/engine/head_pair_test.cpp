// The two crossfading play heads of a voice: exact reads inside the window,
// crossfade lengths, reverse wraps, and the rule that no cut, wrap, start or
// stop ever makes the output jump (a random property test over many cuts).

#include "engine/HeadPair.h"
#include "tests/engine/loop_harness/LoopHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace yemt {
namespace {

constexpr double kRate = 48000.0;

struct PairFixture {
    std::vector<double> left, right;
    HeadPair pair;
    explicit PairFixture(uint32_t frames, uint32_t ws, uint32_t we, double fade, double (*fill)(uint32_t))
        : left(frames), right(frames)
    {
        for (uint32_t i = 0; i < frames; ++i) {
            left[i] = fill(i);
            right[i] = -fill(i);
        }
        pair.prepare(frames, ws, we, kRate, fade);
    }
    HeadPairSample step() { return pair.renderSample(left.data(), right.data(), uint32_t(left.size())); }
};

double noiseAt(uint32_t i)
{
    uint32_t x = i * 2654435761u + 12345u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return double(x % 20001u) / 10000.0 - 1.0;
}

double sineAt(uint32_t i)
{
    return std::sin(2.0 * M_PI * 50.0 * double(i) / kRate);
}

TEST(PlayHeads, WindowPlaysSampleExactBetweenCrossfades)
{
    PairFixture f(4000, 100, 1100, 0.01, noiseAt);
    for (uint32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(f.step().left, f.left[100 + i]) << i;
    // After the wrap crossfade (480 samples at rate 1) the window start plays again.
    for (uint32_t i = 0; i < 480; ++i)
        f.step();
    for (uint32_t i = 480; i < 1000; ++i) {
        const HeadPairSample s = f.step();
        ASSERT_EQ(s.left, f.left[100 + i]) << i;
        ASSERT_EQ(s.right, f.right[100 + i]) << i;
    }
}

TEST(PlayHeads, CrossfadeCoversFadeTimeWorthOfMaterial)
{
    const struct {
        double rate;
        double fadeSeconds;
        int expectedSamples;
    } cases[] = {{1.0, 0.01, 480}, {2.0, 0.01, 240}, {0.5, 0.01, 960}, {-1.0, 0.01, 480}, {1.0, 0.0, 1}};
    for (const auto& c : cases) {
        PairFixture f(48000, 1000, 11000, c.fadeSeconds, sineAt);
        f.pair.setActiveRate(c.rate);
        int wrapAt = -1;
        int endAt = -1;
        for (int i = 0; i < 30000 && endAt < 0; ++i) {
            const HeadPairSample s = f.step();
            if (s.wrapped && wrapAt < 0)
                wrapAt = i;
            if (wrapAt >= 0 && f.pair.inactiveHead().stopped())
                endAt = i;
        }
        ASSERT_GE(wrapAt, 0) << c.rate;
        EXPECT_EQ(endAt - wrapAt, c.expectedSamples) << "rate " << c.rate << " fade " << c.fadeSeconds;
    }
}

TEST(PlayHeads, ReversePlayRestartsAtTheWindowEnd)
{
    PairFixture f(4000, 100, 200, 0.0, sineAt);
    f.pair.cut(150.0, -1.0);
    for (int i = 0; i < 60; ++i)
        if (f.step().wrapped)
            break;
    EXPECT_EQ(f.pair.activeHead().position, 200.0);
    EXPECT_EQ(f.pair.activeHead().rate, -1.0);
}

TEST(PlayHeads, HeadThatStartsFadingOutStartsFromItsCurrentLevel)
{
    // Each way of ending a head's turn while it is still fading in.
    enum Ending { ExplicitCut, WrapCut, Stop };
    for (Ending ending : {ExplicitCut, WrapCut, Stop}) {
        // The wrap comes when the head passes frame 96, a fifth into its fade-in.
        PairFixture f(48000, 0, ending == WrapCut ? 96 : 40000, 0.01, sineAt);
        f.pair.park();
        f.pair.setPlaying(true); // fades in from 0 over 480 samples
        for (int i = 0; i < 95; ++i)
            f.step();
        if (ending == WrapCut)
            ASSERT_TRUE(f.step().wrapped);
        else
            f.step();
        if (ending == ExplicitCut)
            f.pair.cut(20000.0, 1.0);
        if (ending == Stop)
            f.pair.setPlaying(false);
        const PlayHead& leaving = ending == Stop ? f.pair.activeHead() : f.pair.inactiveHead();
        EXPECT_EQ(leaving.state, uint8_t(HeadState::FadeOut)) << ending;
        EXPECT_NEAR(leaving.fade, 0.2, 0.003)
            << "ending " << ending << ": a head fading in must not jump to full level";
    }
}

TEST(PlayHeads, RedundantPlayDuringAWrapCrossfadeLeavesTheOutgoingHeadFading)
{
    PairFixture f(48000, 0, 1000, 0.01, sineAt);
    while (!f.step().wrapped) {
    }
    for (int i = 0; i < 100; ++i)
        f.step();
    ASSERT_EQ(f.pair.inactiveHead().state, uint8_t(HeadState::FadeOut));
    f.pair.setPlaying(true);
    EXPECT_EQ(f.pair.inactiveHead().state, uint8_t(HeadState::FadeOut));
    for (int i = 0; i < 480; ++i)
        f.step();
    EXPECT_TRUE(f.pair.inactiveHead().stopped()) << "only one head may play once the crossfade is over";
}

TEST(PlayHeads, SeekDuringAStopFadeMovesTheStopPositionInsteadOfStartingAHead)
{
    PairFixture f(48000, 0, 40000, 0.01, sineAt);
    for (int i = 0; i < 5000; ++i)
        f.step();
    f.pair.setPlaying(false);
    for (int i = 0; i < 100; ++i)
        f.step();
    f.pair.cut(0.0, 1.0); // "second press rewinds"
    EXPECT_EQ(f.pair.transportPosition(), 0.0);
    for (int i = 0; i < 600; ++i)
        f.step();
    EXPECT_FALSE(f.pair.isAudible()) << "no head may keep playing after the stop";
    EXPECT_TRUE(f.pair.activeHead().stopped());
    EXPECT_TRUE(f.pair.inactiveHead().stopped());
    EXPECT_EQ(f.pair.transportPosition(), 0.0);
    f.pair.setPlaying(true);
    f.step();
    EXPECT_EQ(f.pair.activeHead().position, 1.0);
}

TEST(PlayHeads, StopThenStartDuringTheFadeResumesTheSameHead)
{
    PairFixture f(48000, 0, 40000, 0.01, sineAt);
    for (int i = 0; i < 1000; ++i)
        f.step();
    f.pair.setPlaying(false);
    for (int i = 0; i < 200; ++i)
        f.step();
    const double level = f.pair.activeHead().fade;
    f.pair.setPlaying(true);
    EXPECT_EQ(f.pair.activeHead().state, uint8_t(HeadState::FadeIn));
    EXPECT_EQ(f.pair.activeHead().fade, level);
    EXPECT_TRUE(f.pair.isRequested());
}

TEST(PlayHeads, NoCutWrapStartOrStopJumpsBeyondTheSignalsOwnSteps)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 40; ++trial) {
        const double fade = 0.005 + 0.045 * unit(rng);
        const uint32_t ws = 2000 + uint32_t(unit(rng) * 4000);
        const uint32_t we = ws + 2000 + uint32_t(unit(rng) * 20000);
        PairFixture f(48000, ws, we, fade, sineAt);
        std::vector<double> out;
        double maxRate = 1.0;
        for (int i = 0; i < 24000; ++i) {
            if (unit(rng) < 0.004) {
                const double r = unit(rng);
                if (r < 0.6) {
                    const double rate = (unit(rng) * 8.0 - 4.0);
                    maxRate = std::max(maxRate, std::fabs(rate));
                    f.pair.cut(ws + unit(rng) * (we - ws), rate);
                } else if (r < 0.8) {
                    f.pair.setPlaying(false);
                } else {
                    f.pair.setPlaying(true);
                }
            }
            if (unit(rng) < 0.002) {
                const double rate = unit(rng) * 8.0 - 4.0;
                maxRate = std::max(maxRate, std::fabs(rate));
                f.pair.setActiveRate(rate);
            }
            out.push_back(f.step().left);
        }
        // Each of the two heads may move by its own slope plus its gain's largest
        // change per sample (the gain curve's slope is at most 3 pi / 4 per unit of
        // fade; one fade step is at most maxRate / (fade x rate) of a unit).
        const double slope = 2.0 * M_PI * 50.0 / kRate * maxRate;
        const double gainStep = 2.36 * maxRate / (fade * kRate);
        const double bound = 2.0 * (slope + gainStep) * 1.001;
        EXPECT_LE(test::largestStep(out), bound) << "trial " << trial << " fade " << fade;
    }
}

} // namespace
} // namespace yemt

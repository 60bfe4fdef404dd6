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
namespace head_pair_test {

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

// The block form of the steady case gives the per-sample form's samples bit for
// bit and leaves the pair where the per-sample form would, stopping before the
// sample that passes the window bound (which wraps on the per-sample path), or
// before nothing when the pair does not loop.
TEST(PlayHeads, SteadyRunsMatchTheSampleBySampleRendering)
{
    struct Case {
        double rate;
        bool fold;
        bool looping;
        double start; // head position, frames
    };
    for (const Case& c :
         {Case{1.0, false, true, 100.0}, Case{0.7937, true, true, 130.25}, Case{-1.26, true, true, 1050.5},
          Case{3.9, false, true, 101.0}, Case{-4.0, false, true, 1099.0}, Case{0.5, false, false, 1095.0},
          Case{-0.3, false, false, 102.0}, Case{0.0, true, true, 600.0}, Case{1.0, false, true, 1.5},
          Case{-1.0, false, true, 3998.5}}) {
        PairFixture sample(4000, 100, 1100, 0.01, noiseAt);
        PairFixture block(4000, 100, 1100, 0.01, noiseAt);
        for (PairFixture* f : {&sample, &block}) {
            f->pair.setFoldReadsIntoWindow(c.fold);
            f->pair.setLooping(c.looping);
            if (c.rate == 0.0) {
                f->pair.setActiveRate(0.0); // a head standing still never finishes a fade
            } else {
                f->pair.cut(c.start, c.rate);
                for (int i = 0; i < 5000 && !f->pair.isSteady(); ++i) // through the cut's crossfade
                    f->step();
            }
            ASSERT_TRUE(f->pair.isSteady()) << c.rate;
        }
        uint32_t rendered = 0;
        for (int round = 0; round < 8 && rendered < 3000; ++round) {
            std::vector<double> l(512, 9.0), r(512, 9.0);
            const uint32_t done =
                block.pair.renderSteadyRun(block.left.data(), block.right.data(), 4000, l.data(), r.data(), 512);
            for (uint32_t k = 0; k < done; ++k) {
                const HeadPairSample s = sample.step();
                ASSERT_EQ(s.left, l[k]) << c.rate << " sample " << rendered + k;
                ASSERT_EQ(s.right, r[k]) << c.rate << " sample " << rendered + k;
                ASSERT_EQ(s.wrapped, 0);
            }
            EXPECT_EQ(l[done < 512 ? done : 511] == 9.0, done < 512) << "wrote past the run";
            rendered += done;
            ASSERT_EQ(block.pair.activeHead().position, sample.pair.activeHead().position) << c.rate;
            if (done < 512) {
                // The next sample wraps: it is the per-sample path's, and then the
                // pair is crossfading, not steady.
                ASSERT_TRUE(c.looping) << c.rate;
                ASSERT_EQ(sample.step().wrapped, 1) << c.rate;
                ASSERT_EQ(block.step().wrapped, 1) << c.rate;
                EXPECT_FALSE(block.pair.isSteady());
                EXPECT_EQ(
                    block.pair.renderSteadyRun(block.left.data(), block.right.data(), 4000, l.data(), r.data(), 512),
                    0u);
                for (int i = 0; i < 5000 && !block.pair.isSteady(); ++i) // the crossfade, both ways alike
                    ASSERT_EQ(sample.step().left, block.step().left);
            }
        }
        EXPECT_GE(rendered, 1000u) << c.rate;
    }
}

} // namespace head_pair_test
} // namespace yemt

// The post high-pass and low-pass filters of a loop, measured from rendered
// sines: corner gain, slope, exact bypass at the defaults, the limits of their
// settings, and settings changed from another thread while audio runs.

#include "engine/ReferenceRendering.h"
#include "engine/dsp/PostFilterStage.h"
#include "engine/dsp/TapeStage.h"
#include "tests/engine/dsp_signals/BlockAgainstSamples.h"
#include "tests/engine/dsp_signals/SineMeasure.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <random>
#include <type_traits>

namespace yemt {
namespace post_filter_test {

using test::sineGainDb;

enum class Kind { Highpass, Lowpass };

PostFilterStage makeStage(Kind kind, double cutoffHz, double sampleRate, double q = PostFilterStage::kDefaultQ)
{
    PostFilterStage stage;
    stage.setSampleRate(sampleRate);
    if (kind == Kind::Highpass) {
        stage.setHighpassHz(cutoffHz);
        stage.setHighpassQ(q);
    } else {
        stage.setLowpassHz(cutoffHz);
        stage.setLowpassQ(q);
    }
    stage.applyPendingSettings();
    return stage;
}

double gainDb(PostFilterStage& stage, double hz, double sampleRate)
{
    return sineGainDb([&](double& l, double& r) { stage.process(l, r); }, hz, sampleRate);
}

struct ResponseCase {
    Kind kind;
    double cutoffHz;
    double sampleRate;
};

// GoogleTest names each case by its value (and CTest after it): printed
// field by field, not as the struct's bytes, whose padding is undefined.
void PrintTo(const ResponseCase& c, std::ostream* out)
{
    *out << (c.kind == Kind::Highpass ? "high-pass " : "low-pass ") << c.cutoffHz << " Hz at " << c.sampleRate << " Hz";
}

class PostFilterResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(PostFilterResponse, IsSixDbDownAtTheCornerAndFallsTwentyFourDbPerOctaveBeyond)
{
    const auto c = GetParam();
    auto stage = makeStage(c.kind, c.cutoffHz, c.sampleRate);

    // Two Butterworth-Q sections: -3 dB each at the corner.
    EXPECT_NEAR(gainDb(stage, c.cutoffHz, c.sampleRate), -6.02, 0.1);

    // Far into the stop band, one octave further costs 24 dB.
    const double far = c.kind == Kind::Highpass ? c.cutoffHz / 8.0 : c.cutoffHz * 4.0;
    const double farther = c.kind == Kind::Highpass ? far / 2.0 : far * 2.0;
    const double slope = gainDb(stage, far, c.sampleRate) - gainDb(stage, farther, c.sampleRate);
    EXPECT_NEAR(slope, 24.0, 1.5) << "between " << far << " and " << farther << " Hz";

    // The pass band is flat.
    const double pass = c.kind == Kind::Highpass ? c.cutoffHz * 8.0 : c.cutoffHz / 8.0;
    EXPECT_NEAR(gainDb(stage, pass, c.sampleRate), 0.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    Corners, PostFilterResponse,
    ::testing::Values(ResponseCase{Kind::Highpass, 100.0, 48000.0}, ResponseCase{Kind::Highpass, 1000.0, 48000.0},
                      ResponseCase{Kind::Highpass, 400.0, 44100.0}, ResponseCase{Kind::Lowpass, 500.0, 48000.0},
                      ResponseCase{Kind::Lowpass, 250.0, 48000.0}, ResponseCase{Kind::Lowpass, 800.0, 96000.0}));

TEST(PostFilter, DefaultsPassTheSignalBitExactly)
{
    PostFilterStage stage;
    stage.setSampleRate(48000.0);
    stage.applyPendingSettings();
    EXPECT_TRUE(stage.isHighpassBypassed());
    EXPECT_TRUE(stage.isLowpassBypassed());

    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (int i = 0; i < 1000; ++i) {
        const double inL = noise(rng);
        const double inR = noise(rng);
        double l = inL;
        double r = inR;
        stage.process(l, r);
        ASSERT_EQ(l, inL);
        ASSERT_EQ(r, inR);
    }
}

TEST(PostFilter, ATinyMoveOffTheDefaultEngagesTheFilterAndReturningBypassesIt)
{
    PostFilterStage stage;
    stage.setSampleRate(48000.0);
    // The default is matched within 1e-9 Hz; 1e-8 Hz off is off.
    stage.setHighpassHz(10.00000001);
    stage.applyPendingSettings();
    EXPECT_FALSE(stage.isHighpassBypassed());
    stage.setHighpassHz(10.0);
    stage.applyPendingSettings();
    EXPECT_TRUE(stage.isHighpassBypassed());

    stage.setLowpassQ(0.8);
    stage.applyPendingSettings();
    EXPECT_FALSE(stage.isLowpassBypassed());
    stage.setLowpassQ(PostFilterStage::kDefaultQ);
    stage.applyPendingSettings();
    EXPECT_TRUE(stage.isLowpassBypassed());
}

TEST(PostFilter, AFilterThatReturnsToThePathStartsFromSilence)
{
    // Run a busy high-pass, bypass it, engage it again: its first samples
    // must match a fresh filter's, not continue the old state.
    PostFilterStage used = makeStage(Kind::Highpass, 1000.0, 48000.0);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (int i = 0; i < 500; ++i) {
        double l = noise(rng), r = noise(rng);
        used.process(l, r);
    }
    used.setHighpassHz(PostFilterStage::kDefaultHighpassHz);
    used.applyPendingSettings();
    used.setHighpassHz(1000.0);
    used.applyPendingSettings();

    PostFilterStage fresh = makeStage(Kind::Highpass, 1000.0, 48000.0);
    for (int i = 0; i < 64; ++i) {
        const double in = i == 0 ? 1.0 : 0.0;
        double ul = in, ur = in, fl = in, fr = in;
        used.process(ul, ur);
        fresh.process(fl, fr);
        ASSERT_DOUBLE_EQ(ul, fl) << "sample " << i;
        ASSERT_DOUBLE_EQ(ur, fr) << "sample " << i;
    }
}

struct CutoffLimitCase {
    double requestedHz;
    double sampleRate;
    double storedHz;
};

// The block form skips filters that sit at rest on a silent block; it must still
// give the sample form's bits through signal, a decay to rest and signal again.
// Blocks of two and of odd lengths cover the ends of the block form that runs
// the two sections a sample apart.
TEST(PostFilter, BlocksGiveTheSameBitsAsSamplesThroughSilenceAndBack)
{
    for (uint32_t block : {2u, 3u, 4u, 5u, 32u, 1023u}) {
        for (bool narrow : {false, true}) { // narrow: the forms a processor without AVX runs
            useNarrowVectors(narrow);
            PostFilterStage bySample, byBlock;
            for (PostFilterStage* p : {&bySample, &byBlock}) {
                p->setHighpassHz(80.0);
                p->setLowpassHz(12000.0);
                p->applyPendingSettings();
            }
            // The silence is +0.0, as the tape stage before it gives at rest.
            const auto r = test::compareThroughSilence(bySample, byBlock, block, 4800, 10 * 48000, false);
            useNarrowVectors(false);
            EXPECT_EQ(r.mismatches, 0u) << "blocks of " << block << (narrow ? ", narrow vectors" : "");
            EXPECT_EQ(r.lastSilenceNotZero, 0u) << "blocks of " << block; // it did come to rest
        }
    }
}

// A section run in front of the filters in their pass (the tape stage's bass
// shelf) against the same section sample by sample before process(): every
// combination of engaged filters, blocks shorter and longer than the five-section
// pipeline, narrow and wide vectors, through signal, silence and signal again.
TEST(PostFilter, AFrontSectionInTheFiltersPassGivesTheBitsOfRunningItFirst)
{
    struct FrontAndFilters {
        BiquadCoefficients front = TapeStage::lowShelfCoefficients(110.0, 12.0, 0.7, 48000.0);
        BiquadStereoState frontState;
        PostFilterStage filters;

        void process(double& left, double& right)
        {
            left = processBiquad(front, frontState.left, left);
            right = processBiquad(front, frontState.right, right);
            filters.process(left, right);
        }
        void processBlock(double* left, double* right, uint32_t frames)
        {
            filters.processBlockAfter(front, frontState, left, right, frames);
        }
    };
    struct Filters {
        bool highpass;
        bool lowpass;
    };
    for (const Filters f : {Filters{true, true}, Filters{true, false}, Filters{false, true}, Filters{false, false}}) {
        for (uint32_t block : {1u, 4u, 5u, 6u, 64u, 1023u}) {
            for (bool narrow : {false, true}) {
                useNarrowVectors(narrow);
                FrontAndFilters bySample, byBlock;
                for (FrontAndFilters* p : {&bySample, &byBlock}) {
                    if (f.highpass)
                        p->filters.setHighpassHz(80.0);
                    if (f.lowpass)
                        p->filters.setLowpassHz(12000.0);
                    p->filters.applyPendingSettings();
                }
                const auto r = test::compareThroughSilence(bySample, byBlock, block, 4800, 48000, false);
                useNarrowVectors(false);
                EXPECT_EQ(r.mismatches, 0u) << "high-pass " << f.highpass << ", low-pass " << f.lowpass
                                            << ", blocks of " << block << (narrow ? ", narrow vectors" : "");
            }
        }
    }
}

TEST(PostFilter, CutoffsAreLimitedToTheAudibleRangeAndBelowNyquist)
{
    const CutoffLimitCase cases[] = {
        {5.0, 48000.0, 10.0},  {30000.0, 48000.0, 18000.0},  {18000.0, 32000.0, 14400.0},
        {-1.0, 48000.0, 10.0}, {INFINITY, 48000.0, 18000.0}, {2500.0, 48000.0, 2500.0},
    };
    for (const auto& c : cases) {
        PostFilterStage stage;
        stage.setSampleRate(c.sampleRate);
        EXPECT_TRUE(stage.setHighpassHz(c.requestedHz));
        EXPECT_TRUE(stage.setLowpassHz(c.requestedHz));
        EXPECT_DOUBLE_EQ(stage.highpassHz(), c.storedHz) << c.requestedHz << " at " << c.sampleRate;
        EXPECT_DOUBLE_EQ(stage.lowpassHz(), c.storedHz) << c.requestedHz << " at " << c.sampleRate;
    }
}

TEST(PostFilter, AtLowSampleRatesTheDefaultLowpassBecomesAudibleAndIsNotBypassed)
{
    PostFilterStage stage;
    stage.setSampleRate(32000.0);
    stage.applyPendingSettings();
    EXPECT_DOUBLE_EQ(stage.lowpassHz(), 14400.0);
    EXPECT_FALSE(stage.isLowpassBypassed());
    EXPECT_TRUE(stage.isHighpassBypassed());
}

TEST(PostFilter, QIsLimitedAndANonFiniteQFallsBackToButterworth)
{
    const std::pair<double, double> cases[] = {{0.0, 0.1},
                                               {20.0, 10.0},
                                               {NAN, PostFilterStage::kDefaultQ},
                                               {INFINITY, PostFilterStage::kDefaultQ},
                                               {-INFINITY, PostFilterStage::kDefaultQ},
                                               {2.0, 2.0}};
    for (const auto& [requested, stored] : cases) {
        PostFilterStage stage;
        stage.setHighpassQ(requested);
        stage.setLowpassQ(requested);
        EXPECT_DOUBLE_EQ(stage.highpassQ(), stored) << requested;
        EXPECT_DOUBLE_EQ(stage.lowpassQ(), stored) << requested;
    }
}

TEST(PostFilter, ANanCutoffIsRefusedAndChangesNothing)
{
    PostFilterStage stage = makeStage(Kind::Lowpass, 3000.0, 48000.0);
    EXPECT_FALSE(stage.setLowpassHz(NAN));
    EXPECT_FALSE(stage.setHighpassHz(NAN));
    stage.applyPendingSettings();
    EXPECT_DOUBLE_EQ(stage.lowpassHz(), 3000.0);
    EXPECT_DOUBLE_EQ(stage.highpassHz(), PostFilterStage::kDefaultHighpassHz);
    EXPECT_NEAR(gainDb(stage, 3000.0, 48000.0), -6.02, 0.1);
}

TEST(PostFilter, ProcessingAndPickingUpSettingsIsRealtimeSafe)
{
    PostFilterStage stage = makeStage(Kind::Highpass, 200.0, 48000.0);
    test::RealtimeGuard guard;
    for (int block = 0; block < 10; ++block) {
        stage.setLowpassHz(1000.0 + block);
        stage.applyPendingSettings();
        for (int i = 0; i < 256; ++i) {
            double l = 0.5, r = -0.5;
            stage.process(l, r);
        }
    }
    if (test::RealtimeGuard::available())
        EXPECT_REALTIME_CLEAN(guard);
}

// A voice puts its stages back to the defaults by assigning fresh ones.
static_assert(std::is_copy_assignable_v<PostFilterStage>);

TEST(PostFilter, AssigningAFreshStageBypassesBothFiltersAgain)
{
    PostFilterStage stage = makeStage(Kind::Lowpass, 500.0, 48000.0);
    ASSERT_FALSE(stage.isLowpassBypassed());
    stage = PostFilterStage();
    stage.applyPendingSettings();
    EXPECT_TRUE(stage.isLowpassBypassed());
    EXPECT_DOUBLE_EQ(stage.lowpassHz(), PostFilterStage::kDefaultLowpassHz);
}

} // namespace post_filter_test
} // namespace yemt

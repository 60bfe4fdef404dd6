// The tape stage of a loop: bass shelf gains, a DC blocker that removes
// offsets without thinning the bass, what the defaults do to quiet and loud
// signals, that the bias reaches the sound, the limits of the settings, and
// recovery from non-finite input.

#include "engine/dsp/TapeStage.h"
#include "engine/dsp/VectorSaturate.h"
#include "tests/engine/dsp_signals/BlockAgainstSamples.h"
#include "tests/engine/dsp_signals/SineMeasure.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <numeric>
#include <type_traits>
#include <vector>

namespace yemt {
namespace tape_stage_test {

using test::amplitudeAt;
using test::kTwoPi;
using test::renderSine;
using test::toDb;

// Evaluates the biquad's transfer function on the unit circle, where z1 stands for a delay of one
// sample. The denominator starts at 1 because the coefficients are already divided by a0. At 0 Hz
// z1 is 1 and at half the sample rate it is -1.
std::complex<double> responseAt(const BiquadCoefficients& c, double hz, double sampleRate)
{
    const auto z1 = std::polar(1.0, -kTwoPi * hz / sampleRate);
    const auto z2 = z1 * z1;
    return (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
}

struct ShelfCase {
    double hz;
    double boostDb;
    double q;
    double sampleRate;
};

// At DC a delay changes nothing, so the response is the plain sum of the b's over that of the a's;
// at Nyquist a delay of one sample flips the sign, so b1 and a1 are subtracted. A boost of 24 dB
// must give a DC gain of 10^1.2, about 15.85, while Nyquist stays at 1.
TEST(TapeStage, BassShelfRaisesDcByItsBoostAndLeavesNyquistAlone)
{
    const ShelfCase cases[] = {
        {110.0, 24.0, 0.7071067811865476, 48000.0},
        {32.70319566257483, 6.0, 0.25, 44100.0},
        {261.6255653005986, 12.0, 4.0, 96000.0},
        {60.0, 0.5, 1.0, 48000.0},
    };
    for (const auto& c : cases) {
        const auto k = TapeStage::lowShelfCoefficients(c.hz, c.boostDb, c.q, c.sampleRate);
        const double dc = (k.b0 + k.b1 + k.b2) / (1.0 + k.a1 + k.a2);
        const double nyquist = (k.b0 - k.b1 + k.b2) / (1.0 - k.a1 + k.a2);
        EXPECT_NEAR(dc, std::pow(10.0, c.boostDb / 20.0), 1e-9) << c.hz << " Hz " << c.boostDb << " dB";
        EXPECT_NEAR(nyquist, 1.0, 1e-9) << c.hz << " Hz " << c.boostDb << " dB";
    }
}

// The comparison is exact on purpose: with b0 at 1 and the rest at 0 the filter returns its input
// unchanged, with no rounding residue that depends on the frequency or Q.
TEST(TapeStage, NoBoostMeansNoShelfWhateverTheFrequencyAndQ)
{
    for (double hz : {40.0, 110.0, 250.0})
        for (double q : {0.25, 1.0, 4.0}) {
            const auto k = TapeStage::lowShelfCoefficients(hz, 0.0, q, 48000.0);
            EXPECT_EQ(k.b0, 1.0);
            EXPECT_EQ(k.b1, 0.0);
            EXPECT_EQ(k.b2, 0.0);
            EXPECT_EQ(k.a1, 0.0);
            EXPECT_EQ(k.a2, 0.0);
        }
}

// Measures the whole stage with a sine and compares it with the product of the two linear filters'
// responses. This works because the signal is too small for the saturators to bend it.
TEST(TapeStage, RenderedBassBoostMatchesTheShelfTimesTheDcBlocker)
{
    const double rate = 48000.0;
    TapeStage tape;
    tape.setSampleRate(rate);
    tape.setBassBoostDb(12.0);
    tape.setBassFrequency(200.0);
    tape.applyPendingSettings();

    // Far enough below the 200 Hz shelf to get nearly the full 12 dB, which is why the last check
    // can ask for more than 10 dB.
    const double hz = 40.0;
    const double amplitude = 0.001; // small enough that both tanh stages are linear
    const auto out = renderSine([&](double& l, double& r) { tape.process(l, r); }, hz, rate, amplitude, 0.5, 1.0);
    const double measuredDb = toDb(amplitudeAt(out, hz, rate) / amplitude);

    // No Q was set on the stage, so the prediction relies on its default being the 0.707 passed
    // here.
    const auto shelf = TapeStage::lowShelfCoefficients(200.0, 12.0, 0.7071067811865476, rate);
    const double pole = TapeStage::dcBlockerPole(rate);
    const auto z1 = std::polar(1.0, -kTwoPi * hz / rate);
    // Magnitude of y = x - x1 + pole * y1. With a 5 Hz corner it costs about 0.07 dB at 40 Hz,
    // more than the 0.05 dB tolerance, so the shelf alone would not predict the result.
    const double dcBlocker = std::abs((1.0 - z1) / (1.0 - pole * z1));
    const double expectedDb = toDb(std::abs(responseAt(shelf, hz, rate)) * dcBlocker);
    EXPECT_NEAR(measuredDb, expectedDb, 0.05);
    EXPECT_GT(measuredDb, 10.0);
}

// The test parameter is the sample rate: the blocker's pole depends on it, so its behaviour has to
// hold at several.
class DcBlocker : public ::testing::TestWithParam<double> {};

// The offset is five times the sine's amplitude, and the mean must fall to less than 1/500 of it.
// The sine may lose half a decibel: a 5 Hz corner takes about 0.26 dB from 20 Hz and 0.04 dB from
// 50 Hz.
TEST_P(DcBlocker, RemovesAnOffsetAndKeepsTheBass)
{
    const double rate = GetParam();
    for (double hz : {20.0, 50.0}) {
        TapeStage tape;
        tape.setSampleRate(rate);
        tape.applyPendingSettings();
        const double amplitude = 0.01;
        const auto out = renderSine([&](double& l, double& r) { tape.process(l, r); }, hz, rate, amplitude, 1.0, 1.0,
                                    /*offset*/ 0.05);
        const double mean = std::accumulate(out.begin(), out.end(), 0.0) / double(out.size());
        EXPECT_LT(std::fabs(mean), 1e-4) << hz << " Hz at " << rate;
        const double db = toDb(amplitudeAt(out, hz, rate) / amplitude);
        EXPECT_NEAR(db, 0.0, 0.5) << hz << " Hz at " << rate;
    }
}

INSTANTIATE_TEST_SUITE_P(SampleRates, DcBlocker, ::testing::Values(44100.0, 48000.0, 96000.0, 192000.0));

// The pole has to move towards 1 as the rate rises, or the corner would rise with it. For 5 Hz at
// 48 kHz, 1 - p is about 0.00065; at 192 kHz it is a quarter of that.
TEST(TapeStage, DcBlockerCornerIsAFewHertzAtAnyRate)
{
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
        const double pole = TapeStage::dcBlockerPole(rate);
        // -3 dB frequency of y = x - x1 + p y1 is about (1 - p) fs / 2 pi.
        const double cornerHz = (1.0 - pole) * rate / kTwoPi;
        EXPECT_NEAR(cornerHz, 5.0, 0.1) << rate;
    }
}

// One stage renders the quiet signal and then the loud one, without a reset between them.
TEST(TapeStage, DefaultsKeepAQuietSignalAndLimitALoudOne)
{
    TapeStage tape;
    tape.setSampleRate(48000.0);
    tape.applyPendingSettings();
    double worstQuietError = 0.0;
    double loudPeak = 0.0;
    for (int i = 0; i < 48000; ++i) {
        const double phase = kTwoPi * 1000.0 * i / 48000.0;
        double l = 0.01 * std::sin(phase);
        double r = 0.01 * std::cos(phase);
        const double inL = l;
        tape.process(l, r);
        // Skips the first 100 ms, about three time constants of the DC blocker. What error remains
        // is mostly the blocker's phase lead: about 0.005 radians at 1 kHz, or 5e-5 on an
        // amplitude of 0.01. The two tanh stages add less than 1e-6.
        if (i > 4800)
            worstQuietError = std::max(worstQuietError, std::fabs(l - inL));
    }
    for (int i = 0; i < 48000; ++i) {
        double l = 10.0 * std::sin(kTwoPi * 100.0 * i / 48000.0);
        double r = -l;
        tape.process(l, r);
        loudPeak = std::max(loudPeak, std::max(std::fabs(l), std::fabs(r)));
    }
    EXPECT_LT(worstQuietError, 1e-4);
    // With no shelf boost the second tanh is the last to shape the level, so the peak stays under
    // 1. The first tanh flattens the sine to nearly +-1 and tanh(1) is 0.76, hence the lower bound
    // of 0.7.
    EXPECT_LT(loudPeak, 1.0);
    EXPECT_GT(loudPeak, 0.7);
}

TEST(TapeStage, FollowsTheStagesInTheirOrderSampleBySample)
{
    // Reference: drive, follower, tanh with the bias offset, DC blocker, tanh,
    // shelf, written out with the standard library's tanh.
    const double rate = 44100.0;
    TapeStage tape;
    tape.setSampleRate(rate);
    tape.setPregain(3.0);
    tape.setBias(-0.7);
    tape.setBassBoostDb(9.0);
    tape.setBassFrequency(80.0);
    tape.setBassQ(1.3);
    tape.applyPendingSettings();

    const auto shelf = TapeStage::lowShelfCoefficients(80.0, 9.0, 1.3, rate);
    const double pole = TapeStage::dcBlockerPole(rate);
    // One-pole coefficients for time constants of 1 ms up and 20 ms down. The larger the
    // coefficient, the more of the old envelope is kept.
    const double attack = std::exp(-1.0 / (rate * 0.001));
    const double release = std::exp(-1.0 / (rate * 0.02));
    double envelope = 0.0;
    // The blocker and the shelf keep separate state for the two channels, while the envelope above
    // is shared by both.
    double dcIn[2] = {}, dcOut[2] = {};
    BiquadChannelState shelfState[2];
    double worst = 0.0;
    for (int i = 0; i < 20000; ++i) {
        // The constant offset and the slow cosine give the DC blocker something to remove, so a
        // wrong pole or a stage out of order shows in the difference.
        double x[2] = {0.8 * std::sin(0.013 * i) + 0.1, 0.5 * std::sin(0.031 * i) - 0.2 * std::cos(0.002 * i)};
        double l = x[0], r = x[1];
        tape.process(l, r);

        // The follower sees the signal after the drive, so the pregain must come first.
        for (double& v : x)
            v *= 3.0;
        const double peak = std::max(std::fabs(x[0]), std::fabs(x[1]));
        const double c = peak > envelope ? attack : release;
        // The envelope is updated before the bias uses it in the same sample. At i = 0 the driven
        // inputs are 0.3 and -0.6, so the peak is 0.6, the envelope becomes about 0.0135 and the
        // left tanh receives 0.3 - 0.7 * 0.0135, about 0.2906.
        envelope = (1.0 - c) * peak + c * envelope;
        double expected[2];
        for (int ch = 0; ch < 2; ++ch) {
            const double first = std::tanh(x[ch] - 0.7 * envelope);
            const double blocked = first - dcIn[ch] + pole * dcOut[ch];
            dcIn[ch] = first;
            dcOut[ch] = blocked;
            // The shelf comes after the second tanh, so its boost is not limited and the output
            // may exceed +-1.
            expected[ch] = processBiquad(shelf, shelfState[ch], std::tanh(blocked));
        }
        worst = std::max({worst, std::fabs(l - expected[0]), std::fabs(r - expected[1])});
    }
    EXPECT_LT(worst, 1e-12);
}

// The block form skips the arithmetic once a silent stage has settled to zero;
// it must still give the sample form's bits through the burst, the long decay to
// rest and the return of signal.
TEST(TapeStage, BlocksGiveTheSameBitsAsSamplesThroughSilenceAndBack)
{
    TapeStage bySample, byBlock;
    for (TapeStage* t : {&bySample, &byBlock}) {
        t->setPregain(4.0);
        t->setBias(0.5);
        t->setBassBoostDb(6.0);
        t->applyPendingSettings();
    }
    // The DC blocker needs some 25 s of silence to reach zero; the silence holds
    // zeros of both signs. Blocks longer than the follower's slice, and of odd
    // length, reach the ends of its vector passes.
    for (uint32_t block : {64u, 615u, 1000u}) {
        // Fresh copies for this block length, so that what an earlier length left in the filters
        // cannot affect the comparison.
        TapeStage sampleCopy = bySample, blockCopy = byBlock;
        // The blocker's output shrinks by a factor of e in about 32 ms, and a double reaches zero
        // only after some 744 such steps. The 40 s given here, at the default 48 kHz, leave room
        // beyond that.
        const auto r = test::compareThroughSilence(sampleCopy, blockCopy, block, 48000, 40 * 48000, true);
        EXPECT_EQ(r.mismatches, 0u) << "blocks of " << block;
        EXPECT_EQ(r.lastSilenceNotZero, 0u) << "blocks of " << block; // it did come to rest
    }
}

// Samples the guard silences (not finite, or beyond 1e6) at every place of a
// block: the block form must silence exactly the ones the sample form does.
TEST(TapeStage, BadSamplesInsideABlockAreSilencedAsSampleBySample)
{
    // Exactly +-1e6 is still let through, and the last two values lie just past the limit, so a
    // comparison that is strict in one form and not in the other is caught.
    const double bad[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 1e6, -1e6, 1.0000000001e6, -1.0000000001e6};
    TapeStage bySample, byBlock;
    for (TapeStage* t : {&bySample, &byBlock}) {
        t->setPregain(2.0);
        t->setBias(0.7);
        t->setBassBoostDb(6.0);
        t->applyPendingSettings();
    }
    // A prime length: steps of 7 and 11 samples from block to block take the bad sample through
    // all 37 places, whatever lane or remainder these fall in.
    const uint32_t block = 37;
    uint64_t mismatches = 0;
    for (uint32_t b = 0; b < 200; ++b) {
        double left[block], right[block];
        for (uint32_t i = 0; i < block; ++i) {
            left[i] = 0.4 * std::sin(0.02 * (b * block + i));
            right[i] = -0.3 * std::sin(0.05 * (b * block + i));
        }
        // The right channel's value is three entries ahead of the left's. In block 1, left[7] is
        // INFINITY and right[11] is -1e300; in every 37th block both bad samples fall on index 0.
        const std::size_t k = b % std::size(bad);
        left[(b * 7) % block] = bad[k];
        right[(b * 11) % block] = bad[(k + 3) % std::size(bad)];
        double blockLeft[block], blockRight[block];
        // Copied before the sample form runs, because it overwrites left and right in place.
        std::copy(left, left + block, blockLeft);
        std::copy(right, right + block, blockRight);
        for (uint32_t i = 0; i < block; ++i)
            bySample.process(left[i], right[i]);
        byBlock.processBlock(blockLeft, blockRight, block);
        for (uint32_t i = 0; i < block; ++i) {
            ASSERT_TRUE(std::isfinite(blockLeft[i]) && std::isfinite(blockRight[i])) << "block " << b;
            // Compares bits rather than values, so that 0.0 and -0.0 count as different. Both
            // stages keep their state across the 200 blocks, so a difference in state can also
            // show up later.
            if (std::memcmp(&left[i], &blockLeft[i], sizeof(double)) != 0
                || std::memcmp(&right[i], &blockRight[i], sizeof(double)) != 0)
                ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(TapeStage, BiasMakesTheSaturationAsymmetric)
{
    // A symmetric saturator makes odd harmonics only; the bias shifts the
    // first tanh by the envelope, which shows as a second harmonic.
    const double rate = 48000.0;
    const double hz = 200.0;
    // Builds a new stage for each bias, so no envelope or filter state carries over. Dividing by
    // the fundamental makes the result independent of the output level: -100 dB is a ratio of
    // 1e-5, -30 dB about 0.03.
    auto secondHarmonicDb = [&](double bias) {
        TapeStage tape;
        tape.setSampleRate(rate);
        tape.setPregain(2.0);
        tape.setBias(bias);
        tape.applyPendingSettings();
        const auto out = renderSine([&](double& l, double& r) { tape.process(l, r); }, hz, rate, 0.5, 0.2, 0.5);
        return toDb(amplitudeAt(out, 2.0 * hz, rate) / amplitudeAt(out, hz, rate));
    };
    EXPECT_LT(secondHarmonicDb(0.0), -100.0);
    EXPECT_GT(secondHarmonicDb(1.0), -30.0);
}

// The larger magnitude is on the right channel and negative, so this fails if the follower watches
// only the left or forgets the sign. After the pregain of 2 the peak is 0.8.
TEST(TapeStage, EnvelopeFollowsThePeakOfBothChannels)
{
    TapeStage tape;
    tape.setSampleRate(48000.0);
    tape.setPregain(2.0);
    tape.applyPendingSettings();
    for (int i = 0; i < 480; ++i) { // 10 ms: ten attack time constants
        double l = 0.1, r = -0.4;
        tape.process(l, r);
    }
    // After ten time constants the envelope is short of its goal by 0.8 * e^-10, about 4e-5, well
    // inside the tolerance.
    EXPECT_NEAR(tape.envelope(), 0.8, 1e-3);
    for (int i = 0; i < 960; ++i) { // 20 ms of silence: one release time constant
        double l = 0.0, r = 0.0;
        tape.process(l, r);
    }
    EXPECT_NEAR(tape.envelope(), 0.8 * std::exp(-1.0), 1e-3);
}

// Holds a setter and its getter as member pointers, so one loop can check settings of different
// names. The getter must return stored after the setter was given requested.
struct LimitCase {
    const char* name;
    bool (TapeStage::*set)(double);
    double (TapeStage::*get)() const;
    double requested;
    double stored;
};

TEST(TapeStage, SettingsAreLimitedToTheirRanges)
{
    const LimitCase cases[] = {
        {"bias high", &TapeStage::setBias, &TapeStage::bias, 3.0, 2.0},
        {"bias low", &TapeStage::setBias, &TapeStage::bias, -INFINITY, -2.0},
        {"pregain low", &TapeStage::setPregain, &TapeStage::pregain, -1.0, 0.0},
        {"pregain high", &TapeStage::setPregain, &TapeStage::pregain, 20.0, 16.0},
        {"bass low", &TapeStage::setBassFrequency, &TapeStage::bassFrequencyHz, 10.0, TapeStage::kMinBassHz},
        {"bass high", &TapeStage::setBassFrequency, &TapeStage::bassFrequencyHz, 1000.0, TapeStage::kMaxBassHz},
        {"boost high", &TapeStage::setBassBoostDb, &TapeStage::bassBoostDb, 30.0, 24.0},
        {"boost low", &TapeStage::setBassBoostDb, &TapeStage::bassBoostDb, -6.0, 0.0},
        {"q low", &TapeStage::setBassQ, &TapeStage::bassQ, 0.1, 0.25},
        {"q high", &TapeStage::setBassQ, &TapeStage::bassQ, 8.0, 4.0},
    };
    for (const auto& c : cases) {
        TapeStage tape;
        // A value out of range is still accepted: the setter returns true and stores the nearest
        // limit, even for -INFINITY. The getter shows it at once, without applyPendingSettings.
        EXPECT_TRUE((tape.*c.set)(c.requested)) << c.name;
        EXPECT_DOUBLE_EQ((tape.*c.get)(), c.stored) << c.name;
        // A NaN is refused and leaves the stored value alone.
        EXPECT_FALSE((tape.*c.set)(NAN)) << c.name;
        EXPECT_DOUBLE_EQ((tape.*c.get)(), c.stored) << c.name;
    }
}

// The envelope, the DC blocker and the shelf feed their own past back in, so one NaN that got into
// them would return in all later samples. 1e300 is finite but large enough to overflow in later
// arithmetic.
TEST(TapeStage, NonFiniteInputNeverPoisonsTheStage)
{
    const double bad[] = {NAN, INFINITY, -INFINITY, 1e300};
    for (double badSample : bad) {
        TapeStage tape;
        tape.setSampleRate(48000.0);
        tape.setBassBoostDb(12.0);
        tape.setBias(1.0);
        tape.applyPendingSettings();
        // The bad sample is on one channel alone, yet both outputs are checked because the
        // envelope is shared.
        double l = badSample, r = 0.2;
        tape.process(l, r);
        EXPECT_TRUE(std::isfinite(l) && std::isfinite(r)) << badSample;
        // After the envelope's release and the blocker's settling, a quiet
        // input is quiet again.
        double peak = 0.0;
        for (int i = 0; i < 96000; ++i) {
            double a = 0.001 * std::sin(kTwoPi * 440.0 * i / 48000.0), b = a;
            tape.process(a, b);
            ASSERT_TRUE(std::isfinite(a) && std::isfinite(b)) << badSample << " sample " << i;
            if (i > 48000)
                peak = std::max(peak, std::fabs(a));
        }
        // The shelf's full 12 dB would raise the 0.001 input to about 0.004, so a peak of 0.01 or
        // more means something of the bad sample is still ringing.
        EXPECT_LT(peak, 0.01) << badSample;
    }
}

// A voice puts its stages back to the defaults by assigning fresh ones.
static_assert(std::is_copy_assignable_v<TapeStage>);

// Assignment replaces the sample rate too, so whoever resets a stage this way must set the rate
// again if it is not 48 kHz.
TEST(TapeStage, AssigningAFreshStageRestoresTheDefaultsAndCopiesKeepSettings)
{
    TapeStage tape;
    tape.setSampleRate(96000.0);
    tape.setPregain(4.0);
    tape.setBassBoostDb(6.0);
    tape.applyPendingSettings();
    const TapeStage copy = tape;
    EXPECT_DOUBLE_EQ(copy.pregain(), 4.0);
    EXPECT_DOUBLE_EQ(copy.bassBoostDb(), 6.0);

    tape = TapeStage();
    EXPECT_DOUBLE_EQ(tape.pregain(), 1.0);
    EXPECT_DOUBLE_EQ(tape.bassBoostDb(), 0.0);
    EXPECT_DOUBLE_EQ(tape.sampleRate(), 48000.0);
    tape.applyPendingSettings();
    double l = 0.01, r = 0.01;
    tape.process(l, r);
    // With an empty history the blocker passes its first sample unchanged, leaving the two tanh
    // stages: about 0.0099993. It also shows that the default bias adds nothing.
    EXPECT_NEAR(l, std::tanh(std::tanh(0.01)), 1e-12) << "no drive, no shelf, empty DC blocker";
}

TEST(TapeStage, ProcessingIsRealtimeSafe)
{
    TapeStage tape;
    tape.setSampleRate(48000.0);
    // Created after the setup, so it watches the setter, the apply step and the processing. The
    // boost rises from 0 to 9 dB, so the shelf changes from block to block under the guard.
    test::RealtimeGuard guard;
    for (int block = 0; block < 10; ++block) {
        tape.setBassBoostDb(block);
        tape.applyPendingSettings();
        for (int i = 0; i < 256; ++i) {
            double l = 0.3, r = 0.2;
            tape.process(l, r);
        }
    }
    if (test::RealtimeGuard::available())
        EXPECT_REALTIME_CLEAN(guard);
}

} // namespace tape_stage_test
} // namespace yemt

namespace yemt {
namespace tape_stage_test {

// Runs about 82,000 points and some extreme values through the scalar form and three array forms,
// and requires identical bits. A sample's result therefore cannot depend on its place in a block
// or on the width of the vectors.
TEST(TapeStage, VectorSaturationMatchesTheLibraryAndIsTheSameAloneOrInABlock)
{
    std::vector<double> xs;
    for (double x = -30.0; x <= 30.0; x += 0.000731)
        xs.push_back(x);
    for (double x : {0.0, -0.0, 1e-300, -1e-300, 19.99, 20.0, 20.01, -20.0, 1e6, -1e6, 1e300})
        xs.push_back(x);
    // Two lanes, four where the processor has them (both are checked here when it
    // does: the two-lane path is the fallback of a processor without), and the
    // dispatching form, from every offset of the array's start.
    std::vector<double> block = xs, wide = xs, dispatched = xs;
    simd::saturateArrayNarrow(block.data(), uint32_t(block.size()));
    // Starts one element in, which shifts the lanes against the data; the next call does the
    // element left out, as an array of one. The functions work in place, so no element may be
    // covered twice or it would be saturated twice.
    simd::saturateArrayWide(wide.data() + 1, uint32_t(wide.size() - 1));
    simd::saturateArrayWide(wide.data(), 1);
    simd::saturateArray(dispatched.data(), uint32_t(dispatched.size()));
    double worst = 0.0;
    for (size_t i = 0; i < xs.size(); ++i) {
        const double alone = simd::saturateScalar(xs[i]);
        ASSERT_EQ(std::memcmp(&alone, &block[i], sizeof alone), 0) << xs[i];
        ASSERT_EQ(std::memcmp(&alone, &wide[i], sizeof alone), 0) << xs[i];
        ASSERT_EQ(std::memcmp(&alone, &dispatched[i], sizeof alone), 0) << xs[i];
        worst = std::max(worst, std::fabs(alone - std::tanh(xs[i])));
        ASSERT_LE(std::fabs(alone), 1.0);
    }
    // An absolute bound, a few units in the last place near 1. It says nothing of the relative
    // error of tiny inputs such as 1e-300.
    EXPECT_LE(worst, 1e-15);
    // Zero of either sign must give positive zero. The library's tanh keeps the sign of -0.0, so
    // the two differ in bits here although they compare equal.
    for (double x : {0.0, -0.0}) {
        const double s = simd::saturateScalar(x);
        EXPECT_TRUE(s == 0.0 && !std::signbit(s)) << x;
    }
    EXPECT_EQ(simd::saturateScalar(25.0), 1.0);
    EXPECT_EQ(simd::saturateScalar(-25.0), -1.0);
}

// Ten seconds of loud, quiet, stepped and silent signal through the vector
// block path and the per-sample library rendering, at several settings.
TEST(TapeStage, VectorBlocksStayWithinABillionthOfTheScalarRendering)
{
    struct Settings {
        double pregain, bias, bassDb;
        uint32_t block;
    };
    // The third row sets pregain, bias and boost to limits of their ranges, in the shortest block;
    // 1000 is no power of two.
    for (const Settings& s : {Settings{1.0, 0.0, 0.0, 1024}, Settings{4.0, 0.5, 6.0, 256},
                              Settings{16.0, -2.0, 24.0, 32}, Settings{0.3, 2.0, 12.0, 1000}}) {
        ScopedFlushDenormals ftz;
        TapeStage fast, reference;
        for (TapeStage* t : {&fast, &reference}) {
            t->setPregain(s.pregain);
            t->setBias(s.bias);
            t->setBassBoostDb(s.bassDb);
            t->applyPendingSettings();
        }
        std::vector<double> fl(s.block), fr(s.block), rl(s.block), rr(s.block);
        double worst = 0.0;
        for (uint32_t start = 0; start < 480000; start += s.block) {
            for (uint32_t i = 0; i < s.block; ++i) {
                const double n = double(start + i);
                // The third second of every three is silent; in the others the level alternates
                // between 0.05 and 1.2 each quarter second. The left channel also gets an offset
                // that switches every 100 ms. With blocks of 1000, start = 12000 gives level 1.2
                // and offset 0.24.
                const double level = (start / 48000) % 3 == 2 ? 0.0 : ((start / 12000) % 2 ? 1.2 : 0.05);
                fl[i] = rl[i] = level * std::sin(0.013 * n) + (start % 9600 < 4800 ? 0.2 * level : 0.0);
                fr[i] = rr[i] = level * std::sin(0.31 * n + 1.0);
            }
            fast.processBlock(fl.data(), fr.data(), s.block);
            reference.processBlockScalar(rl.data(), rr.data(), s.block);
            for (uint32_t i = 0; i < s.block; ++i) {
                ASSERT_TRUE(std::isfinite(fl[i]) && std::isfinite(fr[i]));
                worst = std::max({worst, std::fabs(fl[i] - rl[i]), std::fabs(fr[i] - rr[i])});
            }
        }
        // Looser than the bound on a single tanh, because the blocker and the shelf carry a
        // rounding difference on into later samples and a 24 dB boost enlarges it about 16 times.
        EXPECT_LE(worst, 1e-10) << "pregain " << s.pregain << " bias " << s.bias << " bass " << s.bassDb;
    }
}

} // namespace tape_stage_test
} // namespace yemt

// The tape-stop ramp: in each mode, what stopping and starting playback does
// to the rate factor, the shape and length of the glide, and the return to
// normal speed when a loop stopped like tape starts again.

#include "engine/dsp/TapeStop.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <type_traits>
#include <vector>

namespace yemt {
namespace tape_stop_test {

// Each test drives a TapeStop by hand: it queues a mode or playback change, lets applyRequests
// take it up with a fade time and sample rate, then pulls one rate factor per frame from next(). A
// parameterized suite walks a table of modes and playback edges through one body that checks the
// whole curve. Separate tests cover interrupted glides, zero fade time, reset and out-of-range
// input. No TapeStop is shared between tests, so their order does not matter.
constexpr double kRate = 48000.0;
constexpr double kFadeSeconds = 0.5;
// Must stay kFadeSeconds * kRate, 0.5 * 48000 = 24000, because the curve checks use it as an index
// into the rendered factors.
constexpr int kFadeFrames = 24000;
constexpr double kLow = TapeStop::kMinFactor;

std::vector<double> run(TapeStop& stop, int frames)
{
    std::vector<double> factors(frames);
    for (auto& f : factors)
        f = stop.next();
    return factors;
}

TapeStop stopInMode(TapeStopMode mode)
{
    TapeStop stop;
    stop.setMode(mode);
    // Applies the mode on its own, so the applyRequests call in a test that follows carries just
    // that test's playback change.
    stop.applyRequests(kFadeSeconds, kRate);
    return stop;
}

enum class Expect { Stays1, GlidesDown, GlidesUp, JumpsTo1 };

struct EdgeCase {
    TapeStopMode mode;
    bool stoppedFirst; // run a completed stop before the start is tested
    bool playing;      // the edge under test
    Expect expect;
};

// GoogleTest names each case by its value (and CTest after it): printed
// field by field, not as the struct's bytes, whose padding is undefined.
void PrintTo(const EdgeCase& c, std::ostream* out)
{
    // Both tables are indexed by the enumerator's integer value, so their order must follow the
    // enums; a new enumerator without a string here would read past the end.
    static const char* const modes[] = {"None", "Start", "Stop", "StartAndStop"};
    static const char* const expects[] = {"Stays1", "GlidesDown", "GlidesUp", "JumpsTo1"};
    *out << modes[static_cast<int>(c.mode)] << (c.stoppedFirst ? " stoppedFirst" : "")
         << (c.playing ? " playing" : " stopping") << " " << expects[static_cast<int>(c.expect)];
}

class TapeStopEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(TapeStopEdges, FactorFollowsTheModesRamp)
{
    const auto c = GetParam();
    TapeStop stop = stopInMode(c.mode);
    if (c.stoppedFirst) {
        stop.playbackChanged(false);
        stop.applyRequests(kFadeSeconds, kRate);
        // Ten frames beyond the fade, so the stop has fully finished before the start edge is
        // queued.
        run(stop, kFadeFrames + 10);
    }
    stop.playbackChanged(c.playing);
    stop.applyRequests(kFadeSeconds, kRate);
    const auto f = run(stop, kFadeFrames + 10);

    switch (c.expect) {
    case Expect::Stays1:
        // ASSERT leaves the test body at the first wrong value, so a broken ramp does not report
        // thousands of frames.
        for (double v : f)
            ASSERT_EQ(v, 1.0);
        break;
    case Expect::JumpsTo1:
        EXPECT_EQ(f.front(), 1.0);
        EXPECT_FALSE(stop.isRamping());
        break;
    case Expect::GlidesDown:
    case Expect::GlidesUp: {
        const bool down = c.expect == Expect::GlidesDown;
        const double from = down ? 1.0 : kLow;
        const double to = down ? kLow : 1.0;
        // The first factor pulled is the ramp's start itself, not one step along it, which puts
        // frame i at time i / 24000.
        EXPECT_DOUBLE_EQ(f[0], from);
        // Halfway in time is halfway in pitch: the geometric mean of the ends.
        EXPECT_NEAR(f[kFadeFrames / 2], std::sqrt(from * to), 1e-9);
        // A quarter of the way: smoothstep(0.25) = 0.15625 of the log distance.
        EXPECT_NEAR(std::log(f[kFadeFrames / 4]), std::log(from) + 0.15625 * (std::log(to) - std::log(from)), 1e-9);
        // Equal neighbours are allowed: smoothstep is flat at both ends, where successive steps
        // can round to the same value.
        for (int i = 1; i < kFadeFrames; ++i) {
            if (down)
                ASSERT_LE(f[i], f[i - 1]) << i;
            else
                ASSERT_GE(f[i], f[i - 1]) << i;
        }
        // The ramp lands exactly on its end after the fade time.
        EXPECT_LT(std::fabs(f[kFadeFrames - 2] - to), std::fabs(from - to));
        // Smoothstep at 23999 / 24000 is still about 5e-9 short of 1, so exact equality requires
        // the last ramp frame to be set to the end value. The ten extra frames then show that it
        // holds.
        EXPECT_EQ(f[kFadeFrames - 1], to);
        EXPECT_EQ(f.back(), to);
        EXPECT_FALSE(stop.isRamping());
        break;
    }
    }
}

// Each mode gets one stop edge and one start edge. In Start mode the stop leaves the factor at 1,
// yet the following start is expected to glide up from kLow.
INSTANTIATE_TEST_SUITE_P(Modes, TapeStopEdges,
                         ::testing::Values(EdgeCase{TapeStopMode::None, false, false, Expect::Stays1},
                                           EdgeCase{TapeStopMode::None, false, true, Expect::Stays1},
                                           EdgeCase{TapeStopMode::Start, false, false, Expect::Stays1},
                                           EdgeCase{TapeStopMode::Start, true, true, Expect::GlidesUp},
                                           EdgeCase{TapeStopMode::Stop, false, false, Expect::GlidesDown},
                                           EdgeCase{TapeStopMode::Stop, true, true, Expect::JumpsTo1},
                                           EdgeCase{TapeStopMode::StartAndStop, false, false, Expect::GlidesDown},
                                           EdgeCase{TapeStopMode::StartAndStop, true, true, Expect::GlidesUp}));

TEST(TapeStop, StopModeReturnsToNormalSpeedWhenPlaybackStartsDuringTheGlide)
{
    TapeStop stop = stopInMode(TapeStopMode::Stop);
    stop.playbackChanged(false);
    stop.applyRequests(kFadeSeconds, kRate);
    // A third of the fade is smoothstep(1/3) = 7/27, about 0.26 of the log distance, so the glide
    // is clearly under way and unfinished.
    run(stop, kFadeFrames / 3);
    ASSERT_LT(stop.factor(), 1.0);
    stop.playbackChanged(true);
    stop.applyRequests(kFadeSeconds, kRate);
    const auto f = run(stop, 100);
    for (double v : f)
        ASSERT_EQ(v, 1.0);
}

TEST(TapeStop, WithoutAFadeTimeTheFactorJumps)
{
    TapeStop stop = stopInMode(TapeStopMode::StartAndStop);
    stop.playbackChanged(false);
    stop.applyRequests(0.0, kRate);
    // With a fade the first factor would still be the old value; with zero seconds it is already
    // the end.
    EXPECT_EQ(stop.next(), kLow);
    stop.playbackChanged(true);
    stop.applyRequests(0.0, kRate);
    EXPECT_EQ(stop.next(), 1.0);
}

TEST(TapeStop, ModeZeroPutsTheFactorBackToOneEvenDuringAGlide)
{
    TapeStop stop = stopInMode(TapeStopMode::StartAndStop);
    stop.playbackChanged(false);
    stop.applyRequests(kFadeSeconds, kRate);
    run(stop, 1000);
    ASSERT_LT(stop.factor(), 1.0);
    stop.setMode(TapeStopMode::None);
    stop.applyRequests(kFadeSeconds, kRate);
    EXPECT_EQ(stop.next(), 1.0);
    EXPECT_FALSE(stop.isRamping());
}

// Breaks the build if TapeStop loses copy assignment, for example by gaining a std::atomic member
// without defining its own operator.
static_assert(std::is_copy_assignable_v<TapeStop>);

TEST(TapeStop, ResetKeepsTheModeButDropsTheGlideAndPendingRequests)
{
    TapeStop stop = stopInMode(TapeStopMode::StartAndStop);
    stop.playbackChanged(false);
    stop.applyRequests(kFadeSeconds, kRate);
    run(stop, 100);
    // Deliberately left unapplied, so that reset() has both a running glide and a waiting request
    // to drop.
    stop.playbackChanged(true);
    stop.reset();
    stop.applyRequests(kFadeSeconds, kRate);
    EXPECT_EQ(stop.next(), 1.0);
    EXPECT_FALSE(stop.isRamping());
    EXPECT_EQ(stop.mode(), TapeStopMode::StartAndStop);
}

TEST(TapeStop, AModeAboveThreeCountsAsNone)
{
    TapeStop stop = stopInMode(tapeStopModeFromByte(7));
    EXPECT_EQ(stop.mode(), TapeStopMode::None);
    stop.playbackChanged(false);
    stop.applyRequests(kFadeSeconds, kRate);
    EXPECT_EQ(stop.next(), 1.0);
}

TEST(TapeStop, StartRampLimitsItsEndsAndSetFactorStopsAGlide)
{
    TapeStop stop;
    // Both ends lie outside the range: 5.0 is limited to 1 and 0.0 to kLow, which also keeps the
    // logarithm of the end finite.
    stop.startRamp(5.0, 0.0, kFadeSeconds, kRate);
    EXPECT_EQ(stop.next(), 1.0);
    EXPECT_EQ(stop.target(), kLow);
    stop.setFactor(0.5);
    EXPECT_FALSE(stop.isRamping());
    EXPECT_EQ(stop.next(), 0.5);
    // NaN compares false with everything, so an ordinary range check can let it through; here it
    // must give normal speed.
    stop.setFactor(NAN);
    EXPECT_EQ(stop.next(), 1.0);
}

} // namespace tape_stop_test
} // namespace yemt

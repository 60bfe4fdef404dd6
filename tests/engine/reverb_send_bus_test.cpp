// The reverb send bus as the engine drives it block by block: statuses and
// limits of its operations, the send gate (closing after silence, reopening
// at once, never replaying a stale tail), parameter slews that reach their
// target on time and move without clicks, the shimmer an octave up, recovery
// from non-finite audio, and real-time safety of the audio path. Setters on
// another thread: reverb_bus_concurrency_test.cpp.

#include "engine/reverb/ReverbSendBus.h"
#include "tests/engine/dsp_signals/ReverbBusDriver.h"
#include "tests/engine/dsp_signals/SineMeasure.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace yemt {
namespace reverb_send_bus_test {

using test::amplitudeAt;
using test::kTwoPi;

using test::BusDriver;
using test::kBusMaxBlock;
using test::kBusRate;
using test::kBusVoices;
using test::noise;
using test::silence;
using test::sine;

// The tests drive the bus in two ways. Some prepare a bare ReverbSendBus and make the block calls
// themselves, in the order beginBlock, addVoiceSend, process, so that statuses and single blocks
// can be checked. The others let BusDriver run the blocks from a signal function and then examine
// the output it gathers in left and right. Both use the same rate, and the frame counts in the
// expectations depend on it: 48 frames to a millisecond, so a 0.1 s slew is 4800 steps.
constexpr double kRate = kBusRate;
constexpr std::uint32_t kMaxBlock = kBusMaxBlock;
constexpr std::uint32_t kVoices = kBusVoices;

TEST(ReverbSendBus, OperationsRefuseBadSlotsBuffersAndFrameCounts)
{
    // beginBlock(64) fixes the length of the block, and addVoiceSend and process must then name
    // the same one, which is why 32 and 63 are refused though the buffers are large enough. The
    // last call shows that the refusals before it do not stop the bus from processing the block.
    ReverbSendBus bus;
    bus.prepare(kRate, kMaxBlock, kVoices);
    bus.reset();
    std::vector<double> a(64), b(64);
    // The all-ones slot catches a range check that adds one to the index, since the sum wraps to 0
    // and would pass. kVoices is the first slot past the end.
    EXPECT_EQ(bus.setVoiceSendLevel(0xFFFFFFFFu, 0.5), EngineStatus::invalid_voice_id);
    EXPECT_EQ(bus.setVoiceSendLevel(kVoices, 0.5), EngineStatus::invalid_voice_id);
    bus.beginBlock(64);
    EXPECT_EQ(bus.addVoiceSend(kVoices, a.data(), b.data(), 64), EngineStatus::invalid_voice_id);
    EXPECT_EQ(bus.addVoiceSend(0xFFFFFFFFu, a.data(), b.data(), 64), EngineStatus::invalid_voice_id);
    EXPECT_EQ(bus.addVoiceSend(1, nullptr, b.data(), 64), EngineStatus::null_pointer);
    EXPECT_EQ(bus.addVoiceSend(1, a.data(), b.data(), 32), EngineStatus::invalid_argument);
    EXPECT_EQ(bus.process(a.data(), nullptr, 64), EngineStatus::null_pointer);
    EXPECT_EQ(bus.process(a.data(), b.data(), 63), EngineStatus::invalid_argument);
    EXPECT_EQ(bus.process(a.data(), b.data(), 64), EngineStatus::ok);
}

TEST(ReverbSendBus, WithoutABegunBlockTheFirstCallBeginsOne)
{
    // With beginBlock left out, addVoiceSend has to open a block of 128 frames itself, and process
    // must accept that length. An active bus afterwards shows that the send was counted in that
    // block and not lost.
    ReverbSendBus bus;
    bus.prepare(kRate, kMaxBlock, kVoices);
    bus.reset();
    std::vector<double> a(128, 0.5), mixL(128), mixR(128);
    ASSERT_EQ(bus.setVoiceSendLevel(2, 1.0), EngineStatus::ok);
    EXPECT_EQ(bus.addVoiceSend(2, a.data(), a.data(), 128), EngineStatus::ok);
    EXPECT_EQ(bus.process(mixL.data(), mixR.data(), 128), EngineStatus::ok);
    EXPECT_TRUE(bus.isActive());
}

// One row of the setter table. std::function lets a row hold either a member function of the bus
// or a lambda that supplies the voice slot, so parameters and send levels go through the same
// loop.
struct SetterCase {
    const char* name;
    std::function<EngineStatus(ReverbSendBus&, double)> set;
    double requested;
    EngineStatus status;
    double stored; // what the bus holds afterwards (the prepare value when refused)
    std::function<double(const ReverbSendBus&)> read;
};

TEST(ReverbSendBus, SettersLimitTheirValuesAndRefuseNonFiniteOnes)
{
    // The readers take the requested value, which a setter changes at once. The slewed value would
    // need blocks to run before it showed the limit.
    auto param = [](ReverbParameter p) { return [p](const ReverbSendBus& b) { return b.requestedValue(p); }; };
    auto send = [](const ReverbSendBus& b) { return b.voiceSendLevel(1); };
    auto setSend = [](ReverbSendBus& b, double v) { return b.setVoiceSendLevel(1, v); };
    // Out-of-range numbers are limited and accepted, while NaN and infinities are refused and
    // change nothing: a predelay of 500 is stored as 300 with status ok, but a NaN leaves the
    // prepared 150. The slew rows read the parameter itself, to show that a refused slew time does
    // not disturb its value.
    const SetterCase cases[] = {
        {"send above 1", setSend, 1.5, EngineStatus::ok, 1.0, send},
        {"send below 0", setSend, -0.2, EngineStatus::ok, 0.0, send},
        {"send NaN", setSend, NAN, EngineStatus::invalid_argument, 0.0, send},
        {"send infinite", setSend, INFINITY, EngineStatus::invalid_argument, 0.0, send},
        {"predelay high", &ReverbSendBus::setPredelayMs, 500.0, EngineStatus::ok, 300.0,
         param(ReverbParameter::Predelay)},
        {"predelay NaN", &ReverbSendBus::setPredelayMs, NAN, EngineStatus::invalid_argument, 150.0,
         param(ReverbParameter::Predelay)},
        {"predelay infinite", &ReverbSendBus::setPredelayMs, -INFINITY, EngineStatus::invalid_argument, 150.0,
         param(ReverbParameter::Predelay)},
        {"amount high", &ReverbSendBus::setInputAmountPercent, 120.0, EngineStatus::ok, 100.0,
         param(ReverbParameter::InputAmount)},
        {"low-pass low", &ReverbSendBus::setInputLowpassHz, 0.0, EngineStatus::ok, 1.0,
         param(ReverbParameter::InputLowpass)},
        {"high-pass high", &ReverbSendBus::setInputHighpassHz, 5000.0, EngineStatus::ok, 1000.0,
         param(ReverbParameter::InputHighpass)},
        {"damping low", &ReverbSendBus::setDampingHz, 1.0, EngineStatus::ok, 10.0, param(ReverbParameter::Damping)},
        {"mod frequency low", &ReverbSendBus::setModFrequencyHz, 0.0, EngineStatus::ok, 0.01,
         param(ReverbParameter::ModFrequency)},
        {"mod depth high", &ReverbSendBus::setModDepthMs, 11.0, EngineStatus::ok, 10.0,
         param(ReverbParameter::ModDepth)},
        {"shimmer high", &ReverbSendBus::setShimmerPercent, 250.0, EngineStatus::ok, 200.0,
         param(ReverbParameter::Shimmer)},
        {"shimmer NaN", &ReverbSendBus::setShimmerPercent, NAN, EngineStatus::invalid_argument, 0.0,
         param(ReverbParameter::Shimmer)},
        {"slew negative", &ReverbSendBus::setDampingSlewSeconds, -1.0, EngineStatus::invalid_argument, 5500.0,
         param(ReverbParameter::Damping)},
        {"slew NaN", &ReverbSendBus::setShimmerSlewSeconds, NAN, EngineStatus::invalid_argument, 0.0,
         param(ReverbParameter::Shimmer)},
        {"slew infinite", &ReverbSendBus::setPredelaySlewSeconds, INFINITY, EngineStatus::invalid_argument, 150.0,
         param(ReverbParameter::Predelay)},
    };
    // A new bus for each row keeps the prepare value as the starting point, so a refused row
    // cannot pass or fail because of what an earlier row stored.
    for (const auto& c : cases) {
        ReverbSendBus bus;
        bus.prepare(kRate, kMaxBlock, kVoices);
        EXPECT_EQ(c.set(bus, c.requested), c.status) << c.name;
        EXPECT_DOUBLE_EQ(c.read(bus), c.stored) << c.name;
    }
}

TEST(ReverbSendBus, WithEverySendAtZeroTheMixIsUntouched)
{
    // No send level is set, so the slots stay at the zero that prepare gives them, although each
    // voice delivers a loud signal.
    ReverbSendBus bus;
    bus.prepare(kRate, kMaxBlock, kVoices);
    bus.reset();
    std::vector<double> voice(256, 0.8), mixL(256), mixR(256);
    // 400 blocks of 256 frames are a little over two seconds, longer than the gate's one-second
    // hold, so a gate that opened by mistake would have time to show itself.
    for (int block = 0; block < 400; ++block) {
        for (std::size_t i = 0; i < 256; ++i)
            mixL[i] = mixR[i] = 0.25 * std::sin(double(block * 256 + int(i)));
        // process works in place on the mix, so a copy is taken first. The comparison is exact:
        // even adding a very quiet reverb signal would fail it.
        const auto expected = mixL;
        bus.beginBlock(256);
        for (std::uint32_t slot = 0; slot < kVoices; ++slot)
            ASSERT_EQ(bus.addVoiceSend(slot, voice.data(), voice.data(), 256), EngineStatus::ok);
        ASSERT_EQ(bus.process(mixL.data(), mixR.data(), 256), EngineStatus::ok);
        ASSERT_EQ(mixL, expected) << block;
        ASSERT_FALSE(bus.isActive());
    }
}

TEST(ReverbSendBus, GateFollowsSendGainsNotSignalLevel)
{
    BusDriver d;
    d.bus.setVoiceSendLevel(0, 0.5);
    d.block(silence);
    EXPECT_TRUE(d.bus.isActive()) << "a silent voice with a send keeps the reverb running";
    // Three seconds is well past the one-second hold, so a gate that judged by signal level would
    // have begun to close by now and pulled the level below 1.
    d.seconds(3.0, silence);
    EXPECT_TRUE(d.bus.isActive());
    EXPECT_DOUBLE_EQ(d.bus.level(), 1.0);
}

TEST(ReverbSendBus, GateClosesAfterOneSecondAndAFadeThenReopensAtOnce)
{
    // Blocks of 480 frames last 10 ms, which puts the checks close to either side of the hold: 99
    // blocks after the send drops the target is still 1, and after two more, at 1.01 s, it is 0.
    BusDriver d(480);
    d.bus.setVoiceSendLevel(0, 1.0);
    d.seconds(0.5, noise(1));
    ASSERT_TRUE(d.bus.isActive());
    d.bus.setVoiceSendLevel(0, 0.0);

    // One second of tail at full level.
    d.seconds(0.99, silence);
    EXPECT_TRUE(d.bus.isActive());
    EXPECT_DOUBLE_EQ(d.bus.levelTarget(), 1.0);
    EXPECT_DOUBLE_EQ(d.bus.level(), 1.0);
    d.seconds(0.02, silence);
    EXPECT_DOUBLE_EQ(d.bus.levelTarget(), 0.0);

    // Then the level falls and the bus goes idle.
    int blocks = 0;
    // The bus stays active while the level falls, so the tail fades out and is not cut. The limit
    // of 1000 blocks, ten seconds, turns a gate that never closes into a failed expectation
    // instead of a hang.
    while (d.bus.isActive() && blocks < 1000) {
        d.block(silence);
        ++blocks;
    }
    EXPECT_FALSE(d.bus.isActive());
    EXPECT_LE(d.bus.level(), 1e-12);

    // The first block with a send is running again.
    d.bus.setVoiceSendLevel(0, 1.0);
    // The level need not be back at 1 after this block, but it must have left zero, or the start
    // of the new signal would be lost.
    d.block(noise(2));
    EXPECT_TRUE(d.bus.isActive());
    EXPECT_GT(d.bus.level(), 0.0);
}

// The parameter is the time in seconds that the bus stays idle between the gate closing and the
// send returning.
class StaleTail : public ::testing::TestWithParam<double> {};

TEST_P(StaleTail, ReopeningTheGateNeverReplaysTheOldTail)
{
    // A long tail is cut off by the gate; when sends resume later (right
    // after the gate closed, or long after), only the new signal may sound.
    const double idleSeconds = GetParam();
    BusDriver d;
    d.bus.setVoiceSendLevel(0, 1.0);
    d.seconds(1.0, noise(3, 0.8));
    d.bus.setVoiceSendLevel(0, 0.0);
    int blocks = 0;
    while (d.bus.isActive() && blocks < 10000) {
        d.block(silence);
        ++blocks;
    }
    ASSERT_FALSE(d.bus.isActive());
    d.seconds(idleSeconds, silence);

    // Clearing the recording drops the loud noise and its fading tail, so the peak below covers
    // just the time after the gate reopens.
    d.clearRecording();
    d.bus.setVoiceSendLevel(0, 1.0);
    // The voice is silent while its send is at full level, so the gate is open but no new sound
    // goes in. A sample other than zero could come only from the old tail, hence the exact
    // comparison.
    d.seconds(0.5, silence); // sending, but nothing to send
    EXPECT_EQ(d.peak(), 0.0);
    EXPECT_TRUE(d.bus.isActive());
}

// At 0.0 the send returns before an idle block has run, when the old tail is still in memory. By 5
// seconds the idle clearing is long finished. The values between reopen the gate after shorter
// idle times.
INSTANTIATE_TEST_SUITE_P(IdleTimes, StaleTail, ::testing::Values(0.0, 0.01, 0.2, 5.0));

TEST(ReverbSendBus, IdleBlocksFinishClearingTheTailInBoundedSlices)
{
    BusDriver d;
    d.bus.setVoiceSendLevel(0, 1.0);
    d.seconds(0.5, noise(4));
    d.bus.setVoiceSendLevel(0, 0.0);
    while (d.bus.isActive())
        d.block(silence);
    // The tail is still in memory when the gate closes, since wiping it all in that one block
    // would make the block far more costly than its neighbours. Idle blocks do the work, so the
    // bus must go on being processed while inactive; half a second of them is enough.
    EXPECT_FALSE(d.bus.isTailClear());
    d.seconds(0.5, silence);
    EXPECT_TRUE(d.bus.isTailClear());
}

TEST(ReverbSendBus, SlewedParameterReachesItsTargetAfterTheSlewTime)
{
    struct Case {
        std::uint32_t block;
        int blocksToReach;
    };
    // The predelay starts at 150 ms and has 4800 steps to reach 50. Ten blocks of 480 take exactly
    // that many and one block of 4800 does it alone. The block of 5000 is longer than the slew, so
    // the ramp must stop at the target partway through and not run past it.
    for (const Case c : {Case{480, 10}, Case{4800, 1}, Case{5000, 1}}) {
        ReverbSendBus bus;
        bus.prepare(kRate, 8192, kVoices);
        bus.reset();
        std::vector<double> mixL(c.block), mixR(c.block);
        ASSERT_EQ(bus.parameterSlewSteps(ReverbParameter::Predelay), 4800u);
        bus.setPredelayMs(50.0);
        for (int k = 1; k <= c.blocksToReach; ++k) {
            bus.beginBlock(c.block);
            bus.process(mixL.data(), mixR.data(), c.block);
            // The value must not arrive early either: in blocks of 480 it is still short of 50
            // after the ninth.
            if (k < c.blocksToReach) {
                EXPECT_NE(bus.parameterValue(ReverbParameter::Predelay), 50.0) << c.block << " block " << k;
            }
        }
        EXPECT_DOUBLE_EQ(bus.parameterValue(ReverbParameter::Predelay), 50.0) << c.block;
    }
}

TEST(ReverbSendBus, SlewTimeZeroJumpsAndALongerSlewRestartsFromWhereItStands)
{
    ReverbSendBus bus;
    bus.prepare(kRate, kMaxBlock, kVoices);
    bus.reset();
    std::vector<double> mixL(480), mixR(480);
    auto runBlock = [&] {
        bus.beginBlock(480);
        bus.process(mixL.data(), mixR.data(), 480);
    };
    // A slew time of zero puts the damping at exactly 1000 within one block, which gives the ramp
    // below a known start.
    bus.setDampingSlewSeconds(0.0);
    bus.setDampingHz(1000.0);
    runBlock();
    EXPECT_DOUBLE_EQ(bus.parameterValue(ReverbParameter::Damping), 1000.0);

    // 0.1 s is 4800 frames, so a block of 480 covers a tenth of the 1000 Hz distance and ends at
    // 1100.
    bus.setDampingSlewSeconds(0.1);
    bus.setDampingHz(2000.0);
    runBlock();
    EXPECT_NEAR(bus.parameterValue(ReverbParameter::Damping), 1100.0, 1e-9);
    // The next block covers 480 of the 9600 frames, a twentieth of 900 Hz, which is 45 and gives
    // 1145. Had the bus kept its old step, the value would be 1200.
    bus.setDampingSlewSeconds(0.2); // the rest (900 Hz) now over 9600 frames
    runBlock();
    EXPECT_NEAR(bus.parameterValue(ReverbParameter::Damping), 1145.0, 1e-9);
}

TEST(ReverbSendBus, ShimmerRunsUntilItsRampedAmountHasFallen)
{
    BusDriver d(480);
    d.bus.setVoiceSendLevel(0, 1.0);
    d.bus.setShimmerPercent(50.0);
    // 0.2 s is twice the slew time, so the shimmer has settled at exactly 50 before it is turned
    // off.
    d.seconds(0.2, sine(440.0));
    ASSERT_DOUBLE_EQ(d.bus.shimmerInEffect(), 50.0);
    d.bus.setShimmerPercent(0.0);
    // One block is a tenth of the slew, so the amount falls by 5 to 45. The shimmer has to keep
    // running on this falling amount; stopping it at the request would cut its sound off abruptly.
    d.block(sine(440.0));
    EXPECT_NEAR(d.bus.shimmerInEffect(), 45.0, 1e-9);
    d.seconds(0.1, sine(440.0));
    EXPECT_EQ(d.bus.shimmerInEffect(), 0.0);
}

TEST(ReverbSendBus, PredelayShiftsTheImpulseTailByTheSetMilliseconds)
{
    // Returns the number of frames from the impulse to the first output sample of at least 1e-6 on
    // either side. The signal's index goes on counting when the recording is cleared, so frame
    // 24064 of the signal is frame 0 of the recording, and the position found is the delay itself.
    auto onsetFrames = [](double predelayMs) {
        BusDriver d;
        d.bus.setVoiceSendLevel(0, 1.0);
        d.bus.setPredelayMs(predelayMs);
        d.seconds(0.5, silence); // slews and smoothing settle
        d.clearRecording();
        const std::uint64_t impulseAt = 24064; // 0.5 s rounded up to whole blocks
        d.seconds(1.0, [=](std::uint64_t i) { return i == impulseAt ? 1.0 : 0.0; });
        std::size_t onset = 0;
        while (onset < d.left.size() && std::fabs(d.left[onset]) < 1e-6 && std::fabs(d.right[onset]) < 1e-6)
            ++onset;
        return double(onset);
    };
    const double at150 = onsetFrames(150.0);
    const double at40 = onsetFrames(40.0);
    const double at0 = onsetFrames(0.0);
    // Subtracting two onsets cancels the time the diffusers take, which is the same in both, and
    // leaves the predelay alone: 110 ms is 5280 frames and 40 ms is 1920.
    EXPECT_NEAR(at150 - at40, 110.0 * 48.0, 2.0);
    EXPECT_NEAR(at40 - at0, 40.0 * 48.0, 2.0);
    EXPECT_LT(at0, 1000.0) << "without predelay the tail starts within the diffusers' time";
}

TEST(ReverbSendBus, ShimmerAddsEnergyAnOctaveUp)
{
    // Measures the octave against the tone itself, so a change in overall loudness does not count
    // as shimmer. The first 48000 frames, one second, are left out because the reverb is still
    // building up there.
    auto octaveRatio = [](double shimmerPercent) {
        BusDriver d;
        d.bus.setVoiceSendLevel(0, 1.0);
        d.bus.setShimmerPercent(shimmerPercent);
        d.seconds(2.0, sine(440.0, 0.3));
        const std::vector<double> tail(d.left.begin() + 48000, d.left.end());
        return amplitudeAt(tail, 880.0, kRate) / amplitudeAt(tail, 440.0, kRate);
    };
    const double without = octaveRatio(0.0);
    const double with = octaveRatio(100.0);
    EXPECT_GT(with, 10.0 * without);
}

// Each setting settles at from before to is requested, so the click measured belongs to the move
// and not to the start of the tone.
struct SlewCase {
    const char* name;
    EngineStatus (ReverbSendBus::*set)(double);
    double from;
    double to;
};

TEST(ReverbSendBus, MovingSettingsCauseNoClicks)
{
    // A steady tone through the running reverb; then each setting moves from
    // one end of its range to the other. A click is a sample-to-sample step
    // far above what the steady tone itself produces. The reverb smooths most
    // settings itself; the predelay relies on the bus's slew (without it the
    // read point sweeps five times faster and the steps grow past the bound).
    const SlewCase cases[] = {
        {"input amount", &ReverbSendBus::setInputAmountPercent, 100.0, 0.0},
        {"input low-pass", &ReverbSendBus::setInputLowpassHz, 20000.0, 200.0},
        {"input high-pass", &ReverbSendBus::setInputHighpassHz, 1.0, 1000.0},
        {"damping", &ReverbSendBus::setDampingHz, 20000.0, 100.0},
        {"mod depth", &ReverbSendBus::setModDepthMs, 0.0, 10.0},
        {"mod frequency", &ReverbSendBus::setModFrequencyHz, 0.01, 4.0},
        {"shimmer", &ReverbSendBus::setShimmerPercent, 200.0, 0.0},
        {"predelay", &ReverbSendBus::setPredelayMs, 150.0, 0.0},
    };
    for (const auto& c : cases) {
        BusDriver d;
        d.bus.setVoiceSendLevel(0, 1.0);
        (d.bus.*c.set)(c.from);
        d.seconds(2.0, sine(110.0, 0.5));
        // The largest step between neighbouring samples on either side, from a given frame to the
        // end of the recording. It holds the driver by reference, so the second call also sees the
        // frames added after the first.
        auto maxStep = [&d](std::size_t from) {
            double m = 0.0;
            for (std::size_t i = from + 1; i < d.left.size(); ++i)
                m = std::max({m, std::fabs(d.left[i] - d.left[i - 1]), std::fabs(d.right[i] - d.right[i - 1])});
            return m;
        };
        // The last half second before the move is the yardstick, when the tone has been running
        // for a second and a half.
        const double steady = maxStep(d.left.size() - 24000);
        const std::size_t moveStart = d.left.size();
        (d.bus.*c.set)(c.to);
        d.seconds(0.3, sine(110.0, 0.5));
        // The bound leaves room for the pitch shift of a moving predelay. Going from 150 ms to 0
        // shortens the delay by 7200 frames within 4800, so the read point advances about 2.5
        // frames per frame and the steps of a sine grow about 2.5 times, below the 3.5 allowed.
        EXPECT_LT(maxStep(moveStart), 3.5 * steady) << c.name;
    }
}

class BadAudio : public ::testing::TestWithParam<double> {};

TEST_P(BadAudio, TheReverbRecoversFromNonFiniteOrAbsurdInput)
{
    const double bad = GetParam();
    BusDriver d;
    d.bus.setVoiceSendLevel(0, 1.0);
    d.bus.setShimmerPercent(100.0);
    d.seconds(0.5, noise(5));
    // Two of every three samples stay ordinary, so bad values are mixed in among good ones
    // throughout the block.
    d.block([bad](std::uint64_t i) { return i % 3 == 0 ? bad : 0.1; });
    d.seconds(0.5, noise(6));
    // The check starts at the first frame, so the block that receives the bad samples must itself
    // come out finite, as well as what follows.
    for (std::size_t i = 0; i < d.left.size(); ++i)
        ASSERT_TRUE(std::isfinite(d.left[i]) && std::isfinite(d.right[i])) << i;
    // Still a reverb: the last quarter second carries the new noise's tail.
    double energy = 0.0;
    for (std::size_t i = d.left.size() - 12000; i < d.left.size(); ++i)
        energy += d.left[i] * d.left[i];
    // A reverb that fell silent for good would also be finite, so the tail must carry energy. The
    // peak limit catches the opposite case, a huge but finite remainder still circulating.
    EXPECT_GT(energy, 1.0);
    EXPECT_LT(d.peak(d.left.size() - 12000), 100.0);
}

// 1e300 is finite and passes a plain finiteness test, yet its square overflows a double, so it can
// turn into infinity inside the reverb.
INSTANTIATE_TEST_SUITE_P(Values, BadAudio, ::testing::Values(double(NAN), double(INFINITY), -double(INFINITY), 1e300));

TEST(ReverbSendBus, ProcessingLeavesTheCallersFloatingPointModeAlone)
{
#if defined(__SSE__) || defined(__x86_64__)
    BusDriver d;
    d.bus.setVoiceSendLevel(0, 1.0);
    // This register holds the thread's rounding and denormal modes together with its exception
    // flags. If the bus changes the modes for its own work, it must put them back, or the caller's
    // later arithmetic would run under them.
    const unsigned before = _mm_getcsr();
    d.seconds(0.1, noise(7));
    EXPECT_EQ(_mm_getcsr(), before);
#else
    GTEST_SKIP() << "x86 only";
#endif
}

TEST(ReverbSendBus, AudioPathIsRealtimeSafeThroughGateCyclesAndTailClearing)
{
    BusDriver d(256);
    d.bus.setVoiceSendLevel(0, 1.0);
    d.bus.setShimmerPercent(100.0);
    // The buffers are allocated before the guard starts, and cycle calls the bus directly because
    // the driver's recording grows as blocks run.
    std::vector<double> voice(256, 0.3), mixL(256), mixR(256);
    auto cycle = [&](bool send) {
        d.bus.beginBlock(256);
        d.bus.addVoiceSend(0, voice.data(), voice.data(), 256);
        (void)send;
        d.bus.process(mixL.data(), mixR.data(), 256);
    };
    test::RealtimeGuard guard;
    // The second round opens the gate again after a full close and clear. The damping moves in
    // each round, to 8000 and then to 3000, so a slew is running too, and the setters are called
    // under the same guard as the audio calls.
    for (int round = 0; round < 2; ++round) {
        d.bus.setVoiceSendLevel(0, 1.0);
        d.bus.setDampingHz(round ? 3000.0 : 8000.0);
        for (int b = 0; b < 100; ++b)
            cycle(true);
        d.bus.setVoiceSendLevel(0, 0.0);
        // 400 blocks are about 2.1 s; the one-second hold takes about 188 of them and leaves the
        // rest for the fade and the clearing.
        for (int b = 0; b < 400; ++b) // through the tail, the fade and the idle clearing
            cycle(false);
    }
    if (test::RealtimeGuard::available())
        EXPECT_REALTIME_CLEAN(guard);
}

TEST(ReverbSendBus, PrepareSetsTheDefaultsAndDropsEarlierRequests)
{
    ReverbSendBus bus;
    EXPECT_EQ(bus.setVoiceSendLevel(0, 1.0), EngineStatus::invalid_voice_id) << "no slots before prepare";
    // This request comes before prepare and must not survive it. If it did, the 512-frame block
    // below would already have moved the predelay from 150 towards 10, to about 134.
    bus.setPredelayMs(10.0);
    // A rate other than the shared one shows that times are converted with the rate given here:
    // the 0.1 s slew becomes 4410 steps and the reverb's 10 ms crossfade 441 frames.
    bus.prepare(44100.0, 512, 2);
    bus.reset();
    std::vector<double> mixL(512), mixR(512);
    bus.beginBlock(512);
    bus.process(mixL.data(), mixR.data(), 512);
    EXPECT_DOUBLE_EQ(bus.parameterValue(ReverbParameter::Predelay), 150.0);
    EXPECT_DOUBLE_EQ(bus.parameterValue(ReverbParameter::Damping), 5500.0);
    EXPECT_DOUBLE_EQ(bus.parameterValue(ReverbParameter::ModDepth), 0.5);
    EXPECT_EQ(bus.parameterSlewSteps(ReverbParameter::Shimmer), 4410u);
    EXPECT_EQ(bus.voiceCapacity(), 2u);
    ASSERT_NE(bus.reverb(), nullptr);
    EXPECT_EQ(bus.reverb()->lengths().crossfadeFrames, 441) << "the reverb runs at the bus's rate";
    EXPECT_FLOAT_EQ(bus.reverb()->parameters().decayPercent, 82.0f);
    EXPECT_FLOAT_EQ(bus.reverb()->parameters().tailDensityPercent, 80.0f);
}

} // namespace reverb_send_bus_test
} // namespace yemt

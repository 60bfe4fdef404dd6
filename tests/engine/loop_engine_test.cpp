// The engine's lifecycle and block cycle driven through its public calls: handles,
// exact rendering of a window, identical output whatever the block size, the pan
// law, global gains, published positions, events, and the refusal of non-finite
// arguments.

#include "engine/Clamp.h"
#include "engine/HeadPair.h"
#include "engine/LoopEngine.h"
#include "engine/dsp/TapeStage.h"
#include "tests/engine/loop_harness/LoopHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

namespace yemt {
namespace loop_engine_test {

using test::LoopHarness;
using test::Rendered;

// cos(pi/4), the gain of each channel with the pan in the middle: the two squares add up to 1, so
// a centred loop keeps its power.
constexpr double kPanCentre = 0.7071067811865476;
// NaN fails every ordered comparison, so a range check written as "refuse when x < lo or x > hi"
// lets it through. The argument tests pass it on its own for that reason.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A hash of the frame index and nothing else, so two harnesses filled with it hold identical audio
// and can be compared bit for bit. The multiplications wrap modulo 2^32, which is defined for
// unsigned values. The remainder is 0 to 20000, which maps to -0.5 to 0.5 with both ends included.
double noiseAt(uint32_t i)
{
    uint32_t x = i * 2654435761u + 777u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return double(x % 20001u) / 20000.0 - 0.5;
}

// At 48 kHz one second holds 220 whole periods and half a second 110, so a window of either length
// wraps without a jump in the material itself. Neighbouring frames differ by at most about 0.0144,
// the figure the click test builds its bound on.
double sineAt(uint32_t i)
{
    return 0.5 * std::sin(2.0 * M_PI * 220.0 * double(i) / 48000.0);
}

// The handle has the form of a real one, slot 0 in its first generation, and the buffers are
// valid. Only the missing prepare can therefore be the reason for each refusal.
TEST(EngineLifecycle, EveryOperationBeforePrepareIsInvalidState)
{
    LoopEngine e;
    const VoiceHandle h{0, 1};
    double buf[4] = {};
    EngineAudioBlock b{buf, buf, buf, buf, 4};
    EXPECT_EQ(e.process(b), EngineStatus::invalid_state);
    EXPECT_EQ(e.createLoop(LoopCreateParams{}).status, EngineStatus::invalid_state);
    EXPECT_EQ(e.releaseLoop(h), EngineStatus::invalid_state);
    EXPECT_EQ(e.setRate(h, 1.0), EngineStatus::invalid_state);
    EXPECT_EQ(e.applyTransport(h, TransportAction::Play), EngineStatus::invalid_state);
    EXPECT_EQ(e.loopState(h).status, EngineStatus::invalid_state);
    EXPECT_EQ(e.setDryGainDb(0.0), EngineStatus::invalid_state);
    EXPECT_EQ(e.drainEvents(nullptr, 0).status, EngineStatus::invalid_state);
    // A refused prepare must leave the engine unprepared. The NaN rate is tried as well as zero
    // because a check such as "rate <= 0" is false for it.
    EngineConfig c;
    c.sampleRate = 0.0;
    EXPECT_EQ(e.prepare(c), EngineStatus::invalid_argument);
    EXPECT_FALSE(e.isPrepared());
    c.sampleRate = kNaN;
    EXPECT_EQ(e.prepare(c), EngineStatus::invalid_argument);
}

// Sixteen loops fill the default harness and the seventeenth is refused. Releasing slot 5 and
// creating again gives the same slot with generation 2, so the old handle (slot 5, generation 1)
// differs from the new one by its generation alone, and that must be enough to refuse it.
TEST(EngineLifecycle, LoopsComeAndGoByHandleAndAStaleHandleIsRefused)
{
    LoopHarness h;
    std::vector<VoiceHandle> loops;
    for (int i = 0; i < 16; ++i) {
        loops.push_back(h.addLoop(48000, 0.0, 0.5, sineAt));
        ASSERT_EQ(h.lastCreateStatus, EngineStatus::ok) << i;
    }
    h.addLoop(48000, 0.0, 0.5, sineAt);
    EXPECT_EQ(h.lastCreateStatus, EngineStatus::capacity_exceeded);
    ASSERT_EQ(h.engine.releaseLoop(loops[5]), EngineStatus::ok);
    const VoiceHandle again = h.addLoop(48000, 0.0, 0.5, sineAt);
    EXPECT_EQ(again.slot, 5u);
    EXPECT_EQ(again.generation, 2u);
    EXPECT_EQ(h.engine.loopState(loops[5]).status, EngineStatus::invalid_voice_id);
    EXPECT_EQ(h.engine.setRate(loops[5], 1.0), EngineStatus::invalid_voice_id);
    EXPECT_EQ(h.engine.loopState(again).status, EngineStatus::ok);
}

TEST(EngineLifecycle, CreateLoopRefusesWindowsThatDoNotFitAndLeavesTheSlotFree)
{
    LoopHarness h;
    // The buffer is 48000 frames, one second. {0.0, 2.0} is longer than it, {0.6, 0.5} would end
    // at 1.1 s, and the others start before it, are empty or are not finite. 1e300 is finite but
    // beyond any integer frame number, and converting such a double to an integer is undefined, so
    // it has to be refused before the conversion.
    const struct {
        double start, length;
    } bad[] = {{0.0, 2.0}, {0.6, 0.5}, {-0.1, 0.5}, {0.0, 0.0}, {kNaN, 0.5}, {0.0, kInf}, {1e300, 1.0}};
    for (const auto& c : bad) {
        h.addLoop(48000, c.start, c.length, sineAt);
        EXPECT_EQ(h.lastCreateStatus, EngineStatus::invalid_argument) << c.start << " " << c.length;
    }
    // 0.5 + 0.5 ends exactly at the end of the buffer, which is still a fit. Getting slot 0 shows
    // that none of the refused attempts kept a slot.
    const VoiceHandle ok = h.addLoop(48000, 0.5, 0.5, sineAt);
    EXPECT_EQ(ok.slot, 0u);
}

TEST(EngineBlockCycle, EmptyAndOversizedBlocksLeaveClockAndOutputsAlone)
{
    // The harness allows blocks of up to 64 frames, so 65 is the smallest size that must be
    // refused. The outputs start at 9.0, a value the engine would not produce here, so any write
    // to them shows.
    LoopHarness h(4, 64);
    std::vector<double> in(100, 0.25), outL(100, 9.0), outR(100, 9.0);
    EngineAudioBlock b{in.data(), in.data(), outL.data(), outR.data(), 0};
    EXPECT_EQ(h.engine.process(b), EngineStatus::ok);
    EXPECT_EQ(h.engine.currentSampleClock(), 0u);
    b.frames = 65;
    EXPECT_EQ(h.engine.process(b), EngineStatus::invalid_argument);
    EXPECT_EQ(outL[0], 9.0);
    // The missing pointer is tried with a valid frame count, so the size check cannot be what
    // refuses the block. The clock must still read 0 after it: a refused block takes no time.
    b.outputRight = nullptr;
    b.frames = 10;
    EXPECT_EQ(h.engine.process(b), EngineStatus::null_pointer);
    EXPECT_EQ(h.engine.currentSampleClock(), 0u);
}

TEST(EngineBlockCycle, GlobalGainsMixDryInputAndLoops)
{
    LoopHarness h(4, 256);
    std::vector<double> in(512);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = noiseAt(uint32_t(i));
    // No loop exists and the dry gain has not been set, so the input must not reach the output at
    // all: the samples are compared with exactly 0.0.
    Rendered silent = h.render(512, 256, in, in);
    for (size_t i = 0; i < 512; ++i)
        ASSERT_EQ(silent.left[i], 0.0);
    ASSERT_EQ(h.engine.setDryGainDb(0.0), EngineStatus::ok);
    ASSERT_EQ(h.engine.setInputGainDb(-6.0), EngineStatus::ok);
    Rendered dry = h.render(512, 256, in, in);
    // The input gain acts ahead of the dry path, and 0 dB must be a factor of exactly 1, or the
    // exact comparison fails. It starts at frame 0, so both gains must also be in force from the
    // first sample of the next block.
    for (size_t i = 0; i < 512; ++i)
        ASSERT_EQ(dry.left[i], in[i] * dbToGain(-6.0));
    // A finite gain above the range is accepted and limited to 24 dB, while infinity is refused
    // instead of being limited, and the refusals leave the 24 in place.
    EXPECT_EQ(h.engine.setDryGainDb(100.0), EngineStatus::ok);
    EXPECT_EQ(h.engine.dryGainDb().value, 24.0);
    EXPECT_EQ(h.engine.setDryGainDb(kNaN), EngineStatus::invalid_argument);
    EXPECT_EQ(h.engine.setDryGainDb(kInf), EngineStatus::invalid_argument);
    EXPECT_EQ(h.engine.dryGainDb().value, 24.0);
    EXPECT_EQ(h.engine.setDryGainRampSeconds(kNaN), EngineStatus::invalid_argument);
    EXPECT_EQ(h.engine.setDryGainRampSeconds(-1.0), EngineStatus::invalid_argument);
}

TEST(EngineBlockCycle, ProcessingInPlaceGivesTheSameOutputAsSeparateArrays)
{
    std::vector<double> in(4096);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = noiseAt(uint32_t(i)) * 0.5;
    Rendered results[2];
    // The first pass writes to separate arrays, the second to the arrays it reads from. An engine
    // that wrote an output channel before it had finished with the input would mix its own output
    // back into the dry signal or the recording, and the passes would differ.
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
        LoopHarness h(2, 256);
        const VoiceHandle loop = h.addLoop(48000, 0.0, 0.5, sineAt);
        h.engine.setDryGainDb(-3.0);
        h.engine.setLiveInputGain(loop, 1.0, 1.0);
        h.engine.applyTransport(loop, TransportAction::PlayAndRecord);
        std::vector<double> l = in, r = in;
        results[inPlace].left.assign(in.size(), 0.0);
        results[inPlace].right.assign(in.size(), 0.0);
        for (size_t pos = 0; pos < in.size(); pos += 256) {
            EngineAudioBlock b{l.data() + pos, r.data() + pos, inPlace ? l.data() + pos : results[0].left.data() + pos,
                               inPlace ? r.data() + pos : results[0].right.data() + pos, 256};
            ASSERT_EQ(h.engine.process(b), EngineStatus::ok);
        }
        // The in-place pass has overwritten its input copies with the output, so they are the
        // result. The arrays assigned above only served the first pass.
        if (inPlace) {
            results[1].left = l;
            results[1].right = r;
        }
    }
    EXPECT_EQ(results[0].left, results[1].left);
    EXPECT_EQ(results[0].right, results[1].right);
}

// With an input of 1.0 the output is the gain itself. Half a second is 24000 samples and sample i
// carries (i + 1) / 24000: sample 0 has 1/24000, sample 11999 has 0.5. Blocks of 1000 make the
// ramp run on across 24 of them.
TEST(EngineBlockCycle, DryGainRampRisesLinearlyOverItsTime)
{
    LoopHarness h(1, 1024);
    h.engine.setDryGainRampSeconds(0.5);
    h.engine.setDryGainDb(0.0);
    std::vector<double> ones(30000, 1.0);
    Rendered r = h.render(30000, 1000, ones, ones);
    EXPECT_NEAR(r.left[0], 1.0 / 24000.0, 1e-12);
    EXPECT_NEAR(r.left[11999], 0.5, 1e-9);
    // Compared exactly: the ramp has to land on its target, not on a sum of steps that comes close
    // to it.
    EXPECT_EQ(r.left[23999], 1.0);
    EXPECT_EQ(r.left[29999], 1.0);
}

TEST(EngineRendering, WindowPlaysSampleExactThroughHeadsTapeAndPan)
{
    LoopHarness h(2, 512);
    const VoiceHandle loop = h.addLoop(48000, 0.25, 0.5, noiseAt);
    ASSERT_EQ(h.engine.applyTransport(loop, TransportAction::Play), EngineStatus::ok);
    Rendered r = h.render(24000, 512);
    // The same window read by a lone head pair and coloured by a default tape stage.
    const auto& buf = h.buffers.back();
    // Parked first and then started, the lone pair goes from stopped to playing as the engine's
    // loop does, fade-in included. The window of 0.25 s to 0.75 s is frames 12000 to 36000.
    HeadPair pair;
    pair.prepare(48000, 12000, 36000, 48000.0, 0.01);
    pair.park();
    pair.setPlaying(true);
    TapeStage tape;
    tape.setSampleRate(48000.0);
    // Has to come before the first process call, so that the lone stage runs with its settings in
    // force from frame 0, like the engine's.
    tape.applyPendingSettings();
    // Computed separately instead of using kPanCentre for both: in doubles the two can differ in
    // the last bit, and the comparison below is exact.
    const double cl = std::cos(M_PI / 4.0), sr = std::sin(M_PI / 4.0);
    for (uint32_t i = 0; i < 24000; ++i) {
        const HeadPairSample s = pair.renderSample(buf.left.data(), buf.right.data(), 48000);
        double l = s.left, rr = s.right;
        tape.process(l, rr);
        ASSERT_EQ(r.left[i], l * cl) << i;
        ASSERT_EQ(r.right[i], rr * sr) << i;
    }
}

// A scenario with loops, rates, pans, ramps, seeks, window changes, stops and
// restarts; every control call lands on a multiple of 7168 frames so each block
// size starts a block exactly there.
Rendered renderScenario(uint32_t blockFrames)
{
    LoopHarness h(4, 1024);
    const VoiceHandle a = h.addLoop(96000, 0.1, 0.4, noiseAt, 0.01);
    const VoiceHandle b = h.addLoop(96000, 0.0, 1.0, sineAt, 0.05);
    const VoiceHandle c = h.addLoop(96000, 0.5, 0.3, noiseAt, 0.002);
    h.engine.setRate(b, 0.7937);
    h.engine.setRate(c, -1.26);
    h.engine.setPan(a, -0.5, 0.0);
    h.engine.setVolumeDb(b, -3.0, 0.2);
    h.engine.applyTransport(a, TransportAction::Play);
    h.engine.applyTransport(b, TransportAction::Play);
    h.engine.applyTransport(c, TransportAction::Play);
    // The cases match the exact position of a block boundary. All other boundaries fall to the
    // default and change nothing, so small blocks get more calls but the same controls.
    auto control = [&](uint64_t pos) {
        switch (pos) {
        case 7168:
            h.engine.seekToSeconds(a, 0.3);
            h.engine.setPan(b, 0.8, 0.1);
            break;
        case 14336:
            h.engine.scheduleLoopWindow(b, 0.2, 0.6);
            h.engine.setRate(a, 2.0);
            break;
        case 21504:
            h.engine.applyTransport(c, TransportAction::Stop);
            h.engine.seekToWindowFraction(a, 0.5);
            break;
        case 28672:
            // Loop c was stopped 7168 frames earlier, about 149 ms, and its fade is 2 ms, so this
            // restarts it from silence and not in the middle of its stop fade.
            h.engine.applyTransport(c, TransportAction::Play);
            h.engine.setFadeSeconds(a, 0.03);
            break;
        case 35840:
            // Minus infinity decibels is a valid level, silence, reached here over a ramp; plus
            // infinity is refused.
            h.engine.setVolumeDb(a, -kInf, 0.05);
            h.engine.seekToSeconds(b, 0.25);
            break;
        default: break;
        }
    };
    return h.render(50176, blockFrames, {}, {}, control);
}

TEST(EngineRendering, SameScenarioGivesIdenticalOutputWhateverTheBlockSize)
{
    const Rendered reference = renderScenario(1024);
    double energy = 0.0;
    for (double x : reference.left)
        energy += x * x;
    // Without this a scenario that rendered only silence would pass at every block size.
    ASSERT_GT(energy, 10.0);
    for (uint32_t size : {1u, 7u, 64u}) {
        const Rendered r = renderScenario(size);
        ASSERT_EQ(r.size(), reference.size());
        for (size_t i = 0; i < r.size(); ++i) {
            ASSERT_EQ(r.left[i], reference.left[i]) << "block " << size << " frame " << i;
            ASSERT_EQ(r.right[i], reference.right[i]) << "block " << size << " frame " << i;
        }
    }
}

TEST(EngineRendering, PanFollowsTheEqualPowerLaw)
{
    // The expected gains are the cosine and sine of (pan + 1) * pi / 4. A pan of -0.5 gives pi/8,
    // so left is about 0.924 and right about 0.383. 5.0 lies outside the range and must act like
    // 1.0, hard right.
    const struct {
        double pan, left, right;
    } cases[] = {{-1.0, 1.0, 0.0},
                 {0.0, kPanCentre, kPanCentre},
                 {1.0, 0.0, 1.0},
                 {-0.5, std::cos(M_PI / 8.0), std::sin(M_PI / 8.0)},
                 {5.0, 0.0, 1.0}};
    for (const auto& c : cases) {
        LoopHarness h(1, 256);
        // A quiet 1 kHz tone: the tape stage passes it at unity.
        const VoiceHandle loop =
            h.addLoop(48000, 0.0, 1.0, [](uint32_t i) { return 0.01 * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0); });
        h.engine.setPan(loop, c.pan, 0.0);
        h.engine.applyTransport(loop, TransportAction::Play);
        const Rendered r = h.render(9600, 256);
        double pl = 0.0, pr = 0.0;
        // The first 100 ms are left out so that the fade-in and the settling of the filters do not
        // count. The 4800 frames measured are 100 whole periods of the tone, so its mean square is
        // amplitude squared over 2.
        for (size_t i = 4800; i < 9600; ++i) {
            pl += r.left[i] * r.left[i];
            pr += r.right[i] * r.right[i];
        }
        const double total = pl + pr;
        // Dividing by the total removes the overall level, so this checks only how the power is
        // split, very tightly. The last check then holds the total itself to 1 %.
        EXPECT_NEAR(std::sqrt(pl / total), c.left, 1e-9) << c.pan;
        EXPECT_NEAR(std::sqrt(pr / total), c.right, 1e-9) << c.pan;
        EXPECT_NEAR(total / 4800.0, 0.01 * 0.01 / 2.0, 0.01 * 0.01 / 2.0 * 0.01) << c.pan; // power kept
    }
}

TEST(EngineRendering, SeeksAndWrapsThroughTheEngineNeverClick)
{
    LoopHarness h(1, 256);
    const VoiceHandle loop = h.addLoop(96000, 0.0, 1.0, sineAt, 0.01);
    h.engine.applyTransport(loop, TransportAction::Play);
    // A fixed seed gives the same random values on each run. The draws happen in the order of the
    // calls below, so adding or moving one changes the whole sequence of seeks, rates and toggles.
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto control = [&](uint64_t) {
        if (unit(rng) < 0.3)
            h.engine.seekToSeconds(loop, unit(rng));
        if (unit(rng) < 0.1)
            h.engine.setRate(loop, unit(rng) * 4.0 - 2.0);
        if (unit(rng) < 0.05)
            h.engine.applyTransport(loop, TransportAction::TogglePlay);
    };
    const Rendered r = h.render(96000, 256, {}, {}, control);
    // Largest step the sine can make at double speed, the fastest rate drawn below: about 0.0288
    // per sample.
    const double slope = 0.5 * 2.0 * M_PI * 220.0 / 48000.0 * 2.0;
    const double gainStep = 0.5 * 2.36 * 2.0 / (0.01 * 48000.0);
    // The bound comes to about 0.048, with the factor 2 leaving room for two heads sounding at
    // once. An unfaded jump from a crest to a trough of this sine would be about 0.71 at centre
    // pan, far above it.
    EXPECT_LE(test::largestStep(r.left), 2.0 * (slope + gainStep) * kPanCentre * 1.001);
}

TEST(EngineQueries, SeekIsReportedAtOnceAndTheRenderedPositionAfterTheNextBlock)
{
    LoopHarness h(2, 480);
    const VoiceHandle loop = h.addLoop(96000, 0.5, 1.0, sineAt);
    EXPECT_DOUBLE_EQ(h.engine.loopState(loop).positionSeconds, 0.5) << "a new loop reports its window start";
    h.engine.applyTransport(loop, TransportAction::Play);
    h.render(480, 480);
    EXPECT_DOUBLE_EQ(h.engine.loopState(loop).positionSeconds, 0.51);
    ASSERT_EQ(h.engine.seekToSeconds(loop, 1.2), EngineStatus::ok);
    EXPECT_DOUBLE_EQ(h.engine.loopState(loop).positionSeconds, 1.2);
    h.render(480, 480);
    EXPECT_DOUBLE_EQ(h.engine.loopState(loop).positionSeconds, 1.21);
    ASSERT_EQ(h.engine.seekToWindowFraction(loop, 0.25), EngineStatus::ok);
    EXPECT_DOUBLE_EQ(h.engine.loopState(loop).positionSeconds, 0.75);
    EXPECT_EQ(h.engine.seekToWindowFraction(loop, 1.0000001), EngineStatus::invalid_argument);
    EXPECT_EQ(h.engine.seekToWindowFraction(loop, kNaN), EngineStatus::invalid_argument);
}

TEST(EngineQueries, LoopStateReportsPhasesTargetsAndSilentVolume)
{
    LoopHarness h(2, 480);
    const VoiceHandle loop = h.addLoop(192000, 0.0, 2.0, sineAt);
    h.engine.setPan(loop, 0.3, 1.0);
    h.engine.setVolumeGain(loop, 0.0);
    // 3.5 s lies past the end of the two-second window but inside the four-second buffer. The
    // content phase counts on, 3.5 / 2 = 1.75, while the window phase keeps only the fractional
    // part, 0.75.
    h.engine.seekToSeconds(loop, 3.5);
    const LoopState s = h.engine.loopState(loop);
    EXPECT_EQ(s.status, EngineStatus::ok);
    EXPECT_DOUBLE_EQ(s.windowPhase, 0.75);
    EXPECT_DOUBLE_EQ(s.contentPhase, 1.75);
    EXPECT_DOUBLE_EQ(s.targetPan, 0.3);
    // A gain of zero has no finite decibel value, so silence is reported as -160, first as the
    // target and, after a block, as the current volume too.
    EXPECT_EQ(s.targetVolumeDb, -160.0);
    EXPECT_DOUBLE_EQ(s.bufferSeconds, 4.0);
    EXPECT_DOUBLE_EQ(s.windowLengthSeconds, 2.0);
    h.render(480, 480);
    EXPECT_EQ(h.engine.loopState(loop).volumeDb, -160.0);
}

TEST(EngineQueries, HeadSnapshotsOfAStoppedLoopHoldTwoSilentHeads)
{
    LoopHarness h(2, 480);
    const VoiceHandle loop = h.addLoop(96000, 0.5, 1.0, sineAt);
    h.render(480, 480);
    const HeadSnapshotList list = h.engine.headSnapshots(loop);
    ASSERT_EQ(list.status, EngineStatus::ok);
    ASSERT_EQ(list.heads.size(), 2u);
    EXPECT_EQ(list.heads[0].kind, kActivePlayHead);
    EXPECT_EQ(list.heads[1].kind, kInactivePlayHead);
    EXPECT_EQ(list.heads[0].level, 0.0);
    EXPECT_EQ(list.heads[1].level, 0.0);
    EXPECT_DOUBLE_EQ(list.heads[0].positionSeconds, 0.5);
    // Slot 1 exists in this harness but has not been given to a loop, so the list must be empty
    // instead of holding two default heads.
    EXPECT_TRUE(h.engine.headSnapshots(VoiceHandle{1, 1}).heads.empty());
}

// A loop started from silence is heard at once at the level and pan it was
// given (a copy of a quiet loop must not start loud); one already heard glides.
TEST(EngineTransport, PlayFromSilenceTakesItsLevelAtOnceWhileAHeardLoopGlides)
{
    for (const bool heardBefore : {false, true}) {
        SCOPED_TRACE(heardBefore ? "playing" : "stopped");
        LoopHarness h(2, 480);
        const VoiceHandle loop = h.addLoop(96000, 0.0, 1.0, sineAt);
        if (heardBefore) {
            ASSERT_EQ(h.engine.applyTransport(loop, TransportAction::Play), EngineStatus::ok);
            h.render(4800, 480);
        }
        // Both changes ask for a glide of half a second. One block of 480 frames is 10 ms, 2 % of
        // it, so a loop that glides is still near its old level and pan, while one started from
        // silence must already be at -40 dB and hard left.
        ASSERT_EQ(h.engine.setVolumeDb(loop, -40.0, 0.5), EngineStatus::ok);
        ASSERT_EQ(h.engine.setPan(loop, -1.0, 0.5), EngineStatus::ok);
        ASSERT_EQ(h.engine.applyTransport(loop, TransportAction::Play), EngineStatus::ok);
        h.render(480, 480);
        const LoopState s = h.engine.loopState(loop);
        if (heardBefore) {
            EXPECT_GT(s.volumeDb, -3.0);
            EXPECT_GT(s.pan, -0.1);
        } else {
            EXPECT_NEAR(s.volumeDb, -40.0, 1e-9);
            EXPECT_DOUBLE_EQ(s.pan, -1.0);
        }
    }
}

TEST(EngineTransport, ActionTableFromEachState)
{
    // Each row gives the starting pair of playing and recording, then the expected pair.
    // TogglePlay on a loop that plays and records only ends the recording; a second one would stop
    // it. Stop leaves the recording flag as it was, and ToggleRecord on a loop that records
    // without playing ends the recording and starts playback.
    const struct {
        TransportAction action;
        bool playing, recording;
        bool expectPlaying, expectRecording;
    } cases[] = {
        {TransportAction::TogglePlay, false, false, true, false},
        {TransportAction::TogglePlay, true, true, true, false},
        {TransportAction::TogglePlay, true, false, false, false},
        {TransportAction::ToggleRecord, true, true, true, false},
        {TransportAction::ToggleRecord, false, true, true, false},
        {TransportAction::ToggleRecord, true, false, true, true},
        {TransportAction::ToggleRecord, false, false, true, true},
        {TransportAction::Play, false, true, true, true},
        {TransportAction::Stop, true, true, false, true},
        {TransportAction::PlayAndRecord, false, false, true, true},
        {TransportAction::StopRecording, true, true, true, false},
    };
    for (const auto& c : cases) {
        LoopHarness h(1, 256);
        const VoiceHandle loop = h.addLoop(48000, 0.0, 1.0, sineAt);
        if (c.playing)
            h.engine.applyTransport(loop, TransportAction::Play);
        // PlayAndRecord turns both flags on, so the rows that record without playing need playback
        // switched off again afterwards. Swapping the two steps would leave them playing.
        if (c.recording)
            h.engine.applyTransport(loop, TransportAction::PlayAndRecord);
        if (c.recording && !c.playing)
            h.engine.setPlaybackEnabled(loop, false);
        h.render(256, 256);
        ASSERT_EQ(h.engine.applyTransport(loop, c.action), EngineStatus::ok);
        const LoopState s = h.engine.loopState(loop);
        EXPECT_EQ(bool(s.playing), c.expectPlaying) << int(c.action) << " from " << c.playing << c.recording;
        EXPECT_EQ(bool(s.recording), c.expectRecording) << int(c.action) << " from " << c.playing << c.recording;
    }
    LoopHarness h(1, 256);
    // The handle is invalid as well, so the status shows the order of the checks: an unknown
    // action is refused before the handle is looked up.
    EXPECT_EQ(h.engine.applyTransport(VoiceHandle{7, 7}, uint8_t(6)), EngineStatus::invalid_argument);
}

TEST(EngineTransport, RewindDuringTheStopFadeStopsAtTheTargetAndStaysSilent)
{
    LoopHarness h(1, 256);
    const VoiceHandle loop = h.addLoop(96000, 0.0, 1.0, sineAt, 0.01);
    h.engine.applyTransport(loop, TransportAction::Play);
    h.render(4800, 256);
    h.engine.applyTransport(loop, TransportAction::Stop);
    // The fade is 480 samples and only 256 have been rendered, so the seek arrives while the loop
    // is still fading out.
    h.render(256, 256);
    h.engine.seekToSeconds(loop, 0.0);
    const Rendered after = h.render(4800, 256);
    // Only the tape stage's DC blocker still settles once both heads have stopped.
    for (size_t i = 1000; i < after.size(); ++i)
        ASSERT_LT(std::fabs(after.left[i]), 1e-3) << i;
    // Exactly 0.0: the head must wait at the seek target, not a few frames further on where the
    // rest of the fade would have carried it.
    EXPECT_EQ(h.engine.loopState(loop).positionSeconds, 0.0);
    const HeadSnapshotList heads = h.engine.headSnapshots(loop);
    EXPECT_EQ(heads.heads[0].positionSeconds, 0.0);
    EXPECT_EQ(heads.heads[0].state, uint8_t(HeadState::Stopped));
}

TEST(EngineEvents, WrapsAreCountedAndTransportChangesAcknowledgedAtTheBlockStart)
{
    LoopHarness h(1, 500);
    // The window is shorter than a block, so wraps fall inside blocks. In 2000 frames it ends four
    // times, on frames 479, 959, 1439 and 1919. Frame 959 is in the second block of 500, at offset
    // 459.
    const VoiceHandle loop = h.addLoop(48000, 0.0, 0.01, sineAt, 0.0); // 480-frame window
    h.engine.applyTransport(loop, TransportAction::Play);
    h.render(2000, 500);
    EngineEvent events[64];
    const CountResult n = h.engine.drainEvents(events, 64);
    ASSERT_EQ(n.status, EngineStatus::ok);
    std::vector<EngineEvent> cycles;
    int acks = 0;
    for (uint64_t i = 0; i < n.value; ++i) {
        if (events[i].kind == uint8_t(EngineEventKind::LoopCycled))
            cycles.push_back(events[i]);
        if (events[i].kind == uint8_t(EngineEventKind::TransportAcknowledged)) {
            ++acks;
            EXPECT_EQ(events[i].sampleTime, 0u);
            EXPECT_EQ(events[i].frameOffset, 0u);
        }
    }
    EXPECT_EQ(acks, 1);
    ASSERT_EQ(cycles.size(), 4u);
    EXPECT_EQ(cycles[0].sampleTime, 479u);
    EXPECT_EQ(cycles[1].sampleTime, 959u);
    EXPECT_EQ(cycles[1].frameOffset, 459u);
    // Read after the events were drained: the count is kept apart from the queue and does not go
    // down with it.
    EXPECT_EQ(h.engine.loopCycleCount(loop).value, 4u);
}

TEST(EngineTransport, ResetEveryJumpsToResetToOncePerPeriodAfterPlaybackStarts)
{
    LoopHarness h(1, 240);
    const VoiceHandle loop = h.addLoop(96000, 0.0, 1.0, sineAt, 0.0);
    VoiceParameterUpdate u;
    u.hasNote = 1;
    u.note.resetEverySeconds = 0.1; // 4800 samples
    u.note.resetToPercent = 25.0;
    ASSERT_EQ(h.engine.applyParameterUpdate(loop, u), EngineStatus::ok);
    // The jump is only visible as a cycle event when it goes backwards. After 0.1 s of playing the
    // loop is near 0.6 s, so going to 0.25 s counts.
    h.engine.seekToSeconds(loop, 0.5); // so the jump to 25 % goes backwards (a cycle)
    h.render(960, 240);                // stopped: no jumps
    h.engine.applyTransport(loop, TransportAction::Play);
    h.render(4800, 240);
    EngineEvent events[64];
    uint64_t n = h.engine.drainEvents(events, 64).value;
    int cycles = 0;
    for (uint64_t i = 0; i < n; ++i)
        if (events[i].kind == uint8_t(EngineEventKind::LoopCycled)) {
            ++cycles;
            // Playback starts at clock 960, and the 960 stopped frames before it do not count
            // towards the period. The jump therefore falls on frame 960 + 4799 = 5759, the last
            // one of this render.
            EXPECT_EQ(events[i].sampleTime, 960u + 4799u) << "the 4800th sample after the start";
        }
    EXPECT_EQ(cycles, 1);
    // The sample of the jump is itself read at 0.25 s, so the head ends one frame beyond it.
    // Without the jump it would stand at 0.6 s.
    EXPECT_DOUBLE_EQ(h.engine.headSnapshots(loop).heads[0].positionSeconds, 0.25 + 1.0 / 48000.0);
    u.note.resetEverySeconds = 0.0;
    h.engine.applyParameterUpdate(loop, u);
    // Two full periods' worth of frames. The loop only moves from 0.25 s to about 0.45 s, so no
    // ordinary wrap can add to the count either.
    h.render(9600, 240);
    EXPECT_EQ(h.engine.loopCycleCount(loop).value, 1u) << "Reset Every 0 stops the jumps";
}

TEST(EngineTransport, ResetEveryShorterThanTheFadeKeepsTheLoopsLevel)
{
    // Jumps every 20 ms with a 100 ms fade: each crossfade must finish before the
    // next jump, or the incoming head never reaches full level and the loop fades
    // away. Noise, so that the crossfaded copies add in power.
    auto rms = [](const std::vector<double>& x, size_t from) {
        double sum = 0.0;
        for (size_t i = from; i < x.size(); ++i)
            sum += x[i] * x[i];
        return std::sqrt(sum / double(x.size() - from));
    };
    for (double rate : {1.0, 0.5, -1.0}) {
        double level[2] = {0.0, 0.0};
        // The pass without resets gives the reference level for the same noise, rate and start, so
        // anything the rate itself does to the level cancels in the ratio.
        for (int withReset = 0; withReset < 2; ++withReset) {
            LoopHarness h(1, 256);
            const VoiceHandle loop = h.addLoop(96000, 0.0, 1.0, noiseAt, 0.1);
            h.engine.setRate(loop, rate);
            VoiceParameterUpdate u;
            u.hasNote = 1;
            u.note.resetEverySeconds = withReset ? 0.02 : 0.0;
            u.note.resetToPercent = 50.0;
            ASSERT_EQ(h.engine.applyParameterUpdate(loop, u), EngineStatus::ok);
            h.engine.seekToSeconds(loop, 0.5);
            h.engine.applyTransport(loop, TransportAction::Play);
            // Measured from frame 12000, or 250 ms: the 100 ms fade-in is over and a dozen jumps
            // have already been made, so a level that sinks with each jump would show.
            level[withReset] = rms(h.render(24000, 256).left, 12000);
        }
        EXPECT_NEAR(20.0 * std::log10(level[1] / level[0]), 0.0, 1.5) << "rate " << rate;
    }
}

TEST(EngineArguments, NonFiniteValuesAreRefusedAndChangeNothing)
{
    // Pan, volume and rate get distinct values of their own, so that a refused call which still
    // stored something, such as the 0.0 passed along with a bad ramp time, would show in the
    // comparison at the end.
    LoopHarness h(1, 256);
    const VoiceHandle loop = h.addLoop(96000, 0.0, 1.0, sineAt);
    h.engine.setPan(loop, 0.25, 0.0);
    h.engine.setVolumeDb(loop, -6.0, 0.0);
    h.engine.setRate(loop, 0.5);
    h.engine.applyTransport(loop, TransportAction::Play);
    h.render(256, 256);
    const LoopState before = h.engine.loopState(loop);
    // The bad value is tried in each argument position, since a setter may check its value and
    // overlook its ramp. The seek to 1e200 is finite, yet far beyond any frame number, and must be
    // refused like the others.
    const struct {
        const char* name;
        std::function<EngineStatus()> call;
    } calls[] = {
        {"setRate NaN", [&] { return h.engine.setRate(loop, kNaN); }},
        {"setRate inf", [&] { return h.engine.setRate(loop, kInf); }},
        {"setPan NaN", [&] { return h.engine.setPan(loop, kNaN, 0.0); }},
        {"setPan ramp NaN", [&] { return h.engine.setPan(loop, 0.0, kNaN); }},
        {"setVolumeDb NaN", [&] { return h.engine.setVolumeDb(loop, kNaN, 0.0); }},
        {"setVolumeDb +inf", [&] { return h.engine.setVolumeDb(loop, kInf, 0.0); }},
        {"setVolumeDb ramp inf", [&] { return h.engine.setVolumeDb(loop, 0.0, kInf); }},
        {"setVolumeGain NaN", [&] { return h.engine.setVolumeGain(loop, kNaN); }},
        {"setFadeSeconds NaN", [&] { return h.engine.setFadeSeconds(loop, kNaN); }},
        {"seekToSeconds NaN", [&] { return h.engine.seekToSeconds(loop, kNaN); }},
        {"seekToSeconds inf", [&] { return h.engine.seekToSeconds(loop, -kInf); }},
        {"seekToSeconds huge", [&] { return h.engine.seekToSeconds(loop, 1e200); }},
        {"scheduleLoopWindow NaN", [&] { return h.engine.scheduleLoopWindow(loop, kNaN, 1.0); }},
        {"scheduleLoopWindow inf", [&] { return h.engine.scheduleLoopWindow(loop, 0.0, kInf); }},
        {"stopAndSetLoopWindow NaN", [&] { return h.engine.stopAndSetLoopWindow(loop, 0.0, kNaN); }},
        {"setInputGainDb NaN", [&] { return h.engine.setInputGainDb(kNaN); }},
        {"setWetGainRampSeconds inf", [&] { return h.engine.setWetGainRampSeconds(kInf); }},
    };
    for (const auto& c : calls)
        EXPECT_EQ(c.call(), EngineStatus::invalid_argument) << c.name;
    const Rendered r = h.render(2048, 256);
    // A single NaN that got into a filter or a ramp would stay in its state and turn up in the
    // samples that follow, so eight blocks are rendered and each sample is checked.
    for (double x : r.left)
        ASSERT_TRUE(std::isfinite(x));
    const LoopState after = h.engine.loopState(loop);
    EXPECT_EQ(after.playing, before.playing);
    EXPECT_EQ(after.targetPan, before.targetPan);
    EXPECT_EQ(after.targetVolumeDb, before.targetVolumeDb);
    EXPECT_EQ(after.rate, 0.5);
    // 2048 frames at half speed are 1024 frames of the buffer, about 0.0213 s. The loop must have
    // moved by just that much, which rules out a seek, a stop or a change of rate by any refused
    // call.
    EXPECT_NEAR(after.positionSeconds, before.positionSeconds + 2048.0 * 0.5 / 48000.0, 1e-9);
}

} // namespace loop_engine_test
} // namespace yemt

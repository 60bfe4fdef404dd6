// Recording and overdubbing through the engine's public calls: exact takes, the
// pitch of takes recorded at other rates, the keep gain and keep filter, smooth
// record starts, stops and seams, and a writer that never piles input onto frames
// its head does not pass; the writer's stereo resampling matches two mono ones.

#include "engine/LoopEngine.h"
#include "engine/RecordFilters.h"
#include "engine/Voice.h"
#include "tests/engine/loop_harness/LoopHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace yemt {
namespace record_overdub_test {

using test::LoopHarness;
using test::Rendered;

constexpr double kRate = 48000.0;

std::vector<double> noise(size_t n, uint32_t seed)
{
    std::vector<double> v(n);
    uint32_t x = seed;
    for (auto& s : v) {
        x = x * 1664525u + 1013904223u;
        s = double(x >> 8) / double(1u << 24) - 0.5;
    }
    return v;
}

std::vector<double> sine(size_t n, double hz, double amplitude)
{
    std::vector<double> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = amplitude * std::sin(2.0 * M_PI * hz * double(i) / kRate);
    return v;
}

// Frequency of a signal from its rising zero crossings.
double measuredHz(const std::vector<double>& x, size_t from, size_t to)
{
    std::vector<double> crossings;
    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0 && x[i] >= 0.0)
            crossings.push_back(double(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
    if (crossings.size() < 2)
        return 0.0;
    return kRate * double(crossings.size() - 1) / (crossings.back() - crossings.front());
}

struct Recorder {
    LoopHarness h{4, 256};
    VoiceHandle loop;
    Recorder(
        uint32_t bufferFrames, double startSeconds, double lengthSeconds, double keep, double write,
        double (*fill)(uint32_t) = [](uint32_t) { return 0.0; })
    {
        loop = h.addLoop(bufferFrames, startSeconds, lengthSeconds, fill);
        h.engine.setLiveInputGain(loop, 1.0, 1.0);
        h.engine.setKeepGain(loop, keep);
        h.engine.setWriteGain(loop, write);
    }
    test::StereoBuffer& buffer() { return h.buffers.back(); }
};

TEST(Recording, TakeAtRateOneWithKeepZeroHoldsTheInputExactly)
{
    const uint32_t ws = 4800, len = 4800;
    Recorder r(19200, 0.1, 0.1, 0.0, 1.0);
    const std::vector<double> in = noise(len + 2000, 7);
    r.h.engine.applyTransport(r.loop, TransportAction::PlayAndRecord);
    r.h.render(len + 2000, 256, in, in);
    r.h.engine.applyTransport(r.loop, TransportAction::StopRecording);
    r.h.render(2048, 256);
    // Frames written in the second pass at full gain, away from where the tail took
    // over: frame f holds the input of the sample at which the head stood 8 frames on.
    for (uint32_t j = 100; j < 1800; ++j)
        ASSERT_EQ(r.buffer().left[ws + j], in[len + j + 8]) << j;
}

TEST(Recording, TakesRecordedAtOtherRatesPlayBackAtTheirRecordedPitch)
{
    for (double rate : {0.5, -1.26, 2.0}) {
        Recorder r(96000, 0.0, 1.0, 0.0, 1.0);
        r.h.engine.setRate(r.loop, rate);
        const std::vector<double> in = sine(24000, 1000.0, 0.5);
        r.h.engine.applyTransport(r.loop, TransportAction::PlayAndRecord);
        r.h.render(24000, 256, in, in);
        r.h.engine.applyTransport(r.loop, TransportAction::StopRecording);
        r.h.render(2048, 256);
        // Play back over the middle of what was recorded.
        const double startFrame = rate > 0 ? 2000.0 * std::fabs(rate) : 48000.0 - 2000.0 * std::fabs(rate);
        r.h.engine.seekToSeconds(r.loop, startFrame / kRate);
        const Rendered out = r.h.render(9600, 256);
        EXPECT_NEAR(measuredHz(out.left, 2000, 9000), 1000.0, 2.0) << "rate " << rate;
    }
}

TEST(Recording, OverdubDecaysTheOldLayerByTheKeepGainPerPass)
{
    const uint32_t ws = 4800, len = 4800;
    Recorder r(19200, 0.1, 0.1, 0.7, 1.0, [](uint32_t i) { return 0.25 + 0.0001 * (i % 97); });
    const std::vector<double> original = r.buffer().left;
    r.h.engine.applyTransport(r.loop, TransportAction::PlayAndRecord);
    // Three full passes with silent input (the first 480 samples fade in).
    r.h.render(3 * len, 240);
    for (uint32_t j = 1000; j < 4000; ++j) {
        const double expected = original[ws + j] * 0.7 * 0.7 * 0.7;
        ASSERT_NEAR(r.buffer().left[ws + j], expected, 1e-15) << j;
    }
}

TEST(Recording, KeepFilterShapesOnlyTheKeptMaterial)
{
    const uint32_t ws = 4800, len = 4800;
    // Old material: a 5 kHz tone. New input: a 5 kHz tone. The filter at 500 Hz
    // darkens the first and leaves the second alone.
    const struct {
        bool oldTone;
        bool inputTone;
        double minPeak, maxPeak;
    } cases[] = {{true, false, 0.0, 0.2}, {false, true, 0.45, 0.51}};
    for (const auto& c : cases) {
        Recorder r(
            19200, 0.1, 0.1, 1.0, 1.0,
            c.oldTone ? [](uint32_t i) { return 0.5 * std::sin(2.0 * M_PI * 5000.0 * i / kRate); }
                      : [](uint32_t) { return 0.0; });
        r.h.engine.setKeepFilterCutoff(r.loop, 500.0);
        const std::vector<double> in = c.inputTone ? sine(len, 5000.0, 0.5) : std::vector<double>(len, 0.0);
        r.h.engine.applyTransport(r.loop, TransportAction::PlayAndRecord);
        r.h.render(len, 240, in, in);
        double peak = 0.0;
        for (uint32_t j = 1000; j < 4000; ++j)
            peak = std::max(peak, std::fabs(r.buffer().left[ws + j]));
        EXPECT_GE(peak, c.minPeak) << c.oldTone << c.inputTone;
        EXPECT_LE(peak, c.maxPeak) << c.oldTone << c.inputTone;
    }
}

TEST(Recording, StartStopAndSeamAddNoStepBeyondTheInputsOwn)
{
    const uint32_t ws = 4800, len = 9600;
    Recorder r(24000, 0.1, 0.2, 1.0, 1.0);
    r.h.engine.setRecordTailSeconds(r.loop, 0.02);
    // One and a half passes (start, seam, second layer), then a stop while the input
    // goes on: the tail continues the stream and fades out.
    const uint32_t stopAt = 14848; // a block boundary a little past one and a half passes
    const std::vector<double> in = sine(stopAt + 8192, 100.0, 0.5);
    r.h.engine.applyTransport(r.loop, TransportAction::PlayAndRecord);
    r.h.render(uint32_t(in.size()), 256, in, in, [&](uint64_t pos) {
        if (pos == stopAt)
            r.h.engine.applyTransport(r.loop, TransportAction::StopRecording);
    });
    const std::vector<double>& b = r.buffer().left;
    const double slope = 0.5 * 2.0 * M_PI * 100.0 / kRate;
    const double fade = 0.5 * (M_PI / 2.0) / 479.0;
    // Two layers may overlap, each moving by its own slope and fade.
    const double bound = 2.0 * (slope + fade) * 1.05;
    // Inside the window, across its wrap (last frame to first), and into the frames
    // after it that a wrapping head reads while it fades out.
    for (uint32_t j = ws + 1; j < ws + len + 400; ++j)
        if (std::fabs(b[j] - b[j - 1]) > bound)
            ADD_FAILURE() << "step " << b[j] - b[j - 1] << " at frame " << j;
    EXPECT_LE(std::fabs(b[ws] - b[ws + len - 1]), bound) << "loop seam";
    double energy = 0.0;
    for (uint32_t j = ws; j < ws + len; ++j)
        energy += b[j] * b[j];
    EXPECT_GT(energy, 100.0);
}

TEST(Recording, HeadThatDoesNotMoveWritesNothing)
{
    // At rate 0 and after Stop on a recording loop, input must not pile up on the
    // few frames under the head.
    enum Case { RateZero, StoppedWhileRecording };
    for (Case c : {RateZero, StoppedWhileRecording}) {
        Recorder r(96000, 0.0, 1.0, 1.0, 1.0);
        const std::vector<double> ones(48000, 1.0);
        if (c == RateZero)
            r.h.engine.setRate(r.loop, 0.0);
        r.h.engine.applyTransport(r.loop, TransportAction::PlayAndRecord);
        r.h.render(4800, 256, ones, ones);
        if (c == StoppedWhileRecording)
            r.h.engine.applyTransport(r.loop, TransportAction::Stop);
        r.h.render(48000, 256, ones, ones);
        EXPECT_TRUE(r.h.engine.loopState(r.loop).recording) << c;
        double peak = 0.0;
        for (double x : r.buffer().left)
            peak = std::max(peak, std::fabs(x));
        EXPECT_LE(peak, 1.0 + 1e-9) << (c == RateZero ? "rate 0" : "stopped");
    }
}

TEST(Recording, OnceRecordingLastsItsLengthThenReportsNotRecording)
{
    Recorder r(96000, 0.0, 1.0, 1.0, 1.0);
    r.h.engine.setRecordContinuous(r.loop, false);
    ASSERT_EQ(r.h.engine.setRecordOnceFrames(r.loop, 0), EngineStatus::invalid_argument);
    ASSERT_EQ(r.h.engine.setRecordOnceFrames(r.loop, 4800), EngineStatus::ok);
    r.h.engine.applyTransport(r.loop, TransportAction::PlayAndRecord);
    r.h.render(4608, 256);
    EXPECT_TRUE(r.h.engine.loopState(r.loop).recording);
    r.h.render(512, 256);
    EXPECT_FALSE(r.h.engine.loopState(r.loop).recording);
    EngineEvent events[64];
    const uint64_t n = r.h.engine.drainEvents(events, 64).value;
    bool tailAt4800 = false;
    for (uint64_t i = 0; i < n; ++i)
        if (events[i].kind == uint8_t(EngineEventKind::RecordTailStarted))
            tailAt4800 = events[i].sampleTime == 4800;
    EXPECT_TRUE(tailAt4800);
}

// A callback that stalls leaves record requests queued; the voice takes them
// over in order later, while newer ones are already made. Whatever order the
// requests are stored and their operations applied in, the voice reads as
// the newest request, never as an older one on its way through.
TEST(Recording, AVoiceReadsAsItsNewestRecordRequestWhileOlderOnesAreStillApplied)
{
    std::vector<double> left(4800), right(4800);
    const auto setRecord = [](uint64_t number, bool on) {
        VoiceOp op;
        op.kind = VoiceOpKind::SetRecord;
        op.flag = on ? 1 : 0;
        op.recordRequest = number;
        return op;
    };
    const struct {
        const char* name;
        bool storeInOrder;
    } cases[] = {{"stored in order", true}, {"the start stored after the stop", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Voice voice;
        ASSERT_EQ(voice.attach(kRate, left.data(), right.data(), 4800, 0, 4800, 0.01, 0), EngineStatus::ok);
        const uint64_t start = voice.takeRecordRequestNumber();
        const uint64_t stop = voice.takeRecordRequestNumber();
        if (c.storeInOrder) {
            voice.requestRecord(start, true);
            EXPECT_TRUE(voice.isRecordEnabled());
            voice.requestRecord(stop, false);
        } else {
            voice.requestRecord(stop, false);
            voice.requestRecord(start, true);
        }
        EXPECT_FALSE(voice.isRecordEnabled());
        voice.applyOp(setRecord(start, true));
        EXPECT_FALSE(voice.isRecordEnabled());
        voice.applyOp(setRecord(stop, false));
        EXPECT_FALSE(voice.isRecordEnabled());
        // A later start reads as recording at once, before it is applied.
        const uint64_t again = voice.takeRecordRequestNumber();
        voice.requestRecord(again, true);
        EXPECT_TRUE(voice.isRecordEnabled());
        voice.applyOp(setRecord(again, true));
        EXPECT_TRUE(voice.isRecordEnabled());
    }
}

TEST(Recording, TakeEndsWithRecordFinishedOnceTheTailHasFadedOut)
{
    // A take's end is reported twice: RecordTailStarted when the tail begins and
    // RecordFinished at the first sample after its held part and 480-sample fade-out.
    const struct {
        bool once;
        double tailSeconds;
        uint64_t tailAt, finishedAt;
    } cases[] = {{true, 0.0, 4800, 4800 + 1 + 480}, {false, 0.01, 2560, 2560 + 480 + 480}};
    for (const auto& c : cases) {
        Recorder r(96000, 0.0, 1.0, 1.0, 1.0);
        r.h.engine.setRecordTailSeconds(r.loop, c.tailSeconds);
        if (c.once) {
            r.h.engine.setRecordContinuous(r.loop, false);
            r.h.engine.setRecordOnceFrames(r.loop, 4800);
        }
        r.h.engine.applyTransport(r.loop, TransportAction::PlayAndRecord);
        std::vector<EngineEvent> seen;
        r.h.render(9600, 256, {}, {}, [&](uint64_t pos) {
            if (!c.once && pos == c.tailAt)
                r.h.engine.applyTransport(r.loop, TransportAction::StopRecording);
            EngineEvent events[64];
            const uint64_t n = r.h.engine.drainEvents(events, 64).value;
            seen.insert(seen.end(), events, events + n);
        });
        std::vector<std::pair<uint8_t, uint64_t>> takeEvents;
        for (const EngineEvent& e : seen)
            if (e.kind == uint8_t(EngineEventKind::RecordTailStarted)
                || e.kind == uint8_t(EngineEventKind::RecordFinished))
                takeEvents.emplace_back(e.kind, e.sampleTime);
        const std::vector<std::pair<uint8_t, uint64_t>> expected = {
            {uint8_t(EngineEventKind::RecordTailStarted), c.tailAt},
            {uint8_t(EngineEventKind::RecordFinished), c.finishedAt}};
        EXPECT_EQ(takeEvents, expected) << (c.once ? "once" : "continuous");
    }
}

TEST(Recording, StereoResamplingGivesTheBitsOfTwoMonoResamplers)
{
    // Rate sequences that cross every branch: standing still, rate 1 on and off
    // whole frames, slow, fast, past the eight-output limit, and changes between.
    const std::vector<std::vector<double>> plans = {
        {1.0}, {0.7937}, {1.26}, {2.5}, {11.0}, {0.0}, {1.0, 0.7937, 1.0}, {1.26, 1.0, 0.5, 3.0, 1e-13, 1.0}};
    for (const std::vector<double>& plan : plans) {
        CubicResampler pairLeft, pairRight, monoLeft, monoRight;
        for (CubicResampler* r : {&pairLeft, &pairRight, &monoLeft, &monoRight})
            r->clear();
        for (int i = 0; i < 600; ++i) {
            const double rate = plan[size_t(i / 7) % plan.size()];
            for (CubicResampler* r : {&pairLeft, &pairRight, &monoLeft, &monoRight})
                r->setRate(rate);
            const double xl = std::sin(0.37 * i) + 0.25 * std::sin(2.9 * i);
            const double xr = std::cos(0.11 * i) - 0.5 * std::sin(1.7 * i);
            const uint32_t n = CubicResampler::pushPair(pairLeft, pairRight, xl, xr);
            const uint32_t nl = monoLeft.push(xl);
            const uint32_t nr = monoRight.push(xr);
            ASSERT_EQ(n, std::min(nl, nr)) << "rate " << rate << " input " << i;
            for (uint32_t j = 0; j < n; ++j) {
                const double got[2] = {pairLeft.output(j), pairRight.output(j)};
                const double want[2] = {monoLeft.output(j), monoRight.output(j)};
                ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
                    << "rate " << rate << " input " << i << " output " << j;
            }
        }
    }
}

} // namespace record_overdub_test
} // namespace yemt

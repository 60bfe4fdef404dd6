// The shimmer network on its own: its geometry for the rate, that it sounds
// an octave up, that it is repeatable after a reset, the timing of its first
// grain change, and that bad input can neither escape nor stick in it.

#include "engine/reverb/ShimmerCore.h"
#include "tests/engine/dsp_signals/SineMeasure.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace yemt {
namespace shimmer_test {

using test::amplitudeAt;
using test::kTwoPi;

struct GeometryCase {
    double sampleRate;
    int taps[ShimmerCore::kTapCount];
    int grainTapA;
    int grainTapB;
    int grainPeriod;
    std::size_t buffer;
};

TEST(Shimmer, GeometryScalesWithTheRate)
{
    const GeometryCase cases[] = {
        {48000.0, {142, 379, 107, 277, 672, 1800, 4453, 908, 2656, 3163}, 7000, 8000, 32768, 32768},
        {44100.0, {130, 348, 98, 254, 617, 1654, 4091, 834, 2440, 2906}, 6431, 7350, 30106, 32768},
        {0.0, {142, 379, 107, 277, 672, 1800, 4453, 908, 2656, 3163}, 7000, 8000, 32768, 32768},
    };
    for (const auto& c : cases) {
        ShimmerCore s;
        s.prepare(c.sampleRate);
        for (int k = 0; k < ShimmerCore::kTapCount; ++k)
            EXPECT_EQ(s.tapLength(k), c.taps[k]) << c.sampleRate << " tap " << k;
        EXPECT_EQ(s.grainTapA(), c.grainTapA) << c.sampleRate;
        EXPECT_EQ(s.grainTapB(), c.grainTapB) << c.sampleRate;
        EXPECT_EQ(s.grainPeriod(), c.grainPeriod) << c.sampleRate;
        EXPECT_EQ(s.bufferSize(), c.buffer) << c.sampleRate;
    }
}

TEST(Shimmer, SoundsAnOctaveAboveItsInput)
{
    ShimmerCore s;
    s.prepare(48000.0);
    const int n = 96000;
    std::vector<double> in(n), outL(n), outR(n);
    for (int i = 0; i < n; ++i)
        in[i] = 0.5 * std::sin(kTwoPi * 440.0 * i / 48000.0);
    s.process(in.data(), in.data(), outL.data(), outR.data(), n, 1.0);
    const std::vector<double> tail(outL.begin() + 48000, outL.end());
    const double octaveUp = amplitudeAt(tail, 880.0, 48000.0);
    const double original = amplitudeAt(tail, 440.0, 48000.0);
    EXPECT_GT(octaveUp, 0.01);
    EXPECT_GT(octaveUp, 30.0 * original);
    EXPECT_EQ(outL, outR);
}

TEST(Shimmer, MixZeroIsSilentButTheNetworkKeepsRunning)
{
    ShimmerCore muted, fresh;
    muted.prepare(48000.0);
    fresh.prepare(48000.0);
    for (int i = 0; i < 4800; ++i) {
        const double x = std::sin(kTwoPi * 300.0 * i / 48000.0);
        const auto [l, r] = muted.processSample(x, x, 0.0);
        ASSERT_EQ(l, 0.0);
        ASSERT_EQ(r, 0.0);
    }
    // The muted network has been filled; a fresh one has not.
    double difference = 0.0;
    for (int i = 0; i < 4800; ++i) {
        difference += std::fabs(muted.processSample(0.0, 0.0, 1.0).first - fresh.processSample(0.0, 0.0, 1.0).first);
    }
    EXPECT_GT(difference, 1e-3);
}

TEST(Shimmer, ResetMakesItRepeatExactly)
{
    ShimmerCore s;
    s.prepare(48000.0);
    auto run = [&s] {
        std::vector<double> out;
        for (int i = 0; i < 20000; ++i) // spans several random grain changes
            out.push_back(s.processSample(std::sin(i * 0.05), std::cos(i * 0.03), 1.0).first);
        return out;
    };
    const auto first = run();
    s.reset();
    EXPECT_EQ(run(), first);
}

// The network's exact output at each rate the engine may run at, stored as a hash
// of the samples: a faster form of the per-frame work must give the same bits
// (the input is made of integers so that nothing but the network's own
// arithmetic goes into it).
TEST(Shimmer, GivesTheSameBitsAsBeforeAtEveryRate)
{
    struct RateCase {
        double sampleRate;
        uint64_t hash;
    };
    const RateCase cases[] = {{22050.0, 0x8405bc5a6e1c3462ull},
                              {44100.0, 0xef74caf76129a975ull},
                              {48000.0, 0x02f2ea3f02902a5dull},
                              {96000.0, 0x154c7bebc3a7b005ull},
                              {192000.0, 0x01e21706ed2d3751ull}};
    for (const RateCase& c : cases) {
        ShimmerCore s;
        s.prepare(c.sampleRate);
        uint64_t hash = 1469598103934665603ull; // FNV-1a over the output's bytes
        for (int i = 0; i < 60000; ++i) {
            const uint32_t u = uint32_t(i) * 2654435761u;
            const double out =
                s.processSample(double(u >> 16) / 65536.0 - 0.5, double(u & 0xffffu) / 65536.0 - 0.5, 1.5).first;
            unsigned char bytes[sizeof out];
            std::memcpy(bytes, &out, sizeof out);
            for (unsigned char b : bytes)
                hash = (hash ^ b) * 1099511628211ull;
        }
        EXPECT_EQ(hash, c.hash) << "at " << c.sampleRate << " Hz: 0x" << std::hex << hash;
    }
}

TEST(Shimmer, FirstGrainChangeComesAtFrame4096At48k)
{
    ShimmerCore s;
    s.prepare(48000.0);
    for (int frame = 1; frame <= 4095; ++frame)
        s.processSample(0.1, 0.1, 1.0);
    EXPECT_EQ(s.grainPhase(), 4095 * 8);
    EXPECT_EQ(s.grainTapB(), 8000 - 4095);
    s.processSample(0.1, 0.1, 1.0);
    EXPECT_EQ(s.grainPhase(), 0);
    EXPECT_EQ(s.grainTapA(), 8000 - 4096) << "grain A takes over grain B's read point";
    EXPECT_GE(s.grainTapB() + 1, 8192);
    EXPECT_LE(s.grainTapB() + 1, 12287);
    EXPECT_GE(s.grainStep(), 8);
    EXPECT_LE(s.grainStep(), 15);
}

TEST(Shimmer, NonFiniteInputCountsAsSilence)
{
    for (double b : {double(NAN), double(INFINITY), -double(INFINITY)}) {
        ShimmerCore poked, clean;
        poked.prepare(48000.0);
        clean.prepare(48000.0);
        for (int i = 0; i < 9600; ++i) {
            const double x = i % 100 == 0 ? b : 0.3 * std::sin(i * 0.07);
            const double y = i % 100 == 0 ? 0.0 : 0.3 * std::sin(i * 0.07);
            ASSERT_EQ(poked.processSample(x, x, 1.0), clean.processSample(y, y, 1.0)) << b << " " << i;
        }
    }
    ShimmerCore s;
    s.prepare(48000.0);
    for (double mix : {double(NAN), double(INFINITY), -1.0}) {
        const auto [l, r] = s.processSample(0.5, 0.5, mix);
        EXPECT_EQ(l, 0.0) << mix;
        EXPECT_EQ(r, 0.0) << mix;
    }
}

TEST(Shimmer, AbsurdlyLoudInputNeverOverflowsIt)
{
    ShimmerCore s;
    s.prepare(48000.0);
    const int n = 48000;
    std::vector<double> in(n, 1e306), outL(n), outR(n);
    for (int i = 0; i < n; ++i)
        in[i] = (i & 1) ? 1e306 : -1e306;
    s.process(in.data(), in.data(), outL.data(), outR.data(), n, 2.0);
    for (int i = 0; i < n; ++i)
        ASSERT_TRUE(std::isfinite(outL[i])) << i;
    // The loud input rings on as a (very loud) tail instead of turning the
    // tank into infinities that would silence it.
    std::fill(in.begin(), in.end(), 0.0);
    s.process(in.data(), in.data(), outL.data(), outR.data(), n, 2.0);
    double peak = 0.0;
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(outL[i])) << i;
        peak = std::max(peak, std::fabs(outL[i]));
    }
    EXPECT_GT(peak, 1.0);
}

TEST(Shimmer, NullBuffersOrNoPrepareDoNothing)
{
    ShimmerCore unprepared;
    const auto [l, r] = unprepared.processSample(1.0, 1.0, 1.0);
    EXPECT_EQ(l, 0.0);
    EXPECT_EQ(r, 0.0);
    ShimmerCore s;
    s.prepare(48000.0);
    double out = 7.0;
    s.process(nullptr, &out, &out, &out, 1, 1.0);
    EXPECT_EQ(out, 7.0);
}

TEST(Shimmer, ProcessingIsRealtimeSafe)
{
    ShimmerCore s;
    s.prepare(48000.0);
    std::vector<double> in(256, 0.2), outL(256), outR(256);
    test::RealtimeGuard guard;
    for (int block = 0; block < 50; ++block)
        s.process(in.data(), in.data(), outL.data(), outR.data(), 256, 1.5);
    s.reset();
    if (test::RealtimeGuard::available())
        EXPECT_REALTIME_CLEAN(guard);
}

} // namespace shimmer_test
} // namespace yemt

// The plate reverb on its own: delay lengths for the rate, the length of the
// tail for its decay setting, predelay as a whole-frame shift, what decay 0
// and input amount 0 do, the parameter description, and that clearing (at
// once or in slices) silences it without touching its settings.

#include "engine/ReferenceRendering.h"
#include "engine/reverb/FVerbDSP.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace yemt {
namespace fverb_test {

struct Rendered {
    std::vector<float> left;
    std::vector<float> right;
};

// Renders `frames` frames of the given mono input (both channels) in blocks.
Rendered render(FVerbDSP& reverb, const std::vector<float>& input, int block = 256)
{
    Rendered out;
    out.left.resize(input.size());
    out.right.resize(input.size());
    std::vector<float> in(input);
    for (std::size_t start = 0; start < input.size(); start += block) {
        const int n = int(std::min<std::size_t>(block, input.size() - start));
        float* ins[2] = {in.data() + start, in.data() + start};
        float* outs[2] = {out.left.data() + start, out.right.data() + start};
        reverb.compute(n, ins, outs);
    }
    return out;
}

std::vector<float> silence(int frames)
{
    return std::vector<float>(frames, 0.0f);
}

std::vector<float> impulse(int frames)
{
    auto v = silence(frames);
    v[0] = 1.0f;
    return v;
}

// Lets the smoothed parameters settle, so that a following render hears the
// settings rather than their glide from zero.
void settle(FVerbDSP& reverb)
{
    render(reverb, silence(48000));
}

std::size_t firstAbove(const Rendered& r, float threshold)
{
    for (std::size_t i = 0; i < r.left.size(); ++i)
        if (std::fabs(r.left[i]) > threshold || std::fabs(r.right[i]) > threshold)
            return i;
    return r.left.size();
}

// Seconds for the energy (in 50 ms windows) to fall by 60 dB, extrapolated
// from the fall between -5 and -35 dB below the loudest window.
double reverbTimeSeconds(const Rendered& r, double sampleRate)
{
    const std::size_t window = std::size_t(0.05 * sampleRate);
    std::vector<double> db;
    double peak = 0.0;
    for (std::size_t w = 0; w + window <= r.left.size(); w += window) {
        double e = 0.0;
        for (std::size_t i = w; i < w + window; ++i)
            e += double(r.left[i]) * r.left[i] + double(r.right[i]) * r.right[i];
        db.push_back(e);
        peak = std::max(peak, e);
    }
    double t5 = -1.0, t35 = -1.0;
    for (std::size_t k = 0; k < db.size(); ++k) {
        const double level = 10.0 * std::log10(db[k] / peak + 1e-300);
        if (t5 < 0.0 && level < -5.0 && k > 2)
            t5 = double(k) * 0.05;
        if (t35 < 0.0 && level < -35.0 && k > 2)
            t35 = double(k) * 0.05;
    }
    return (t35 - t5) * 2.0;
}

TEST(FVerb, DelayLengthsFollowTheRateRules)
{
    FVerbDSP reverb;
    reverb.init(48000);
    const auto& l = reverb.lengths();
    const int allpassA[4] = {221, 176, 628, 432};
    const int allpassB[4] = {234, 166, 591, 459};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(l.a.inputAllpass[k], allpassA[k]) << k;
        EXPECT_EQ(l.b.inputAllpass[k], allpassB[k]) << k;
    }
    EXPECT_EQ(l.a.crossFeed, 5102);
    EXPECT_EQ(l.b.crossFeed, 6000);
    EXPECT_EQ(l.a.delay, 6801);
    EXPECT_EQ(l.b.delay, 7182);
    EXPECT_EQ(l.a.decayAllpass, 4282);
    EXPECT_EQ(l.b.decayAllpass, 2902);
    EXPECT_EQ(l.a.centreTap, 1463);
    EXPECT_EQ(l.b.centreTap, 1227);
    const int left[7] = {429, 4796, 3219, 3209, 3085, 301, 1719};
    const int right[7] = {569, 5849, 4311, 1980, 3404, 540, 195};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(l.leftTaps[k], left[k]) << k;
        EXPECT_EQ(l.rightTaps[k], right[k]) << k;
    }
    EXPECT_EQ(l.crossfadeFrames, 480);
    EXPECT_EQ(reverb.getSampleRate(), 48000);
}

TEST(FVerb, RatesAboveTheTopGetTheTopRatesLengths)
{
    FVerbDSP top, above;
    top.init(192000);
    above.init(384000);
    EXPECT_EQ(above.lengths().a.delay, top.lengths().a.delay);
    EXPECT_EQ(above.lengths().b.crossFeed, top.lengths().b.crossFeed);
    EXPECT_EQ(above.lengths().rightTaps[1], top.lengths().rightTaps[1]);
    EXPECT_EQ(above.lengths().crossfadeFrames, 1920);
}

TEST(FVerb, TailLengthFollowsTheDecaySetting)
{
    // Each round trip through both halves (about 0.73 s of delay) passes the
    // decay gain four times; damping only shortens the tail further.
    const double roundTripSeconds = 0.7284;
    for (double decayPercent : {50.0, 82.0}) {
        FVerbDSP reverb;
        reverb.init(48000);
        reverb.parameters().decayPercent = float(decayPercent);
        settle(reverb);
        const auto out = render(reverb, impulse(48000 * 10));
        const double predicted = 60.0 / (-80.0 * std::log10(decayPercent / 100.0)) * roundTripSeconds;
        const double measured = reverbTimeSeconds(out, 48000.0);
        EXPECT_GT(measured, 0.75 * predicted) << decayPercent;
        EXPECT_LT(measured, 1.1 * predicted) << decayPercent;
    }
}

TEST(FVerb, TailLengthIsTheSameAtEveryRate)
{
    auto reverbTimeAt = [](int rate) {
        FVerbDSP reverb;
        reverb.init(rate);
        reverb.parameters().decayPercent = 70.0f;
        render(reverb, silence(rate));
        return reverbTimeSeconds(render(reverb, impulse(rate * 6)), double(rate));
    };
    const double at48k = reverbTimeAt(48000);
    for (int rate : {44100, 96000, 192000})
        EXPECT_NEAR(reverbTimeAt(rate), at48k, 0.15 * at48k) << rate;
}

TEST(FVerb, PredelayShiftsTheOnsetByWholeFrames)
{
    const float threshold = 1e-6f;
    std::size_t onset[2] = {};
    const float predelays[2] = {0.0f, 100.0f};
    for (int k = 0; k < 2; ++k) {
        FVerbDSP reverb;
        reverb.init(48000);
        reverb.parameters().predelayMs = predelays[k];
        settle(reverb);
        onset[k] = firstAbove(render(reverb, impulse(12000)), threshold);
    }
    ASSERT_LT(onset[1], 12000u);
    const long shift = long(onset[1]) - long(onset[0]);
    EXPECT_NEAR(shift, 4800, 1);
}

TEST(FVerb, WithoutDecayTheHalvesDoNotSustain)
{
    auto tailEnergy = [](float decayPercent) {
        FVerbDSP reverb;
        reverb.init(48000);
        reverb.parameters().decayPercent = decayPercent;
        settle(reverb);
        const auto out = render(reverb, impulse(48000 * 2));
        double e = 0.0;
        for (std::size_t i = 48000; i < out.left.size(); ++i)
            e += double(out.left[i]) * out.left[i] + double(out.right[i]) * out.right[i];
        return e;
    };
    // With decay 0 only the modulated allpasses ring on by themselves (tail
    // density 70 % every 30 ms); with the tank closed the tail is far louder.
    EXPECT_LT(tailEnergy(0.0f), 1e-4 * tailEnergy(50.0f));
}

TEST(FVerb, InputAmountZeroLetsTheTailDieToSilence)
{
    FVerbDSP reverb;
    reverb.init(48000);
    reverb.parameters().decayPercent = 82.0f;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> loud(48000);
    for (auto& s : loud)
        s = noise(rng);
    render(reverb, loud);
    reverb.parameters().inputAmountPercent = 0.0f;
    const auto out = render(reverb, std::vector<float>(48000 * 20, 0.25f));
    float lastPeak = 0.0f;
    for (std::size_t i = out.left.size() - 4800; i < out.left.size(); ++i)
        lastPeak = std::max(lastPeak, std::fabs(out.left[i]));
    EXPECT_LT(lastPeak, 1e-4f);
}

TEST(FVerb, ClearingSilencesButKeepsTheSettings)
{
    FVerbDSP reverb;
    reverb.init(48000);
    reverb.parameters().decayPercent = 90.0f;
    reverb.parameters().predelayMs = 20.0f;
    render(reverb, impulse(24000));
    reverb.instanceClear();
    EXPECT_FLOAT_EQ(reverb.parameters().decayPercent, 90.0f);
    EXPECT_FLOAT_EQ(reverb.parameters().predelayMs, 20.0f);
    const auto out = render(reverb, silence(4800));
    for (std::size_t i = 0; i < out.left.size(); ++i)
        ASSERT_EQ(out.left[i], 0.0f) << i;
}

TEST(FVerb, ClearingInSlicesEndsInTheSameStateAsClearingAtOnce)
{
    FVerbDSP sliced, whole;
    for (FVerbDSP* r : {&sliced, &whole}) {
        r->init(48000);
        r->parameters().decayPercent = 90.0f;
        r->parameters().predelayMs = 20.0f;
        render(*r, impulse(24000));
    }
    whole.clearSignal();
    int slices = 0;
    while (!sliced.clearSignalStep(32768))
        ++slices;
    EXPECT_GT(slices, 10);
    EXPECT_TRUE(sliced.isSignalClear());

    // Both sound the same afterwards, at the settings (no glide from zero).
    const auto a = render(sliced, impulse(9600));
    const auto b = render(whole, impulse(9600));
    for (std::size_t i = 0; i < a.left.size(); ++i)
        ASSERT_EQ(a.left[i], b.left[i]) << i;
    EXPECT_GE(firstAbove(a, 1e-6f), 960u) << "the 20 ms predelay is not heard at once";
}

struct RecordingUi final : DspUserInterface {
    std::vector<std::string> events;
    void openVerticalBox(const char* label) override { events.push_back(std::string("open ") + label); }
    void closeBox() override { events.push_back("close"); }
    void declare(float*, const char* key, const char* value) override
    {
        events.push_back(std::string("declare ") + key + "=" + value);
    }
    void addHorizontalSlider(const char* label, float* zone, float init, float min, float max, float step) override
    {
        events.push_back(std::string("slider ") + label);
        sliders.push_back({zone, init, min, max, step});
    }
    struct Slider {
        float* zone;
        float init, min, max, step;
    };
    std::vector<Slider> sliders;
};

TEST(FVerb, DescribesItsElevenParametersInOrder)
{
    FVerbDSP reverb;
    reverb.init(48000);
    RecordingUi ui;
    reverb.buildUserInterface(ui);
    ASSERT_EQ(ui.sliders.size(), 11u);
    EXPECT_EQ(ui.events.front(), "open fverb");
    EXPECT_EQ(ui.events.back(), "close");
    EXPECT_EQ(ui.events[1], "declare 01=");
    EXPECT_EQ(ui.sliders[0].zone, &reverb.parameters().predelayMs);
    EXPECT_EQ(ui.sliders[8].zone, &reverb.parameters().dampingHz);
    EXPECT_EQ(ui.sliders[10].zone, &reverb.parameters().modDepthMs);
    EXPECT_FLOAT_EQ(ui.sliders[5].init, 62.5f);
    EXPECT_FLOAT_EQ(ui.sliders[9].min, 0.01f);
    int logScales = 0;
    for (const auto& e : ui.events)
        logScales += e == "declare scale=log";
    EXPECT_EQ(logScales, 3);
    // The defaults the description gives are the ones a reset sets.
    for (const auto& s : ui.sliders)
        EXPECT_FLOAT_EQ(*s.zone, s.init);
}

// The block form (its allpasses, decay allpasses and output taps a chunk of frames
// at a time) against the per-frame form, bit for bit: at rates whose shortest
// lines are near the chunk length, above the top rate and below the lowest
// chunked rate, in blocks from one frame to more than a chunk, while the
// parameters move (deep fast modulation keeps the taps gliding, predelay jumps
// across a block, decay changes the decay allpass's gain).
TEST(FVerb, BlocksGiveTheBitsOfThePerFrameForm)
{
    struct Case {
        int rate;
        int block;
    };
    const Case cases[] = {{48000, 1},   {48000, 5},   {48000, 129}, {48000, 1024}, {44100, 256},
                          {96000, 333}, {192000, 64}, {250000, 97}, {8000, 50},    {3000, 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.block);
        FVerbDSP reverbs[2];
        for (auto& r : reverbs)
            r.init(c.rate);
        const int frames = c.rate / 2;
        std::mt19937 noise(7);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        std::vector<float> inL(frames), inR(frames);
        for (int i = 0; i < frames; ++i) {
            // A burst, then silence for the tail.
            inL[i] = i < frames / 3 ? uniform(noise) : 0.0f;
            inR[i] = i < frames / 3 ? uniform(noise) : 0.0f;
        }
        Rendered out[2];
        for (int k = 0; k < 2; ++k) {
            out[k].left.resize(frames);
            out[k].right.resize(frames);
        }
        for (int start = 0, blockIndex = 0; start < frames; start += c.block, ++blockIndex) {
            const int n = std::min(c.block, frames - start);
            for (int k = 0; k < 2; ++k) {
                FVerbDSP::Parameters& p = reverbs[k].parameters();
                p.modDepthMs = 10.0f;
                p.modFrequencyHz = 4.0f;
                p.predelayMs = (blockIndex / 7) % 2 ? 0.0f : 120.0f;
                p.decayPercent = (blockIndex / 5) % 2 ? 95.0f : 20.0f;
                p.inputDiffusion1Percent = 40.0f + float(blockIndex % 3) * 20.0f;
                useReferenceRendering(k == 0);
                float* ins[2] = {inL.data() + start, inR.data() + start};
                float* outs[2] = {out[k].left.data() + start, out[k].right.data() + start};
                reverbs[k].compute(n, ins, outs);
            }
        }
        useReferenceRendering(false);
        double energy = 0.0;
        for (float v : out[1].left)
            energy += double(v) * v;
        EXPECT_GT(energy, 1.0);
        int firstDifference = -1;
        for (int i = 0; i < frames && firstDifference < 0; ++i)
            if (std::memcmp(&out[0].left[i], &out[1].left[i], sizeof(float)) != 0
                || std::memcmp(&out[0].right[i], &out[1].right[i], sizeof(float)) != 0)
                firstDifference = i;
        EXPECT_EQ(firstDifference, -1) << "frame " << firstDifference;
    }
}

TEST(FVerb, ComputeIsRealtimeSafe)
{
    FVerbDSP reverb;
    reverb.init(48000);
    std::vector<float> in(256, 0.1f), outL(256), outR(256);
    float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {outL.data(), outR.data()};
    test::RealtimeGuard guard;
    for (int block = 0; block < 50; ++block)
        reverb.compute(256, ins, outs);
    reverb.clearSignalStep(1000);
    reverb.instanceClear();
    if (test::RealtimeGuard::available())
        EXPECT_REALTIME_CLEAN(guard);
}

} // namespace fverb_test
} // namespace yemt

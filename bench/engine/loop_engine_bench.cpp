// The engine's block cycle with 16 loops of 80 s stereo buffers playing at rates
// 1, 0.7937 and -1.26, with wrap crossfades every second or so and a seek on one
// loop every half second; 48 kHz, blocks of 32, 256 and 1,024 frames. Reports the
// share of one core and a fingerprint of the first two seconds rendered. The same
// loops with eight overdubbing through a routing chain, and the whole colour
// chain, reverb send with shimmer and note heads on top of that.

#include "bench/bench_support.h"
#include "engine/LoopEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kLoops = 16;
constexpr uint32_t kBufferFrames = uint32_t(80 * kRate);

enum class Load { Stopped, Playing, Overdubbing, Full };

struct Scene {
    yemt::LoopEngine engine;
    std::vector<std::vector<double>> left, right;
    std::vector<yemt::VoiceHandle> loops;
    std::vector<double> in, outL, outR;
    double inputNoise[1024] = {};
    uint64_t blocks = 0;
    uint32_t blockFrames;

    explicit Scene(uint32_t block, Load load = Load::Playing) : left(kLoops), right(kLoops), blockFrames(block)
    {
        const bool overdub = load == Load::Overdubbing || load == Load::Full;
        const bool full = load == Load::Full;
        yemt::EngineConfig c;
        c.sampleRate = kRate;
        c.voiceCapacity = kLoops;
        c.maxBlockFrames = 1024;
        engine.prepare(c);
        const double rates[3] = {1.0, 0.7937, -1.26};
        for (uint32_t i = 0; i < kLoops; ++i) {
            left[i].resize(kBufferFrames);
            right[i].resize(kBufferFrames);
            // A sine per loop by recurrence (cheap to fill 80 s).
            const double w = 2.0 * M_PI * (110.0 + 37.0 * i) / kRate;
            double s0 = 0.0, s1 = std::sin(w);
            const double k = 2.0 * std::cos(w);
            for (uint32_t f = 0; f < kBufferFrames; ++f) {
                left[i][f] = 0.2 * s0;
                right[i][f] = 0.2 * s1;
                const double s2 = k * s1 - s0;
                s0 = s1;
                s1 = s2;
            }
            yemt::LoopCreateParams p;
            p.left = left[i].data();
            p.right = right[i].data();
            p.bufferFrames = kBufferFrames;
            p.startSeconds = 10.0 + i;
            p.lengthSeconds = 0.8 + 0.1 * i;
            p.fadeSeconds = 0.01;
            loops.push_back(engine.createLoop(p).handle);
            engine.setRate(loops.back(), rates[i % 3]);
            engine.setPan(loops.back(), -0.8 + 0.1 * i, 0.0);
            if (overdub && i % 2 == 0) {
                // Eight loops overdub the live input and the loop before them.
                engine.setLiveInputGain(loops.back(), 1.0, 1.0);
                engine.setKeepGain(loops.back(), 0.7);
                engine.setKeepFilterCutoff(loops.back(), 3000.0);
                if (i >= 2)
                    engine.setRouteGain(loops[i - 2], loops.back(), 0.5, 0.5);
                engine.applyTransport(loops.back(), yemt::TransportAction::PlayAndRecord);
            } else {
                engine.applyTransport(loops.back(), load == Load::Stopped ? yemt::TransportAction::Stop
                                                                         : yemt::TransportAction::Play);
            }
            if (full) {
                const yemt::VoiceHandle h = loops.back();
                engine.setPostHighpassHz(h, 80.0);
                engine.setPostLowpassHz(h, 12000.0);
                engine.setTapePregain(h, 4.0);
                engine.setTapeBias(h, 0.5);
                engine.setTapeBassBoostDb(h, 6.0);
                engine.setReverbSend(h, 0.3);
                for (uint8_t n = 0; n < 4; ++n)
                    engine.noteOn(h, uint8_t(48 + 7 * n + i % 5), 100);
            }
        }
        if (full)
            engine.setReverbShimmerPercent(100.0);
        if (overdub)
            for (uint32_t f = 0; f < 1024; ++f)
                inputNoise[f] = 0.1 * std::sin(0.031 * f) + 0.05 * std::sin(0.27 * f);
        in.assign(inputNoise, inputNoise + 1024);
        outL.assign(1024, 0.0);
        outR.assign(1024, 0.0);
    }

    void renderBlock()
    {
        const uint64_t frame = blocks * blockFrames;
        if (frame % 24000 < blockFrames) {
            const uint32_t l = uint32_t((frame / 24000) % kLoops);
            engine.seekToSeconds(loops[l], 10.0 + l + double((frame / 24000) % 7) * 0.1); // inside its window
        }
        yemt::EngineAudioBlock b{in.data(), in.data(), outL.data(), outR.data(), blockFrames};
        engine.process(b);
        ++blocks;
    }
};

void addToFingerprint(yemt::bench::AudioFingerprint& fp, const Scene& s)
{
    float tmp[2048];
    for (uint32_t i = 0; i < s.blockFrames; ++i) {
        tmp[2 * i] = float(s.outL[i]);
        tmp[2 * i + 1] = float(s.outR[i]);
    }
    fp.add(tmp, 2 * s.blockFrames);
}

void runScene(benchmark::State& state, Load load)
{
    const uint32_t block = uint32_t(state.range(0));
    static std::unique_ptr<Scene> scene;
    scene.reset(); // one 1 GB scene at a time
    scene.reset(new Scene(block, load));
    yemt::bench::AudioFingerprint fp;
    for (uint32_t i = 0; i < uint32_t(2 * kRate) / block; ++i) {
        scene->renderBlock();
        addToFingerprint(fp, *scene);
    }
    const uint32_t blocksPerIteration = uint32_t(kRate / 4) / block; // a quarter second
    for (auto _ : state) {
        for (uint32_t i = 0; i < blocksPerIteration; ++i)
            scene->renderBlock();
        benchmark::DoNotOptimize(scene->outL.data());
    }
    yemt::bench::setCoreShare(state, double(blocksPerIteration * block) / kRate);
    fp.report(state);
    scene.reset();
}

// Sixteen stopped loops: what idle loops cost.
void BM_SixteenLoopsStopped(benchmark::State& state) { runScene(state, Load::Stopped); }

void BM_SixteenLoopsPlaying(benchmark::State& state) { runScene(state, Load::Playing); }

// Eight of the sixteen loops overdub (keep 0.7, keep filter on), each also taking
// half of the loop two slots before it (a routing chain).
void BM_SixteenLoopsEightOverdubbing(benchmark::State& state) { runScene(state, Load::Overdubbing); }

// Everything at once: the overdubbing scene with post high-pass (80 Hz) and
// low-pass (12 kHz) on, tape pregain 4, bias 0.5, bass +6 dB, a reverb send of
// 0.3 from every loop into the plate with the shimmer at 100 %, and four note
// heads held on every loop.
void BM_SixteenLoopsFullScenario(benchmark::State& state) { runScene(state, Load::Full); }

// A loop window grown by 20 s while 16 loops play: the worst block's processing
// time as a share of that block's real-time budget (the exposed frames are cleared
// a bounded amount per block).
void BM_WindowGrowthWorstBlock(benchmark::State& state)
{
    const uint32_t block = uint32_t(state.range(0));
    double worstShare = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Scene> scene(new Scene(block));
        for (int i = 0; i < 64; ++i)
            scene->renderBlock();
        scene->engine.setLoopLengthSeconds(scene->loops[3], 1.1 + 20.0);
        state.ResumeTiming();
        const uint32_t blocks = uint32_t(kRate) / block; // the second after the change
        for (uint32_t i = 0; i < blocks; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            scene->renderBlock();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            worstShare = std::max(worstShare, seconds / (double(block) / kRate));
        }
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["worst_block_share_of_budget"] = worstShare;
    yemt::bench::setCoreShare(state, 1.0);
}

// Sounding note heads through the whole voice (tape stage, pan) in 256-frame
// blocks: loops playing 20 s windows, each with `notes` heads held.
void runNotes(benchmark::State& state, uint32_t loops, uint32_t notes)
{
    constexpr uint32_t block = 256;
    const uint32_t frames = 30 * uint32_t(kRate);
    yemt::LoopEngine engine;
    yemt::EngineConfig c;
    c.sampleRate = kRate;
    c.voiceCapacity = 16;
    c.maxBlockFrames = 1024;
    engine.prepare(c);
    std::vector<std::vector<double>> buffers(2 * loops);
    std::vector<yemt::VoiceHandle> handles;
    for (uint32_t l = 0; l < loops; ++l) {
        auto& left = buffers[2 * l];
        auto& right = buffers[2 * l + 1];
        left.resize(frames);
        right.resize(frames);
        for (uint32_t f = 0; f < frames; ++f) {
            left[f] = 0.2 * std::sin(0.01 * f + l);
            right[f] = 0.2 * std::sin(0.013 * f + l);
        }
        yemt::LoopCreateParams p;
        p.left = left.data();
        p.right = right.data();
        p.bufferFrames = frames;
        p.startSeconds = 5.0;
        p.lengthSeconds = 20.0;
        handles.push_back(engine.createLoop(p).handle);
        engine.setRate(handles.back(), l % 2 ? 0.7937 : 1.0);
        engine.applyTransport(handles.back(), yemt::TransportAction::Play);
        for (uint32_t n = 0; n < notes; ++n)
            engine.noteOn(handles.back(), uint8_t((36 + n * 5) % 96), 100);
    }
    std::vector<double> in(block, 0.0), outL(block), outR(block);
    yemt::bench::AudioFingerprint fp;
    float tmp[2 * block];
    auto render = [&](bool print) {
        yemt::EngineAudioBlock b{in.data(), in.data(), outL.data(), outR.data(), block};
        engine.process(b);
        if (print) {
            for (uint32_t i = 0; i < block; ++i) {
                tmp[2 * i] = float(outL[i]);
                tmp[2 * i + 1] = float(outR[i]);
            }
            fp.add(tmp, 2 * block);
        }
    };
    for (uint32_t i = 0; i < 375; ++i) // two seconds
        render(true);
    const uint32_t blocksPerIteration = uint32_t(kRate / 4) / block;
    for (auto _ : state)
        for (uint32_t i = 0; i < blocksPerIteration; ++i)
            render(false);
    yemt::bench::setCoreShare(state, double(blocksPerIteration * block) / kRate);
    fp.report(state);
}

void BM_OneLoopNoteHeads(benchmark::State& state) { runNotes(state, 1, uint32_t(state.range(0))); }
void BM_SixteenLoopsSixteenNoteHeads(benchmark::State& state) { runNotes(state, 16, 16); }

} // namespace

BENCHMARK(BM_OneLoopNoteHeads)->ArgName("notes")->Arg(0)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixteenLoopsSixteenNoteHeads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixteenLoopsStopped)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixteenLoopsPlaying)->Arg(32)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixteenLoopsEightOverdubbing)->Arg(32)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixteenLoopsFullScenario)->Arg(32)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowGrowthWorstBlock)->Arg(256)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

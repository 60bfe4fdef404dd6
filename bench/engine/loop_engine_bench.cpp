// The engine's block cycle with 16 loops of 80 s stereo buffers playing at rates
// 1, 0.7937 and -1.26, with wrap crossfades every second or so and a seek on one
// loop every half second; 48 kHz, blocks of 32, 256 and 1,024 frames. Reports the
// share of one core and a fingerprint of the first two seconds rendered. The same
// loops with eight overdubbing through a routing chain, and the whole colour
// chain, reverb send with shimmer and note heads on top of that.

#include "bench/bench_support.h"
#include "bench/engine/EngineScenes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace loop_engine_bench {

using yemt::scenes::kLoops;
using yemt::scenes::kRate;
using yemt::scenes::Load;
using Scene = yemt::scenes::LoopScene;

void runScene(benchmark::State& state, Load load)
{
    const uint32_t block = uint32_t(state.range(0));
    static std::unique_ptr<Scene> scene;
    scene.reset(); // one 1 GB scene at a time
    scene.reset(new Scene(block, load));
    const yemt::bench::SoundPrint print = scene->renderTwoSeconds();
    const uint32_t blocksPerIteration = uint32_t(kRate / 4) / block; // a quarter second
    for (auto _ : state) {
        for (uint32_t i = 0; i < blocksPerIteration; ++i)
            scene->renderBlock();
        benchmark::DoNotOptimize(scene->outL.data());
    }
    yemt::bench::setCoreShare(state, double(blocksPerIteration * block) / kRate);
    print.hash.report(state);
    scene.reset();
}

// Sixteen stopped loops: what idle loops cost.
void BM_SixteenLoopsStopped(benchmark::State& state)
{
    runScene(state, Load::Stopped);
}

void BM_SixteenLoopsPlaying(benchmark::State& state)
{
    runScene(state, Load::Playing);
}

// Eight of the sixteen loops overdub (keep 0.7, keep filter on), each also taking
// half of the loop two slots before it (a routing chain).
void BM_SixteenLoopsEightOverdubbing(benchmark::State& state)
{
    runScene(state, Load::Overdubbing);
}

// Everything at once: the overdubbing scene with post high-pass (80 Hz) and
// low-pass (12 kHz) on, tape pregain 4, bias 0.5, bass +6 dB, a reverb send of
// 0.3 from every loop into the plate with the shimmer at 100 %, and four note
// heads held on every loop.
void BM_SixteenLoopsFullScenario(benchmark::State& state)
{
    runScene(state, Load::Full);
}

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
    constexpr uint32_t block = yemt::scenes::NoteScene::kBlock;
    yemt::scenes::NoteScene scene(loops, notes);
    const yemt::bench::SoundPrint print = scene.renderTwoSeconds();
    const uint32_t blocksPerIteration = uint32_t(kRate / 4) / block;
    for (auto _ : state)
        for (uint32_t i = 0; i < blocksPerIteration; ++i)
            scene.renderBlock();
    yemt::bench::setCoreShare(state, double(blocksPerIteration * block) / kRate);
    print.hash.report(state);
}

void BM_OneLoopNoteHeads(benchmark::State& state)
{
    runNotes(state, 1, uint32_t(state.range(0)));
}
void BM_SixteenLoopsSixteenNoteHeads(benchmark::State& state)
{
    runNotes(state, 16, 16);
}

BENCHMARK(BM_OneLoopNoteHeads)
    ->ArgName("notes")
    ->Arg(0)
    ->Arg(16)
    ->Arg(128)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SixteenLoopsSixteenNoteHeads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixteenLoopsStopped)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixteenLoopsPlaying)->Arg(32)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixteenLoopsEightOverdubbing)->Arg(32)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SixteenLoopsFullScenario)->Arg(32)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowGrowthWorstBlock)->Arg(256)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace loop_engine_bench

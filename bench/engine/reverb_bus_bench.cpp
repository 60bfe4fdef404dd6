// The reverb send bus on its own, as the engine drives it: 16 voices sending
// at 0.3 into the plate, with and without the shimmer at 100 %, at 48 kHz in
// blocks of 32, 256 and 1,024 frames. Also: the cost of the decaying tail long
// after a loud burst against the cost of signal (denormals), and the plate
// alone on such a tail with and without flush-to-zero.

#include "bench/bench_support.h"
#include "bench/engine/ReverbBusScene.h"
#include "engine/dsp/ScopedFlushDenormals.h"
#include "engine/reverb/FVerbDSP.h"
#include "engine/reverb/ReverbSendBus.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace reverb_bus_bench {

constexpr double kRate = yemt::scenes::kBusRate;
using BusScene = yemt::scenes::BusScene;

void BM_ReverbBus(benchmark::State& state)
{
    const auto block = std::uint32_t(state.range(0));
    BusScene scene(block, double(state.range(1)));
    const yemt::bench::SoundPrint print = scene.renderTwoSeconds();
    for (auto _ : state) {
        scene.run();
        benchmark::DoNotOptimize(scene.mixL.data());
    }
    yemt::bench::setCoreShare(state, block / kRate);
    print.hash.report(state);
}
BENCHMARK(BM_ReverbBus)
    ->ArgNames({"block", "shimmer"})
    ->Args({32, 100})
    ->Args({256, 100})
    ->Args({1024, 100})
    ->Args({256, 0});

// Signal against silence two minutes after a loud burst (sends still open,
// so the tail keeps being computed while it decays far below where unflushed
// floats turn denormal). Both scenes run in the same iterations, alternating
// block by block, so that load from elsewhere on the machine hits both alike;
// "tail_over_signal" is the ratio of their times (1 = the same cost).
void BM_ReverbBusTailAgainstSignal(benchmark::State& state)
{
    BusScene signal(256, 100.0);
    BusScene tail(256, 100.0);
    signal.fillNoise(0.5);
    tail.fillNoise(1.0);
    signal.runSeconds(1.0);
    tail.runSeconds(1.0);
    tail.fillSilence();
    tail.runSeconds(120.0);

    using Clock = std::chrono::steady_clock;
    Clock::duration signalTime{}, tailTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        signal.run();
        const auto t1 = Clock::now();
        tail.run();
        const auto t2 = Clock::now();
        signalTime += t1 - t0;
        tailTime += t2 - t1;
        benchmark::DoNotOptimize(signal.mixL.data());
        benchmark::DoNotOptimize(tail.mixL.data());
    }
    yemt::bench::setCoreShare(state, 2 * 256 / kRate);
    state.counters["tail_over_signal"] = double(tailTime.count()) / double(signalTime.count());
    state.counters["signal_core_share"] =
        std::chrono::duration<double>(signalTime).count() / (double(state.iterations()) * 256 / kRate);
    state.counters["tail_core_share"] =
        std::chrono::duration<double>(tailTime).count() / (double(state.iterations()) * 256 / kRate);
}
BENCHMARK(BM_ReverbBusTailAgainstSignal);

// The plate alone on a tail two minutes after a burst, with flush-to-zero off
// (arg 0) and on (arg 1): what the bus's flushing saves.
void BM_PlateTailFlush(benchmark::State& state)
{
    const bool flush = state.range(0) == 1;
    yemt::FVerbDSP plate;
    plate.init(48000);
    plate.parameters().decayPercent = 82.0f;
    std::vector<float> in(256), outL(256), outR(256);
    float* ins[2] = {in.data(), in.data()};
    float* outs[2] = {outL.data(), outR.data()};
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    {
        yemt::ScopedFlushDenormals ftz; // reach the tail quickly either way
        for (int b = 0; b < 200; ++b) {
            for (auto& s : in)
                s = u(rng);
            plate.compute(256, ins, outs);
        }
        std::fill(in.begin(), in.end(), 0.0f);
    }
    // Let the tail decay without flushing so that it really reaches the
    // denormal range (about -760 dB) before measuring.
    for (int b = 0; b < int(120.0 * kRate / 256); ++b)
        plate.compute(256, ins, outs);
    for (auto _ : state) {
        if (flush) {
            yemt::ScopedFlushDenormals ftz;
            plate.compute(256, ins, outs);
        } else {
            plate.compute(256, ins, outs);
        }
        benchmark::DoNotOptimize(outL.data());
    }
    yemt::bench::setCoreShare(state, 256 / kRate);
    state.SetLabel(flush ? "flush to zero" : "no flush");
}
BENCHMARK(BM_PlateTailFlush)->ArgName("flush")->Arg(0)->Arg(1);

} // namespace reverb_bus_bench

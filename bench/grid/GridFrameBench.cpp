// Cost of one LED frame on the grid thread: a 16 x 16 grid with 16 live
// ripples at different ages plus the provider's levels, composed and checked
// for changed blocks. core_share is the share of the 16 ms frame period that
// one frame takes (1.0 = the whole period of one core).
#include "bench/bench_support.h"
#include "grid/GridLedFrame.h"

#include <cmath>

namespace GridFrameBench {

constexpr double framePeriodSeconds = 0.016;

void BM_GridFrame16x16With16Ripples(benchmark::State& state)
{
    GridLedFrame frame;
    frame.resize(16, 16);
    const GridLedProvider provider = [](int cols, int rows, std::vector<float>& levels) {
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                levels[static_cast<size_t>(y * cols + x)] = static_cast<float>((x + 3 * y) % 16) / 15.0f;
    };
    // Presses spread over the last 1.5 s, so rings of every radius overlap.
    for (int i = 0; i < 16; ++i) {
        frame.startRipple(static_cast<unsigned>((i * 5) % 16), static_cast<unsigned>((i * 7) % 16));
        frame.compose(93'750'000, provider); // 1.5 s / 16 between presses
    }
    int blocksSent = 0;
    for (auto _ : state) {
        // dt 0 keeps every ripple at its age, so each iteration does the same work.
        frame.compose(0, provider);
        blocksSent += frame.sendChangedBlocks([](int, int, const uint8_t*) { return true; });
        benchmark::DoNotOptimize(frame.composedLevels().data());
    }
    yemt::bench::AudioFingerprint fingerprint;
    for (int32_t level : frame.composedLevels()) {
        const float value = static_cast<float>(level);
        fingerprint.add(&value, 1);
    }
    fingerprint.report(state);
    state.counters["ripples"] = static_cast<double>(frame.ripples().size());
    state.counters["blocks_sent"] = blocksSent;
    yemt::bench::setCoreShare(state, framePeriodSeconds);
}

BENCHMARK(BM_GridFrame16x16With16Ripples);

} // namespace GridFrameBench

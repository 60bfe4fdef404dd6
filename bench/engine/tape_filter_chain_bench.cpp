// The per-loop colouring chain as a voice runs it: tape stop factor per
// sample, then over the block the tape stage (drive 4, bias 0.5, bass +6 dB),
// the post high-pass and low-pass filters, on stereo
// blocks of 256 frames at 48 kHz. Reported per loop; the 16-loop figure is 16
// times it.

#include "bench/bench_support.h"
#include "engine/dsp/PostFilterStage.h"
#include "engine/dsp/ScopedFlushDenormals.h"
#include "engine/dsp/TapeStage.h"
#include "engine/dsp/TapeStop.h"

#include <cmath>
#include <vector>

namespace tape_filter_chain_bench {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

struct Chain {
    yemt::TapeStage tape;
    yemt::PostFilterStage post;
    yemt::TapeStop stop;

    explicit Chain(bool filtersOn)
    {
        tape.setSampleRate(kRate);
        post.setSampleRate(kRate);
        tape.setPregain(4.0);
        tape.setBias(0.5);
        tape.setBassBoostDb(6.0);
        if (filtersOn) {
            post.setHighpassHz(80.0);
            post.setLowpassHz(12000.0);
        }
        stop.setMode(yemt::TapeStopMode::StartAndStop);
    }

    double block(std::vector<double>& left, std::vector<double>& right)
    {
        tape.applyPendingSettings();
        post.applyPendingSettings();
        stop.applyRequests(0.01, kRate);
        double rateSum = 0.0;
        for (int i = 0; i < kBlock; ++i)
            rateSum += stop.next();
        tape.processBlock(left.data(), right.data(), kBlock);
        post.processBlock(left.data(), right.data(), kBlock);
        return rateSum;
    }
};

void BM_LoopColourChain(benchmark::State& state)
{
    const bool filtersOn = state.range(0) == 1;
    Chain chain(filtersOn);
    std::vector<double> srcL(kBlock), srcR(kBlock), left(kBlock), right(kBlock);
    for (int i = 0; i < kBlock; ++i) {
        srcL[i] = 0.3 * std::sin(2.0 * M_PI * 220.0 * i / kRate);
        srcR[i] = 0.3 * std::cos(2.0 * M_PI * 330.0 * i / kRate);
    }
    yemt::ScopedFlushDenormals ftz; // as the engine's process would
    for (auto _ : state) {
        left = srcL;
        right = srcR;
        benchmark::DoNotOptimize(chain.block(left, right));
        benchmark::DoNotOptimize(left.data());
    }
    yemt::bench::setCoreShare(state, kBlock / kRate);
    std::vector<float> f(left.begin(), left.end());
    yemt::bench::AudioFingerprint fp;
    fp.add(f.data(), f.size());
    fp.report(state);
    state.SetLabel(filtersOn ? "post filters on" : "post filters bypassed");
}
BENCHMARK(BM_LoopColourChain)->ArgName("postFilters")->Arg(0)->Arg(1);

} // namespace tape_filter_chain_bench

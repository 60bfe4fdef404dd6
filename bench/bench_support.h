#pragma once
// Shared helpers for the benchmarks: every audio scenario reports the share
// of one core it takes to render in real time, and a fingerprint of its sound.
#include "bench/AudioFingerprint.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace yemt::bench {

// Reports the user counter "core_share": processing time / audio duration
// (1.0 = one whole core). Call once at the end of the benchmark function with
// the seconds of audio that one iteration renders. The counter divides by
// the benchmark's measured time per iteration, so it follows real time when
// the benchmark uses UseRealTime() and CPU time otherwise.
inline void setCoreShare(benchmark::State& state, double audioSecondsPerIteration)
{
    state.counters["core_share"] = benchmark::Counter(
        audioSecondsPerIteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace yemt::bench

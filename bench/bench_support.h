#pragma once
// Shared helpers for the benchmarks: every audio scenario reports the share
// of one core it takes to render in real time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

namespace yemt::bench {

// Reports the user counter "core_share": processing time / audio duration
// (1.0 = one whole core). Call once at the end of the benchmark function with
// the seconds of audio that one iteration renders. The counter divides by
// the benchmark's measured time per iteration, so it follows real time when
// the benchmark uses UseRealTime() and CPU time otherwise.
inline void setCoreShare(benchmark::State& state, double audioSecondsPerIteration)
{
    state.counters["core_share"] = benchmark::Counter(
        audioSecondsPerIteration,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// FNV-1a over rendered samples: a fingerprint of the audio next to the
// figure, so a speed-up that changes the sound shows in the output.
class AudioFingerprint {
public:
    void add(const float* samples, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t bits;
            std::memcpy(&bits, &samples[i], sizeof bits);
            for (int b = 0; b < 4; ++b) {
                hash_ ^= (bits >> (8 * b)) & 0xffu;
                hash_ *= 1099511628211ull;
            }
        }
    }
    std::uint64_t value() const { return hash_; }
    // As a counter: the low 48 bits fit a double exactly.
    void report(benchmark::State& state, const char* name = "fingerprint") const
    {
        state.counters[name] = static_cast<double>(hash_ & ((1ull << 48) - 1));
    }

private:
    std::uint64_t hash_ = 1469598103934665603ull;
};

} // namespace yemt::bench

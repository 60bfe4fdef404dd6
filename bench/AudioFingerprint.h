#pragma once
// A fingerprint of rendered audio: an exact hash (FNV-1a over the samples as
// 32-bit floats) and tolerant statistics (RMS and peak per channel), so that a
// change of sound shows beside a benchmark figure and fails the sound regression
// test. Plain C++, no benchmark library: the tests use it too.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace yemt::bench {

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
    // As a benchmark counter (any state with a counters map): the low 48 bits
    // fit a double exactly.
    template <typename State>
    void report(State& state, const char* name = "fingerprint") const
    {
        state.counters[name] = static_cast<double>(hash_ & ((1ull << 48) - 1));
    }

private:
    std::uint64_t hash_ = 1469598103934665603ull;
};

// Sum of squares and peak of one channel.
struct ChannelStats {
    double sumSquares = 0.0;
    double peak = 0.0;
    std::uint64_t count = 0;

    void add(double x)
    {
        sumSquares += x * x;
        peak = std::fabs(x) > peak ? std::fabs(x) : peak;
        ++count;
    }
    double rms() const { return count > 0 ? std::sqrt(sumSquares / double(count)) : 0.0; }
};

// What a scenario's rendered stereo output looks like: the hash and statistics.
struct SoundPrint {
    AudioFingerprint hash;
    ChannelStats left, right;

    // Interleaved stereo, as the benchmarks fingerprint it.
    void addStereo(const double* l, const double* r, std::uint32_t frames)
    {
        float tmp[2 * 1024];
        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t n = frames - done < 1024 ? frames - done : 1024;
            for (std::uint32_t i = 0; i < n; ++i) {
                tmp[2 * i] = float(l[done + i]);
                tmp[2 * i + 1] = float(r[done + i]);
                left.add(l[done + i]);
                right.add(r[done + i]);
            }
            hash.add(tmp, 2 * n);
            done += n;
        }
    }
};

} // namespace yemt::bench

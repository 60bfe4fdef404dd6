#pragma once

// The shimmer of the reverb send bus: a small plate-style delay network in
// double precision whose right-hand tank is read by a two-grain pitch shifter
// playing at twice the speed (an octave up). Only the pitch-shifted grains
// leave it, the same on both channels, scaled by the mix (0..2).
//
// All delay lines are stretches of one circular buffer whose write position
// moves back by one each frame; lengths are given for 192 kHz and scaled.
//
// Threads: prepare() allocates (not on the audio thread); reset(), process()
// and processSample() run on the audio thread without allocating.

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace yemt {

class ShimmerCore {
public:
    static constexpr int kTapCount = 10;
    static constexpr std::uint32_t kSeed = 0x504C494E;

    ShimmerCore();

    void prepare(double sampleRate);
    void reset();

    // Nothing happens when any buffer is null. A block whose result was not
    // finite resets the network afterwards, so it never stays stuck.
    void process(const double* inLeft, const double* inRight, double* outLeft, double* outRight, int frames,
                 double mix);
    std::pair<double, double> processSample(double left, double right, double mix);

    double sampleRate() const { return sampleRate_; }
    std::size_t bufferSize() const { return buffer_.size(); }
    int tapLength(int k) const { return taps_[k]; }
    int grainTapA() const { return grainTapA_; }
    int grainTapB() const { return grainTapB_; }
    int grainPeriod() const { return grainPeriod_; }
    int grainPhase() const { return grainPhase_; }
    int grainStep() const { return grainStep_; }

private:
    std::uint32_t uniform(std::uint32_t lo, std::uint32_t hi);
    double allpass(int line, const int* positions, double x);

    std::vector<double> buffer_;
    std::int32_t mask_ = 0;
    int taps_[kTapCount] = {568, 1516, 428, 1108, 2688, 7200, 17812, 3632, 10624, 12652};
    double sampleRate_ = 48000.0;
    double scale_ = 0.25;
    double inverseScale_ = 4.0;
    std::int32_t writePosition_ = 0;
    std::int32_t grainTapA_ = 0;
    std::int32_t grainTapB_ = 0;
    std::int32_t grainPhase_ = 0;
    std::int32_t grainPeriod_ = 131072;
    std::int32_t grainStep_ = 8;
    double cos1_ = 1.0, sin1_ = 0.0;
    double cos2_ = 1.0, sin2_ = 0.0;
    double feedback_ = 0.0;
    double tankLowpass1_ = 0.0;
    double dcTrack_ = 0.0;
    double tankLowpass2_ = 0.0;
    std::mt19937 generator_{kSeed};
    bool sawNonFinite_ = false;
};

} // namespace yemt

#include "engine/reverb/ShimmerCore.h"

#include <algorithm>
#include <cmath>

namespace yemt {

namespace {

constexpr int kBaseTaps[ShimmerCore::kTapCount] = {568, 1516, 428, 1108, 2688, 7200, 17812, 3632, 10624, 12652};
constexpr double kModulator1 = 7.169661652988376e-05; // about 2.19 Hz at 192 kHz
constexpr double kModulator2 = 3.133007139152455e-05; // about 0.96 Hz
constexpr double kGrainGain = 0.068359375;
constexpr double kTankGain = 0.96;
constexpr double kTankLowpass = 0.35;
constexpr double kDcTracking = 0.0012523506095245551;

std::int32_t scaledAtLeast(double scale, double base, std::int32_t least)
{
    return std::max<std::int32_t>(least, std::int32_t(std::llround(scale * base)));
}

// Non-finite input counts as silence; finite input is held within +-1e6 so
// that nothing inside the network can overflow.
double usableInput(double x)
{
    if (!std::isfinite(x))
        return 0.0;
    return std::min(std::max(x, -1.0e6), 1.0e6);
}

void stepModulator(double& cosine, double& sine, double coefficient)
{
    if (cosine == 0.0 && sine == 0.0)
        cosine = 1.0;
    cosine -= sine * coefficient;
    sine += cosine * coefficient;
}

// floor() of a modulated read distance: always positive (the modulator swings
// it by a third around its centre), where truncation is the floor.
double wholeFramesBelow(double frames)
{
    return frames > 0.0 && frames < 2147483648.0 ? double(std::int32_t(frames)) : std::floor(frames);
}

} // namespace

ShimmerCore::ShimmerCore() = default;

void ShimmerCore::prepare(double sampleRate)
{
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    scale_ = sampleRate_ / 192000.0;
    inverseScale_ = 192000.0 / sampleRate_;
    const double wanted = std::max(1024.0, std::ceil(scale_ * 131072.0));
    std::size_t size = 1;
    while (double(size) < wanted)
        size <<= 1;
    buffer_.assign(size, 0.0);
    mask_ = std::int32_t(size - 1);
    for (int k = 0; k < kTapCount; ++k)
        taps_[k] = scaledAtLeast(scale_, kBaseTaps[k], 2);
    reset();
}

void ShimmerCore::reset()
{
    std::fill(buffer_.begin(), buffer_.end(), 0.0);
    writePosition_ = 0;
    grainTapA_ = scaledAtLeast(scale_, 28000.0, 1);
    grainTapB_ = scaledAtLeast(scale_, 32000.0, 1);
    grainPhase_ = 0;
    grainPeriod_ = scaledAtLeast(scale_, 131072.0, 1);
    grainStep_ = 8;
    cos1_ = 1.0;
    sin1_ = 0.0;
    cos2_ = 1.0;
    sin2_ = 0.0;
    feedback_ = 0.0;
    tankLowpass1_ = 0.0;
    dcTrack_ = 0.0;
    tankLowpass2_ = 0.0;
    generator_.seed(kSeed);
    sawNonFinite_ = false;
}

std::uint32_t ShimmerCore::uniform(std::uint32_t lo, std::uint32_t hi)
{
    // Lemire's multiply-and-shift, with rejection of the biased low range.
    const std::uint32_t range = hi - lo + 1;
    std::uint32_t r = std::uint32_t(generator_());
    std::uint64_t m = std::uint64_t(r) * range;
    if (std::uint32_t(m) < range) {
        const std::uint32_t threshold = std::uint32_t(-range) % range;
        while (std::uint32_t(m) < threshold) {
            r = std::uint32_t(generator_());
            m = std::uint64_t(r) * range;
        }
    }
    return lo + std::uint32_t(m >> 32);
}

inline double ShimmerCore::allpass(int line, const int* positions, double x)
{
    const double d = buffer_[positions[line + 1]];
    const double v = x - 0.5 * d;
    buffer_[positions[line]] = v;
    return 0.5 * v + d;
}

std::pair<double, double> ShimmerCore::processSample(double left, double right, double mix)
{
    if (buffer_.empty())
        return {0.0, 0.0};

    mix = std::isfinite(mix) ? std::min(std::max(mix, 0.0), 2.0) : 0.0;
    left = usableInput(left);
    right = usableInput(right);

    stepModulator(cos1_, sin1_, inverseScale_ * kModulator1);
    const double m1 = (sin1_ * 0.3333 + 1.0) * 256.0 * scale_;
    stepModulator(cos2_, sin2_, inverseScale_ * kModulator2);
    const double m2 = (sin2_ * 0.3333 + 1.0) * 256.0 * scale_;

    // Each line's place: the write position plus the halved taps before it
    // (every tap is at least 2), wrapped once; the same as wrapping each step.
    int p[kTapCount + 1];
    p[0] = writePosition_;
    int unwrapped = writePosition_;
    for (int k = 0; k < kTapCount; ++k) {
        unwrapped += int(unsigned(taps_[k]) >> 1);
        p[k + 1] = unwrapped & mask_;
    }

    // Input diffusion.
    double d = allpass(1, p, allpass(0, p, left));
    d = allpass(3, p, allpass(2, p, d + right));

    // Left tank: modulated allpass on line 4, allpass on line 5 into line 6.
    {
        const double a = wholeFramesBelow(m1);
        const double f = m1 - a;
        const auto ai = std::int32_t(a);
        const double g = (1.0 - f) * buffer_[(p[5] - ai) & mask_] + f * buffer_[(p[5] - ai - 1) & mask_];
        const double v = d + feedback_ - 0.5 * g;
        buffer_[p[4]] = v;
        const double y = 0.5 * v + g;
        buffer_[p[6]] = allpass(5, p, y);
    }
    const double h = buffer_[p[7]];

    // Two grains reading the right tank at double speed, crossfaded.
    grainPhase_ += grainStep_;
    if (grainPhase_ >= grainPeriod_) {
        grainPhase_ -= grainPeriod_;
        if (grainPhase_ >= grainPeriod_)
            grainPhase_ %= grainPeriod_;
        grainTapA_ = grainTapB_;
        const std::uint32_t u = uniform(0, 4095);
        grainTapB_ = std::max<std::int32_t>(1, std::int32_t(std::llround((4.0 * u + 32768.0) * scale_)));
        grainStep_ = 8 + std::int32_t(uniform(0, 7));
    }
    const double sA = buffer_[(p[7] + grainTapA_ + 1) & mask_] + buffer_[(p[7] + grainTapA_) & mask_];
    const double sB = buffer_[(p[7] + grainTapB_ + 1) & mask_] + buffer_[(p[7] + grainTapB_) & mask_];
    --grainTapA_;
    --grainTapB_;
    double out =
        (sA * double(grainPeriod_ - grainPhase_) + sB * double(grainPhase_)) / double(grainPeriod_) * mix * kGrainGain;

    tankLowpass1_ += ((out + h) * kTankGain - tankLowpass1_) * kTankLowpass;
    dcTrack_ += (tankLowpass1_ - dcTrack_) * kDcTracking;

    // Right tank: modulated allpass on line 7, allpass on line 8 into line 9.
    {
        const double a = wholeFramesBelow(m2);
        const double f = m2 - a;
        const auto ai = std::int32_t(a);
        const double g = (1.0 - f) * buffer_[(p[8] - ai) & mask_] + f * buffer_[(p[8] - ai - 1) & mask_];
        const double v = tankLowpass1_ - dcTrack_ + d - 0.5 * g;
        buffer_[p[7]] = v;
        const double y = 0.5 * v + g;
        buffer_[p[9]] = allpass(8, p, y);
    }
    const double z = buffer_[p[10]] * kTankGain;
    writePosition_ = (writePosition_ - 1) & mask_;
    tankLowpass2_ += (z - tankLowpass2_) * kTankLowpass;
    feedback_ = tankLowpass2_ * kTankGain;

    // The tank's feedback shows poisoned state even while the mix is 0.
    if (!std::isfinite(feedback_))
        sawNonFinite_ = true;
    if (!std::isfinite(out)) {
        out = 0.0;
        sawNonFinite_ = true;
    }
    return {out, out};
}

void ShimmerCore::process(const double* inLeft, const double* inRight, double* outLeft, double* outRight, int frames,
                          double mix)
{
    if (inLeft == nullptr || inRight == nullptr || outLeft == nullptr || outRight == nullptr)
        return;
    for (int i = 0; i < frames; ++i) {
        const auto [l, r] = processSample(inLeft[i], inRight[i], mix);
        outLeft[i] = l;
        outRight[i] = r;
    }
    if (sawNonFinite_)
        reset();
}

} // namespace yemt

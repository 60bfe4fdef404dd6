#include "engine/dsp/PostFilterStage.h"

#include "engine/Clamp.h"

#include <algorithm>
#include <cmath>

namespace yemt {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBypassTolerance = 1e-9;

double usableRate(double sampleRate)
{
    return sampleRate > 0.0 ? sampleRate : 48000.0;
}

bool isAtDefault(double hz, double defaultHz, double q)
{
    return std::fabs(hz - defaultHz) <= kBypassTolerance
           && std::fabs(q - PostFilterStage::kDefaultQ) <= kBypassTolerance;
}

} // namespace

double PostFilterStage::clampCutoffHz(double hz, double sampleRate)
{
    if (std::isnan(hz))
        return hz;
    const double rateLimit = sampleRate > 0.0 ? 0.45 * sampleRate : kMaxCutoffHz;
    const double limited = std::min(std::max(hz, kMinCutoffHz), kMaxCutoffHz);
    return std::min(limited, rateLimit);
}

BiquadCoefficients PostFilterStage::highpassCoefficients(double hz, double q, double sampleRate)
{
    const double rate = usableRate(sampleRate);
    const double w = 2.0 * kPi * clampCutoffHz(hz, rate) / rate;
    const double alpha = std::sin(w) / (2.0 * clampFilterQ(q));
    const double cosW = std::cos(w);
    const double a0 = 1.0 + alpha;
    BiquadCoefficients c;
    c.b0 = (1.0 + cosW) / 2.0 / a0;
    c.b1 = -(1.0 + cosW) / a0;
    c.b2 = c.b0;
    c.a1 = -2.0 * cosW / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

BiquadCoefficients PostFilterStage::lowpassCoefficients(double hz, double q, double sampleRate)
{
    const double rate = usableRate(sampleRate);
    const double w = 2.0 * kPi * clampCutoffHz(hz, rate) / rate;
    const double alpha = std::sin(w) / (2.0 * clampFilterQ(q));
    const double cosW = std::cos(w);
    const double a0 = 1.0 + alpha;
    BiquadCoefficients c;
    c.b0 = (1.0 - cosW) / 2.0 / a0;
    c.b1 = (1.0 - cosW) / a0;
    c.b2 = c.b0;
    c.a1 = -2.0 * cosW / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

PostFilterStage::PostFilterStage()
{
    recompute();
}

bool PostFilterStage::setHighpassHz(double hz)
{
    if (std::isnan(hz))
        return false;
    highpassHz_.store(clampCutoffHz(hz, sampleRate_.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    markChanged();
    return true;
}

bool PostFilterStage::setLowpassHz(double hz)
{
    if (std::isnan(hz))
        return false;
    lowpassHz_.store(clampCutoffHz(hz, sampleRate_.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    markChanged();
    return true;
}

void PostFilterStage::setHighpassQ(double q)
{
    highpassQ_.store(clampFilterQ(q), std::memory_order_relaxed);
    markChanged();
}

void PostFilterStage::setLowpassQ(double q)
{
    lowpassQ_.store(clampFilterQ(q), std::memory_order_relaxed);
    markChanged();
}

void PostFilterStage::setSampleRate(double sampleRate)
{
    const double rate = usableRate(sampleRate);
    sampleRate_.store(rate, std::memory_order_relaxed);
    highpassHz_.store(clampCutoffHz(highpassHz(), rate), std::memory_order_relaxed);
    lowpassHz_.store(clampCutoffHz(lowpassHz(), rate), std::memory_order_relaxed);
    markChanged();
    recompute();
    clearState();
}

void PostFilterStage::clearState()
{
    for (auto& s : highpassState_)
        s.clear();
    for (auto& s : lowpassState_)
        s.clear();
}

void PostFilterStage::applyPendingSettings()
{
    if (settingsVersion_.load(std::memory_order_acquire) != appliedVersion_)
        recompute();
}

void PostFilterStage::recompute()
{
    appliedVersion_ = settingsVersion_.load(std::memory_order_acquire);
    const double rate = sampleRate_.load(std::memory_order_relaxed);
    const double hpHz = highpassHz();
    const double hpQ = highpassQ();
    const double lpHz = lowpassHz();
    const double lpQ = lowpassQ();

    highpass_ = highpassCoefficients(hpHz, hpQ, rate);
    lowpass_ = lowpassCoefficients(lpHz, lpQ, rate);

    const bool hpBypassed = isAtDefault(hpHz, kDefaultHighpassHz, hpQ);
    const bool lpBypassed = isAtDefault(lpHz, kDefaultLowpassHz, lpQ);
    // A filter that comes back into the path must not start from whatever
    // it held when it left it.
    if (hpBypassed != highpassBypassed_ || lpBypassed != lowpassBypassed_)
        clearState();
    highpassBypassed_ = hpBypassed;
    lowpassBypassed_ = lpBypassed;
}

void PostFilterStage::process(double& left, double& right)
{
    if (!highpassBypassed_) {
        for (auto& s : highpassState_) {
            left = processBiquad(highpass_, s.left, left);
            right = processBiquad(highpass_, s.right, right);
        }
    }
    if (!lowpassBypassed_) {
        for (auto& s : lowpassState_) {
            left = processBiquad(lowpass_, s.left, left);
            right = processBiquad(lowpass_, s.right, right);
        }
    }
}

namespace {

// Two identical sections in series over a block, both channels at once, the
// state in locals.
bool isZero(const BiquadChannelState& s)
{
    return s.x1 == 0.0 && s.x2 == 0.0 && s.y1 == 0.0 && s.y2 == 0.0;
}

bool allPositiveZero(const double* samples, std::uint32_t frames)
{
    for (std::uint32_t i = 0; i < frames; ++i)
        if (samples[i] != 0.0 || std::signbit(samples[i]))
            return false;
    return true;
}

void runCascade(const BiquadCoefficients& c, BiquadStereoState (&state)[2], double* left, double* right,
                std::uint32_t frames)
{
    // At rest, +0.0 in gives +0.0 out (b0 of both kinds is positive) and leaves a
    // zero history behind after two frames: nothing to compute for a silent loop.
    if (frames >= 2 && isZero(state[0].left) && isZero(state[0].right) && isZero(state[1].left)
        && isZero(state[1].right) && allPositiveZero(left, frames) && allPositiveZero(right, frames)) {
        state[0].clear();
        state[1].clear();
        return;
    }
    BiquadLaneState first = BiquadLaneState::from(state[0]);
    BiquadLaneState second = BiquadLaneState::from(state[1]);
    const BiquadCoefficients k = c;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const BiquadLanes y =
            processBiquadLanes(k, second, processBiquadLanes(k, first, BiquadLanes{left[i], right[i]}));
        left[i] = y[0];
        right[i] = y[1];
    }
    first.storeTo(state[0]);
    second.storeTo(state[1]);
}

} // namespace

void PostFilterStage::processBlock(double* left, double* right, std::uint32_t frames)
{
    // Each channel runs through its own sections, so running a whole filter over
    // the block before the next gives what process() gives sample by sample.
    if (!highpassBypassed_)
        runCascade(highpass_, highpassState_, left, right, frames);
    if (!lowpassBypassed_)
        runCascade(lowpass_, lowpassState_, left, right, frames);
}

} // namespace yemt

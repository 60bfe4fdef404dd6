#include "engine/dsp/PostFilterStage.h"

#include "engine/Clamp.h"
#include "engine/dsp/VectorSaturate.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define YEMT_WIDE_CASCADE 1
#endif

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

#if defined(YEMT_WIDE_CASCADE)
// The two sections a sample apart in the four lanes of one vector: the first
// section's lanes take frame i while the second's take the first's output of
// frame i - 1, so one step of the vector advances both. Each lane does the
// operations of runBiquadSection in the same order (no fused multiply-add), so
// the result is the same bits as the two-lane loop. frames >= 2.
__attribute__((target("avx"))) void runCascadeWide(const BiquadCoefficients& c, BiquadStereoState (&state)[2],
                                                   double* left, double* right, std::uint32_t frames)
{
    BiquadLaneState first = BiquadLaneState::from(state[0]);
    BiquadLaneState second = BiquadLaneState::from(state[1]);
    // Frame 0 through the first section alone.
    BiquadLanes pending = processBiquadLanes(c, first, BiquadLanes{left[0], right[0]});
#define YEMT_JOIN_LANES(low, high) _mm256_insertf128_pd(_mm256_castpd128_pd256(__m128d(low)), __m128d(high), 1)
    __m256d x1 = YEMT_JOIN_LANES(first.x1, second.x1);
    __m256d x2 = YEMT_JOIN_LANES(first.x2, second.x2);
    __m256d y1 = YEMT_JOIN_LANES(first.y1, second.y1);
    __m256d y2 = YEMT_JOIN_LANES(first.y2, second.y2);
#undef YEMT_JOIN_LANES
    const __m256d b0 = _mm256_set1_pd(c.b0);
    const __m256d b1 = _mm256_set1_pd(c.b1);
    const __m256d b2 = _mm256_set1_pd(c.b2);
    const __m256d a1 = _mm256_set1_pd(c.a1);
    const __m256d a2 = _mm256_set1_pd(c.a2);
    __m128d carried = __m128d(pending);
    for (std::uint32_t i = 1; i < frames; ++i) {
        const __m128d in = _mm_loadh_pd(_mm_load_sd(left + i), right + i);
        const __m256d x = _mm256_insertf128_pd(_mm256_castpd128_pd256(in), carried, 1);
        const __m256d y =
            _mm256_sub_pd(_mm256_sub_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b0, x), _mm256_mul_pd(b1, x1)),
                                                      _mm256_mul_pd(b2, x2)),
                                        _mm256_mul_pd(a1, y1)),
                          _mm256_mul_pd(a2, y2));
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        carried = _mm256_castpd256_pd128(y);
        const __m128d out = _mm256_extractf128_pd(y, 1);
        _mm_storel_pd(left + i - 1, out);
        _mm_storeh_pd(right + i - 1, out);
    }
    first = BiquadLaneState{BiquadLanes(_mm256_castpd256_pd128(x1)), BiquadLanes(_mm256_castpd256_pd128(x2)),
                            BiquadLanes(_mm256_castpd256_pd128(y1)), BiquadLanes(_mm256_castpd256_pd128(y2))};
    second = BiquadLaneState{BiquadLanes(_mm256_extractf128_pd(x1, 1)), BiquadLanes(_mm256_extractf128_pd(x2, 1)),
                             BiquadLanes(_mm256_extractf128_pd(y1, 1)), BiquadLanes(_mm256_extractf128_pd(y2, 1))};
    // The last frame through the second section alone.
    const BiquadLanes last = processBiquadLanes(c, second, BiquadLanes(carried));
    left[frames - 1] = last[0];
    right[frames - 1] = last[1];
    first.storeTo(state[0]);
    second.storeTo(state[1]);
}
#endif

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
#if defined(YEMT_WIDE_CASCADE)
    if (frames >= 2 && dsp::wideVectorsAvailable()) {
        runCascadeWide(c, state, left, right, frames);
        return;
    }
#endif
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

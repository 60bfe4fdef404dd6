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

constexpr double kBypassTolerance = 1e-9;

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
    const double rate = biquadDesignRate(sampleRate);
    const double w = 2.0 * kBiquadPi * clampCutoffHz(hz, rate) / rate;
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
    const double rate = biquadDesignRate(sampleRate);
    const double w = 2.0 * kBiquadPi * clampCutoffHz(hz, rate) / rate;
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
    const double rate = biquadDesignRate(sampleRate);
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
// Two sections' histories in the four lanes of vectors (the first section low,
// the second high) and coefficients for all four lanes.
struct WideSections {
    __m256d x1, x2, y1, y2;
};
struct WideCoefficients {
    __m256d b0, b1, b2, a1, a2;
};

#define YEMT_JOIN_LANES(low, high) _mm256_insertf128_pd(_mm256_castpd128_pd256(__m128d(low)), __m128d(high), 1)
__attribute__((target("avx"), always_inline)) inline WideSections joinSections(const BiquadLaneState& low,
                                                                               const BiquadLaneState& high)
{
    return {YEMT_JOIN_LANES(low.x1, high.x1), YEMT_JOIN_LANES(low.x2, high.x2), YEMT_JOIN_LANES(low.y1, high.y1),
            YEMT_JOIN_LANES(low.y2, high.y2)};
}
#undef YEMT_JOIN_LANES

__attribute__((target("avx"), always_inline)) inline void splitSections(const WideSections& s, BiquadLaneState& low,
                                                                        BiquadLaneState& high)
{
#define YEMT_LOW(v) BiquadLanes(_mm256_castpd256_pd128(v))
#define YEMT_HIGH(v) BiquadLanes(_mm256_extractf128_pd(v, 1))
    low = BiquadLaneState{YEMT_LOW(s.x1), YEMT_LOW(s.x2), YEMT_LOW(s.y1), YEMT_LOW(s.y2)};
    high = BiquadLaneState{YEMT_HIGH(s.x1), YEMT_HIGH(s.x2), YEMT_HIGH(s.y1), YEMT_HIGH(s.y2)};
#undef YEMT_LOW
#undef YEMT_HIGH
}

__attribute__((target("avx"), always_inline)) inline WideCoefficients broadcast(const BiquadCoefficients& c)
{
    return {_mm256_set1_pd(c.b0), _mm256_set1_pd(c.b1), _mm256_set1_pd(c.b2), _mm256_set1_pd(c.a1),
            _mm256_set1_pd(c.a2)};
}

// runBiquadSection in every lane: the same operations in the same order (AVX has
// no fused multiply-add, so nothing is contracted).
__attribute__((target("avx"), always_inline)) inline __m256d stepSections(const WideCoefficients& c, WideSections& s,
                                                                          __m256d x)
{
    const __m256d y =
        _mm256_sub_pd(_mm256_sub_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c.b0, x), _mm256_mul_pd(c.b1, s.x1)),
                                                  _mm256_mul_pd(c.b2, s.x2)),
                                    _mm256_mul_pd(c.a1, s.y1)),
                      _mm256_mul_pd(c.a2, s.y2));
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// The two sections a sample apart in the four lanes of one vector: the first
// section's lanes take frame i while the second's take the first's output of
// frame i - 1, so one step of the vector advances both. The same bits as the
// two-lane loop. frames >= 2.
__attribute__((target("avx"))) void runCascadeWide(const BiquadCoefficients& c, BiquadStereoState (&state)[2],
                                                   double* left, double* right, std::uint32_t frames)
{
    BiquadLaneState first = BiquadLaneState::from(state[0]);
    BiquadLaneState second = BiquadLaneState::from(state[1]);
    // Frame 0 through the first section alone.
    const BiquadLanes pending = processBiquadLanes(c, first, BiquadLanes{left[0], right[0]});
    WideSections sections = joinSections(first, second);
    const WideCoefficients k = broadcast(c);
    __m128d carried = __m128d(pending);
    for (std::uint32_t i = 1; i < frames; ++i) {
        const __m128d in = _mm_loadh_pd(_mm_load_sd(left + i), right + i);
        const __m256d y = stepSections(k, sections, _mm256_insertf128_pd(_mm256_castpd128_pd256(in), carried, 1));
        carried = _mm256_castpd256_pd128(y);
        const __m128d out = _mm256_extractf128_pd(y, 1);
        _mm_storel_pd(left + i - 1, out);
        _mm_storeh_pd(right + i - 1, out);
    }
    splitSections(sections, first, second);
    // The last frame through the second section alone.
    const BiquadLanes last = processBiquadLanes(c, second, BiquadLanes(carried));
    left[frames - 1] = last[0];
    right[frames - 1] = last[1];
    first.storeTo(state[0]);
    second.storeTo(state[1]);
}
#endif

// At rest, +0.0 in gives +0.0 out (b0 of both kinds is positive) and leaves a
// zero history behind after two frames: nothing to compute for a silent loop.
bool restsOnSilence(const BiquadStereoState (&state)[2], const double* left, const double* right, std::uint32_t frames)
{
    return frames >= 2 && isZero(state[0].left) && isZero(state[0].right) && isZero(state[1].left)
           && isZero(state[1].right) && allPositiveZero(left, frames) && allPositiveZero(right, frames);
}

#if defined(YEMT_WIDE_CASCADE)
// Both filters at once: the four sections (high-pass 1 and 2, low-pass 1 and 2)
// one sample apart in the eight lanes of two vectors, so that one step advances
// all four. Every section still takes its frames in order, each lane as
// runBiquadSection: the same bits as running one filter over the block, then the
// other. The first three and the last three steps, where the pipeline fills and
// drains, run section by section in two lanes. frames >= 4.
__attribute__((target("avx"))) void runBothCascadesWide(const BiquadCoefficients& hp, BiquadStereoState (&hpState)[2],
                                                        const BiquadCoefficients& lp, BiquadStereoState (&lpState)[2],
                                                        double* left, double* right, std::uint32_t frames)
{
    BiquadLaneState h1 = BiquadLaneState::from(hpState[0]);
    BiquadLaneState h2 = BiquadLaneState::from(hpState[1]);
    BiquadLaneState l1 = BiquadLaneState::from(lpState[0]);
    BiquadLaneState l2 = BiquadLaneState::from(lpState[1]);
    auto input = [&](std::uint32_t i) { return BiquadLanes{left[i], right[i]}; };
    auto output = [&](std::uint32_t i, BiquadLanes y) {
        left[i] = y[0];
        right[i] = y[1];
    };
    // Filling: after these, h1 has taken frames 0..2, h2 0..1, l1 frame 0.
    BiquadLanes fromH1 = processBiquadLanes(hp, h1, input(0));
    BiquadLanes fromH2 = processBiquadLanes(hp, h2, fromH1);
    fromH1 = processBiquadLanes(hp, h1, input(1));
    BiquadLanes fromL1 = processBiquadLanes(lp, l1, fromH2);
    fromH2 = processBiquadLanes(hp, h2, fromH1);
    fromH1 = processBiquadLanes(hp, h1, input(2));

    WideSections high = joinSections(h1, h2);
    WideSections low = joinSections(l1, l2);
    const WideCoefficients hk = broadcast(hp);
    const WideCoefficients lk = broadcast(lp);
    // What each section takes next: h2 the output of h1, l1 that of h2, l2 that of l1.
    __m256d carriedHigh = _mm256_insertf128_pd(_mm256_castpd128_pd256(__m128d(fromH1)), __m128d(fromH2), 1);
    __m128d carriedLow = __m128d(fromL1);
    for (std::uint32_t i = 3; i < frames; ++i) {
        const __m128d in = _mm_loadh_pd(_mm_load_sd(left + i), right + i);
        const __m256d hx = _mm256_insertf128_pd(_mm256_castpd128_pd256(in), _mm256_castpd256_pd128(carriedHigh), 1);
        // l1 takes h2's output (the high half of carriedHigh), l2 that of l1.
        const __m256d lx = _mm256_permute2f128_pd(carriedHigh, _mm256_castpd128_pd256(carriedLow), 0x21);
        carriedHigh = stepSections(hk, high, hx);
        const __m256d ly = stepSections(lk, low, lx);
        carriedLow = _mm256_castpd256_pd128(ly);
        const __m128d out = _mm256_extractf128_pd(ly, 1);
        _mm_storel_pd(left + i - 3, out);
        _mm_storeh_pd(right + i - 3, out);
    }
    splitSections(high, h1, h2);
    splitSections(low, l1, l2);
    fromH1 = BiquadLanes(_mm256_castpd256_pd128(carriedHigh));
    fromH2 = BiquadLanes(_mm256_extractf128_pd(carriedHigh, 1));
    fromL1 = BiquadLanes(carriedLow);
    // Draining: the last three frames through the sections still behind.
    const std::uint32_t n = frames;
    const BiquadLanes lastFromH2 = processBiquadLanes(hp, h2, fromH1);   // frame n - 1 through h2
    const BiquadLanes secondFromL1 = processBiquadLanes(lp, l1, fromH2); // frame n - 2 through l1
    output(n - 3, processBiquadLanes(lp, l2, fromL1));
    const BiquadLanes lastFromL1 = processBiquadLanes(lp, l1, lastFromH2); // frame n - 1 through l1
    output(n - 2, processBiquadLanes(lp, l2, secondFromL1));
    output(n - 1, processBiquadLanes(lp, l2, lastFromL1));
    h1.storeTo(hpState[0]);
    h2.storeTo(hpState[1]);
    l1.storeTo(lpState[0]);
    l2.storeTo(lpState[1]);
}
#endif

#if defined(YEMT_WIDE_CASCADE)
// Per-lane coefficients of two sections: the low two lanes one section's, the
// high two the other's.
__attribute__((target("avx"), always_inline)) inline WideCoefficients pairCoefficients(const BiquadCoefficients& low,
                                                                                       const BiquadCoefficients& high)
{
    return {_mm256_setr_pd(low.b0, low.b0, high.b0, high.b0), _mm256_setr_pd(low.b1, low.b1, high.b1, high.b1),
            _mm256_setr_pd(low.b2, low.b2, high.b2, high.b2), _mm256_setr_pd(low.a1, low.a1, high.a1, high.a1),
            _mm256_setr_pd(low.a2, low.a2, high.a2, high.a2)};
}

// A front section and the four post-filter sections behind it, one sample apart:
// the front in the two lanes of one vector, the four others two a vector in
// two more, so that one step advances all five. Every section still takes its
// frames in order with the operations of runBiquadSection, so the bits are
// those of running the sections over the block one after the other. The first
// four and the last four steps, where the pipeline fills and drains, run
// section by section in two lanes. frames >= 5.
__attribute__((target("avx"))) void runFrontAndCascadesWide(const BiquadCoefficients* const* coefficients,
                                                            BiquadStereoState* const* states, double* left,
                                                            double* right, std::uint32_t frames)
{
    constexpr int kCount = 5;
    constexpr int kLast = kCount - 1;
    BiquadCoefficients c[kCount];
    BiquadLaneState s[kCount];
    BiquadLanes carried[kCount] = {};
    for (int j = 0; j < kCount; ++j) {
        c[j] = *coefficients[j];
        s[j] = BiquadLaneState::from(*states[j]);
    }
    // Filling: at step i section j takes frame i - j (the one before it took
    // frame i - j at step i - 1, so later sections go first).
    for (int i = 0; i < kLast; ++i)
        for (int j = i; j >= 0; --j)
            carried[j] = processBiquadLanes(c[j], s[j], j == 0 ? BiquadLanes{left[i], right[i]} : carried[j - 1]);

    const BiquadCoefficients front = c[0];
    BiquadLaneState frontState = s[0];
    WideSections first = joinSections(s[1], s[2]);
    WideSections second = joinSections(s[3], s[4]);
    const WideCoefficients k1 = pairCoefficients(c[1], c[2]);
    const WideCoefficients k2 = pairCoefficients(c[3], c[4]);
    BiquadLanes fromFront = carried[0];
    __m256d fromFirst = _mm256_insertf128_pd(_mm256_castpd128_pd256(__m128d(carried[1])), __m128d(carried[2]), 1);
    __m256d fromSecond = _mm256_insertf128_pd(_mm256_castpd128_pd256(__m128d(carried[3])), __m128d(carried[4]), 1);
    for (std::uint32_t i = kLast; i < frames; ++i) {
        const __m256d x1 =
            _mm256_insertf128_pd(_mm256_castpd128_pd256(__m128d(fromFront)), _mm256_castpd256_pd128(fromFirst), 1);
        const __m256d x2 = _mm256_permute2f128_pd(fromFirst, fromSecond, 0x21);
        fromFront = processBiquadLanes(front, frontState, BiquadLanes(_mm_loadh_pd(_mm_load_sd(left + i), right + i)));
        fromFirst = stepSections(k1, first, x1);
        fromSecond = stepSections(k2, second, x2);
        const __m128d out = _mm256_extractf128_pd(fromSecond, 1);
        _mm_storel_pd(left + i - kLast, out);
        _mm_storeh_pd(right + i - kLast, out);
    }
    s[0] = frontState;
    splitSections(first, s[1], s[2]);
    splitSections(second, s[3], s[4]);
    carried[0] = fromFront;
    carried[1] = BiquadLanes(_mm256_castpd256_pd128(fromFirst));
    carried[2] = BiquadLanes(_mm256_extractf128_pd(fromFirst, 1));
    carried[3] = BiquadLanes(_mm256_castpd256_pd128(fromSecond));
    carried[4] = BiquadLanes(_mm256_extractf128_pd(fromSecond, 1));
    // Draining: at step frames - 1 + d, sections d .. kLast take their frames.
    for (int d = 1; d <= kLast; ++d)
        for (int j = kLast; j >= d; --j) {
            carried[j] = processBiquadLanes(c[j], s[j], carried[j - 1]);
            if (j == kLast) {
                const std::uint32_t f = frames - 1 + std::uint32_t(d) - std::uint32_t(kLast);
                left[f] = carried[j][0];
                right[f] = carried[j][1];
            }
        }
    for (int j = 0; j < kCount; ++j)
        s[j].storeTo(*states[j]);
}
#endif

void runCascade(const BiquadCoefficients& c, BiquadStereoState (&state)[2], double* left, double* right,
                std::uint32_t frames)
{
    if (restsOnSilence(state, left, right, frames)) {
        state[0].clear();
        state[1].clear();
        return;
    }
#if defined(YEMT_WIDE_CASCADE)
    if (frames >= 2 && simd::wideVectorsAvailable()) {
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
#if defined(YEMT_WIDE_CASCADE)
    if (!highpassBypassed_ && !lowpassBypassed_ && frames >= 4 && simd::wideVectorsAvailable()
        && !restsOnSilence(highpassState_, left, right, frames)) {
        runBothCascadesWide(highpass_, highpassState_, lowpass_, lowpassState_, left, right, frames);
        return;
    }
#endif
    if (!highpassBypassed_)
        runCascade(highpass_, highpassState_, left, right, frames);
    if (!lowpassBypassed_)
        runCascade(lowpass_, lowpassState_, left, right, frames);
}

void PostFilterStage::processBlockAfter(const BiquadCoefficients& first, BiquadStereoState& firstState, double* left,
                                        double* right, std::uint32_t frames)
{
#if defined(YEMT_WIDE_CASCADE)
    const BiquadCoefficients* coefficients[5] = {&first};
    BiquadStereoState* states[5] = {&firstState};
    int count = 1;
    if (!highpassBypassed_)
        for (auto& s : highpassState_) {
            coefficients[count] = &highpass_;
            states[count++] = &s;
        }
    if (!lowpassBypassed_)
        for (auto& s : lowpassState_) {
            coefficients[count] = &lowpass_;
            states[count++] = &s;
        }
    if (count == 5 && frames >= 5 && simd::wideVectorsAvailable()) {
        runFrontAndCascadesWide(coefficients, states, left, right, frames);
        return;
    }
#endif
    // Each section over the whole block in turn: the same bits.
    BiquadLaneState lanes = BiquadLaneState::from(firstState);
    const BiquadCoefficients c = first;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const BiquadLanes y = processBiquadLanes(c, lanes, BiquadLanes{left[i], right[i]});
        left[i] = y[0];
        right[i] = y[1];
    }
    lanes.storeTo(firstState);
    processBlock(left, right, frames);
}

} // namespace yemt

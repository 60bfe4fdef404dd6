#include "engine/dsp/TapeStage.h"

#include "engine/Clamp.h"
#include "engine/ReferenceRendering.h"
#include "engine/dsp/SampleGuard.h"
#include "engine/dsp/VectorSaturate.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace yemt {

namespace {

// tanh through one library exp: within 4e-16 of std::tanh everywhere (exact
// limits of +-1 where exp over- or underflows); the per-sample reference.
inline double saturate(double x)
{
    return simd::saturateReference(x);
}

bool isIdentity(const BiquadCoefficients& c)
{
    return c.b0 == 1.0 && c.b1 == 0.0 && c.b2 == 0.0 && c.a1 == 0.0 && c.a2 == 0.0;
}

// The follower's passes work on a slice of the block at a time.
constexpr std::uint32_t kFollowerSlice = 256;

// x := guard(x) x drive on both channels, and peak[i] := the larger magnitude of
// the two, as the per-sample step forms them (a guarded sample is +0.0 or itself).
void driveAndMeasure(double* left, double* right, double* peak, std::uint32_t n, double pregain)
{
    std::uint32_t i = 0;
#if defined(__SSE2__)
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    const __m128d limit = _mm_set1_pd(kSampleGuardLimit);
    const __m128d drive = _mm_set1_pd(pregain);
    for (; i + 2 <= n; i += 2) {
        __m128d l = _mm_loadu_pd(left + i);
        __m128d r = _mm_loadu_pd(right + i);
        // Not within the limit (or not a number): all bits cleared, +0.0.
        l = _mm_mul_pd(_mm_and_pd(l, _mm_cmple_pd(_mm_and_pd(l, magnitude), limit)), drive);
        r = _mm_mul_pd(_mm_and_pd(r, _mm_cmple_pd(_mm_and_pd(r, magnitude), limit)), drive);
        _mm_storeu_pd(left + i, l);
        _mm_storeu_pd(right + i, r);
        // Two finite magnitudes: the larger is the same whichever form picks it.
        _mm_storeu_pd(peak + i, _mm_max_pd(_mm_and_pd(l, magnitude), _mm_and_pd(r, magnitude)));
    }
#endif
    for (; i < n; ++i) {
        const double l = guardSample(left[i]) * pregain;
        const double r = guardSample(right[i]) * pregain;
        left[i] = l;
        right[i] = r;
        peak[i] = std::max(std::fabs(l), std::fabs(r));
    }
}

// The envelope follower over the peaks; each peak is replaced by the bias offset
// of its frame. Returns the envelope after the last frame.
double followPeaks(double* peakToOffset, std::uint32_t n, double envelope, double bias, double attack, double release)
{
    // The same (1 - c) the per-sample step forms from the coefficient it picks.
    const double attackRest = 1.0 - attack;
    const double releaseRest = 1.0 - release;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double peak = peakToOffset[i];
        envelope = peak > envelope ? attackRest * peak + attack * envelope : releaseRest * peak + release * envelope;
        peakToOffset[i] = bias * envelope;
    }
    return envelope;
}

void addOffsets(double* left, double* right, const double* offset, std::uint32_t n)
{
    std::uint32_t i = 0;
#if defined(__SSE2__)
    for (; i + 2 <= n; i += 2) {
        const __m128d o = _mm_loadu_pd(offset + i);
        _mm_storeu_pd(left + i, _mm_add_pd(_mm_loadu_pd(left + i), o));
        _mm_storeu_pd(right + i, _mm_add_pd(_mm_loadu_pd(right + i), o));
    }
#endif
    for (; i < n; ++i) {
        left[i] += offset[i];
        right[i] += offset[i];
    }
}

} // namespace

double TapeStage::dcBlockerPole(double sampleRate)
{
    return std::exp(-2.0 * kBiquadPi * kDcBlockerCornerHz / biquadDesignRate(sampleRate));
}

BiquadCoefficients TapeStage::lowShelfCoefficients(double hz, double boostDb, double q, double sampleRate)
{
    const double rate = biquadDesignRate(sampleRate);
    double f = clampBassShelfHz(hz);
    const double g = clamp0To24(boostDb);
    const double qq = clampBassShelfQ(q);
    if (!(g > 0.0) || std::isnan(f) || std::isnan(qq))
        return BiquadCoefficients::identity();
    f = std::min(std::max(f, 1.0), 0.49 * rate);

    const double a = std::pow(10.0, g / 20.0);
    const double k = std::tan(kBiquadPi * f / rate);
    const double denominator = 1.0 + k / qq + k * k;
    if (denominator <= 0.0)
        return BiquadCoefficients::identity();
    const double n = 1.0 / denominator;
    const double sqrtA = std::sqrt(a);
    BiquadCoefficients c;
    c.b0 = (1.0 + sqrtA * k / qq + a * k * k) * n;
    c.b1 = 2.0 * (a * k * k - 1.0) * n;
    c.b2 = (1.0 - sqrtA * k / qq + a * k * k) * n;
    c.a1 = 2.0 * (k * k - 1.0) * n;
    c.a2 = (1.0 - k / qq + k * k) * n;
    return c;
}

TapeStage::TapeStage()
{
    setSampleRate(48000.0);
}

bool TapeStage::setBias(double bias)
{
    if (std::isnan(bias))
        return false;
    bias_.store(clampTapeBias(bias), std::memory_order_relaxed);
    markChanged();
    return true;
}

bool TapeStage::setPregain(double drive)
{
    if (std::isnan(drive))
        return false;
    pregain_.store(clamp0To16(drive), std::memory_order_relaxed);
    markChanged();
    return true;
}

bool TapeStage::setBassFrequency(double hz)
{
    if (std::isnan(hz))
        return false;
    bassHz_.store(clampBassShelfHz(hz), std::memory_order_relaxed);
    markChanged();
    return true;
}

bool TapeStage::setBassBoostDb(double db)
{
    if (std::isnan(db))
        return false;
    bassDb_.store(clamp0To24(db), std::memory_order_relaxed);
    markChanged();
    return true;
}

bool TapeStage::setBassQ(double q)
{
    if (std::isnan(q))
        return false;
    bassQ_.store(clampBassShelfQ(q), std::memory_order_relaxed);
    markChanged();
    return true;
}

void TapeStage::setSampleRate(double sampleRate)
{
    sampleRate_ = biquadDesignRate(sampleRate);
    attackCoefficient_ = std::exp(-1.0 / (sampleRate_ * 0.001));
    releaseCoefficient_ = std::exp(-1.0 / (sampleRate_ * 0.02));
    dcPole_ = dcBlockerPole(sampleRate_);
    recompute();
    clearState();
}

bool TapeStage::isSilent(const double* samples, std::uint32_t frames)
{
    for (std::uint32_t i = 0; i < frames; ++i)
        if (samples[i] != 0.0)
            return false;
    return true;
}

bool TapeStage::atRest() const
{
    const BiquadChannelState& l = shelfState_.left;
    const BiquadChannelState& r = shelfState_.right;
    return envelope_ == 0.0 && dcLeft_.previousInput == 0.0 && dcLeft_.previousOutput == 0.0
           && dcRight_.previousInput == 0.0 && dcRight_.previousOutput == 0.0 && l.x1 == 0.0 && l.x2 == 0.0
           && l.y1 == 0.0 && l.y2 == 0.0 && r.x1 == 0.0 && r.x2 == 0.0 && r.y1 == 0.0 && r.y2 == 0.0;
}

void TapeStage::clearState()
{
    shelfState_.clear();
    dcLeft_ = DcState{};
    dcRight_ = DcState{};
    envelope_ = 0.0;
}

void TapeStage::applyPendingSettings()
{
    if (settingsVersion_.load(std::memory_order_acquire) != appliedVersion_)
        recompute();
}

void TapeStage::recompute()
{
    appliedVersion_ = settingsVersion_.load(std::memory_order_acquire);
    appliedBias_ = bias();
    appliedPregain_ = pregain();
    shelf_ = lowShelfCoefficients(bassFrequencyHz(), bassBoostDb(), bassQ(), sampleRate_);
}

void TapeStage::process(double& left, double& right)
{
    processBlock(&left, &right, 1);
}

// At rest (every state exactly zero) silence leaves as +0.0 and the state
// stays at +0.0, whatever the settings (saturate(+-0) is +0 and every
// coefficient that multiplies a new input is positive): the exp calls of a
// stopped loop are skipped. From two frames on, the whole history is then zero.
bool TapeStage::skipSilenceAtRest(double* left, double* right, std::uint32_t frames)
{
    if (frames < 2 || !atRest() || !isSilent(left, frames) || !isSilent(right, frames))
        return false;
    clearState();
    std::fill(left, left + frames, 0.0);
    std::fill(right, right + frames, 0.0);
    return true;
}

// Each saturation depends only on its own input, so the block is rendered in
// passes: the envelope and bias for every frame, then the first saturations of
// the whole block together, then the DC blockers, the second saturations
// together, and the shelf. The arrays hold each pass's result in place.
void TapeStage::processBlock(double* left, double* right, std::uint32_t frames)
{
    if (processBlockLeavingShelf(left, right, frames))
        runShelf(left, right, frames);
}

bool TapeStage::processBlockLeavingShelf(double* left, double* right, std::uint32_t frames)
{
    if (referenceRendering()) {
        processBlockScalar(left, right, frames);
        return false;
    }
    if (frames == 0)
        return false;
    if (skipSilenceAtRest(left, right, frames))
        return false;
    // Only the follower depends on the frame before: drive and peaks, then the
    // follower alone, then the offsets, a slice of the block at a time.
    double envelope = envelope_;
    double scratch[kFollowerSlice];
    for (std::uint32_t start = 0; start < frames; start += kFollowerSlice) {
        const std::uint32_t n = std::min(kFollowerSlice, frames - start);
        driveAndMeasure(left + start, right + start, scratch, n, appliedPregain_);
        envelope = followPeaks(scratch, n, envelope, appliedBias_, attackCoefficient_, releaseCoefficient_);
        addOffsets(left + start, right + start, scratch, n);
    }
    envelope_ = envelope;
    simd::saturateArray(left, frames);
    simd::saturateArray(right, frames);

    // Both channels' DC blockers in the two lanes of a vector (the same operations
    // per lane).
    const double pole = dcPole_;
    BiquadLanes previousInput{dcLeft_.previousInput, dcRight_.previousInput};
    BiquadLanes previousOutput{dcLeft_.previousOutput, dcRight_.previousOutput};
    for (std::uint32_t i = 0; i < frames; ++i) {
        const BiquadLanes x{left[i], right[i]};
        const BiquadLanes y = x - previousInput + pole * previousOutput;
        previousInput = x;
        previousOutput = y;
        left[i] = y[0];
        right[i] = y[1];
    }
    dcLeft_ = DcState{previousInput[0], previousOutput[0]};
    dcRight_ = DcState{previousInput[1], previousOutput[1]};
    simd::saturateArray(left, frames);
    simd::saturateArray(right, frames);

    if (isIdentity(shelf_)) {
        // No boost: the shelf passes every sample unchanged (a saturation never
        // gives -0.0, the one input an identity section could change), so only
        // the history it would keep is written.
        auto keep = [frames](BiquadChannelState& s, const double* x) {
            s.x2 = frames >= 2 ? x[frames - 2] : s.x1;
            s.x1 = x[frames - 1];
            s.y2 = frames >= 2 ? x[frames - 2] : s.y1;
            s.y1 = x[frames - 1];
        };
        keep(shelfState_.left, left);
        keep(shelfState_.right, right);
        return false;
    }
    return true;
}

void TapeStage::runShelf(double* left, double* right, std::uint32_t frames)
{
    const BiquadCoefficients shelf = shelf_;
    BiquadLaneState lanes = BiquadLaneState::from(shelfState_);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const BiquadLanes y = processBiquadLanes(shelf, lanes, BiquadLanes{left[i], right[i]});
        left[i] = y[0];
        right[i] = y[1];
    }
    lanes.storeTo(shelfState_);
}

// The state is held in locals for the block: stores to the output arrays could
// otherwise alias the members and force them through memory every sample.
void TapeStage::processBlockScalar(double* left, double* right, std::uint32_t frames)
{
    if (skipSilenceAtRest(left, right, frames))
        return;
    const double pregain = appliedPregain_;
    const double bias = appliedBias_;
    const double attack = attackCoefficient_;
    const double release = releaseCoefficient_;
    const double pole = dcPole_;
    const BiquadCoefficients shelf = shelf_;
    double envelope = envelope_;
    DcState dcL = dcLeft_;
    DcState dcR = dcRight_;
    BiquadChannelState shelfL = shelfState_.left;
    BiquadChannelState shelfR = shelfState_.right;
    for (std::uint32_t i = 0; i < frames; ++i) {
        double l = guardSample(left[i]) * pregain;
        double r = guardSample(right[i]) * pregain;

        const double peak = std::max(std::fabs(l), std::fabs(r));
        const double c = peak > envelope ? attack : release;
        envelope = (1.0 - c) * peak + c * envelope;

        const double offset = bias * envelope;
        l = saturate(l + offset);
        r = saturate(r + offset);

        const double dcl = l - dcL.previousInput + pole * dcL.previousOutput;
        dcL.previousInput = l;
        dcL.previousOutput = dcl;
        const double dcr = r - dcR.previousInput + pole * dcR.previousOutput;
        dcR.previousInput = r;
        dcR.previousOutput = dcr;

        left[i] = processBiquad(shelf, shelfL, saturate(dcl));
        right[i] = processBiquad(shelf, shelfR, saturate(dcr));
    }
    envelope_ = envelope;
    dcLeft_ = dcL;
    dcRight_ = dcR;
    shelfState_.left = shelfL;
    shelfState_.right = shelfR;
}

} // namespace yemt

#pragma once

// The post high-pass and post low-pass filters of one loop: each is two
// identical cookbook biquads in series (fourth order, 24 dB per octave).
// Each filter is bypassed while it sits exactly at its default setting
// (high-pass 10 Hz, low-pass 18000 Hz, both Q 1/sqrt(2)), so at the defaults
// the stage costs nothing and leaves the signal untouched.
//
// Threads:
//  - the four setters may be called from any thread: they clamp and store the
//    setting into atomics; nothing the audio thread reads changes under it;
//  - applyPendingSettings() runs on the audio thread at the start of a block:
//    it picks the settings up, recomputes the coefficients and the bypass flags
//    (so a coefficient set is never half-written while a sample runs);
//  - process() runs on the audio thread, once per stereo sample;
//  - setSampleRate() and clearState() run while the audio thread does not
//    render this stage (when the voice is attached).

#include "engine/dsp/Biquad.h"

#include "engine/dsp/CopyableAtomic.h"

#include <atomic>
#include <cstdint>

namespace yemt {

class PostFilterStage {
public:
    static constexpr double kDefaultHighpassHz = 10.0;
    static constexpr double kDefaultLowpassHz = 18000.0;
    static constexpr double kDefaultQ = 0.7071067811865476;
    static constexpr double kMinCutoffHz = 10.0;
    static constexpr double kMaxCutoffHz = 18000.0;

    // Cutoff limited to 10..18000 Hz and to at most 0.45 x the sample rate
    // (18000 when the rate is not positive). A NaN passes through.
    static double clampCutoffHz(double hz, double sampleRate);

    static BiquadCoefficients highpassCoefficients(double hz, double q, double sampleRate);
    static BiquadCoefficients lowpassCoefficients(double hz, double q, double sampleRate);

    PostFilterStage();

    // Any thread. A cutoff that is not a number is refused (false, nothing
    // changes); everything else is clamped and stored. Q is limited to 0.1..10
    // and one that is not finite becomes 1/sqrt(2).
    bool setHighpassHz(double hz);
    bool setLowpassHz(double hz);
    void setHighpassQ(double q);
    void setLowpassQ(double q);

    double highpassHz() const { return highpassHz_.load(std::memory_order_relaxed); }
    double highpassQ() const { return highpassQ_.load(std::memory_order_relaxed); }
    double lowpassHz() const { return lowpassHz_.load(std::memory_order_relaxed); }
    double lowpassQ() const { return lowpassQ_.load(std::memory_order_relaxed); }

    // Not while rendering: takes the rate (not positive counts as 48000),
    // clamps the stored cutoffs again for it, recomputes and clears.
    void setSampleRate(double sampleRate);
    void clearState();

    // Audio thread.
    void applyPendingSettings();
    void process(double& left, double& right);
    // The same as process() on every frame of a block, in place.
    void processBlock(double* left, double* right, std::uint32_t frames);
    // One more section in front of both filters (the tape stage's bass shelf, its
    // own coefficients and state), run with them in one pass: the same bits as
    // running it over the block before processBlock.
    void processBlockAfter(const BiquadCoefficients& first, BiquadStereoState& firstState, double* left, double* right,
                           std::uint32_t frames);

    // Audio-side view, as of the last applyPendingSettings().
    bool isHighpassBypassed() const { return highpassBypassed_; }
    bool isLowpassBypassed() const { return lowpassBypassed_; }

private:
    void recompute();
    void markChanged() { settingsVersion_.fetchAdd(1, std::memory_order_release); }

    CopyableAtomic<double> sampleRate_{48000.0};
    CopyableAtomic<double> highpassHz_{kDefaultHighpassHz};
    CopyableAtomic<double> highpassQ_{kDefaultQ};
    CopyableAtomic<double> lowpassHz_{kDefaultLowpassHz};
    CopyableAtomic<double> lowpassQ_{kDefaultQ};
    CopyableAtomic<std::uint32_t> settingsVersion_{1};

    // Audio side.
    std::uint32_t appliedVersion_ = 0;
    bool highpassBypassed_ = true;
    bool lowpassBypassed_ = true;
    BiquadCoefficients highpass_;
    BiquadCoefficients lowpass_;
    BiquadStereoState highpassState_[2];
    BiquadStereoState lowpassState_[2];
};

} // namespace yemt

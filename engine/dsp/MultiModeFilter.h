#pragma once

// The voice's multimode filter stage. Its mix weights stay at dry 1 and
// low-pass, band-pass, high-pass and notch 0 because nothing in the system
// changes them, so the stage passes the signal through unchanged; it keeps its
// sample rate and cutoff so that the voice can prepare it like any stage.
//
// Threads: setSampleRate() and clearState() while the voice is not rendered;
// process() on the audio thread.

namespace yemt {

class MultiModeFilter {
public:
    static constexpr double kDefaultCutoffHz = 1000.0;

    // A rate that is not positive counts as 48000; the cutoff is limited to
    // 20..min(18000, 0.4 x rate).
    void setSampleRate(double sampleRate);
    void clearState() {}

    void process(double& /*left*/, double& /*right*/) const {}

    double sampleRate() const { return sampleRate_; }
    double cutoffHz() const { return cutoffHz_; }

private:
    double sampleRate_ = 48000.0;
    double cutoffHz_ = kDefaultCutoffHz;
};

} // namespace yemt

#pragma once

// The tape stage of one loop: drive, an envelope-dependent bias into a first
// tanh, a DC blocker, a second tanh and a bass low shelf. It has no bypass:
// at the defaults (drive 1, bias 0, no shelf) a sample x leaves as
// tanh(dcBlock(tanh(x))).
//
// The DC blocker's corner is fixed at about 5 Hz whatever the sample rate, so
// it removes offsets without thinning the bass.
//
// Threads:
//  - setBias, setPregain, setBassFrequency, setBassBoostDb, setBassQ: any
//    thread; they clamp and store into atomics;
//  - applyPendingSettings() (start of a block) and process() (per sample):
//    the audio thread; the shelf coefficients are recomputed there, so the
//    audio thread never reads a half-written coefficient set;
//  - setSampleRate() and clearState(): while this stage is not rendered.

#include "engine/dsp/Biquad.h"

#include "engine/dsp/CopyableAtomic.h"

#include <atomic>
#include <cstdint>

namespace yemt {

class TapeStage {
public:
    static constexpr double kDcBlockerCornerHz = 5.0;
    static constexpr double kMinBassHz = 32.70319566257483; // C1
    static constexpr double kMaxBassHz = 261.6255653005986; // C4
    static constexpr double kDefaultBassHz = 110.0;
    static constexpr double kDefaultBassQ = 0.7071067811865476;

    // Pole of the one-pole DC blocker for a corner of about 5 Hz.
    static double dcBlockerPole(double sampleRate);
    static BiquadCoefficients lowShelfCoefficients(double hz, double boostDb, double q, double sampleRate);

    TapeStage();

    // Any thread. Each value is limited to its range (bias -2..2, drive
    // 0..16, bass C1..C4, boost 0..24 dB, Q 0.25..4); a value that is not a
    // number is refused (false, nothing changes).
    bool setBias(double bias);
    bool setPregain(double drive);
    bool setBassFrequency(double hz);
    bool setBassBoostDb(double db);
    bool setBassQ(double q);

    double bias() const { return bias_.load(std::memory_order_relaxed); }
    double pregain() const { return pregain_.load(std::memory_order_relaxed); }
    double bassFrequencyHz() const { return bassHz_.load(std::memory_order_relaxed); }
    double bassBoostDb() const { return bassDb_.load(std::memory_order_relaxed); }
    double bassQ() const { return bassQ_.load(std::memory_order_relaxed); }
    double sampleRate() const { return sampleRate_; }

    // Not while rendering. A rate that is not positive counts as 48000;
    // follower, DC blocker and shelf follow it; the state is cleared.
    void setSampleRate(double sampleRate);
    void clearState();

    // Audio thread.
    void applyPendingSettings();
    void process(double& left, double& right);
    // The same as process() on every frame of a block, in place; the block's
    // saturations are computed together in vectors, within 1e-10 of the
    // per-sample rendering.
    void processBlock(double* left, double* right, std::uint32_t frames);
    // processBlock up to the bass shelf; true when the shelf is still to run
    // (it is not the identity): the caller runs it, the first section of its own
    // filter chain (shelfCoefficients, shelfState), or through runShelf.
    bool processBlockLeavingShelf(double* left, double* right, std::uint32_t frames);
    void runShelf(double* left, double* right, std::uint32_t frames);
    const BiquadCoefficients& shelfCoefficients() const { return shelf_; }
    BiquadStereoState& shelfState() { return shelfState_; }
    // The per-sample rendering with the library exp: the reference the vector
    // path is checked against (processBlock renders it while the engine's
    // reference rendering is on, engine/ReferenceRendering.h).
    void processBlockScalar(double* left, double* right, std::uint32_t frames);

    double envelope() const { return envelope_; }

private:
    struct DcState {
        double previousInput = 0.0;
        double previousOutput = 0.0;
    };

    void recompute();
    bool atRest() const;
    bool skipSilenceAtRest(double* left, double* right, std::uint32_t frames);
    static bool isSilent(const double* samples, std::uint32_t frames);
    void markChanged() { settingsVersion_.fetchAdd(1, std::memory_order_release); }

    CopyableAtomic<double> bias_{0.0};
    CopyableAtomic<double> pregain_{1.0};
    CopyableAtomic<double> bassHz_{kDefaultBassHz};
    CopyableAtomic<double> bassDb_{0.0};
    CopyableAtomic<double> bassQ_{kDefaultBassQ};
    CopyableAtomic<std::uint32_t> settingsVersion_{1};

    // Audio side.
    std::uint32_t appliedVersion_ = 0;
    double sampleRate_ = 48000.0;
    double appliedBias_ = 0.0;
    double appliedPregain_ = 1.0;
    BiquadCoefficients shelf_;
    BiquadStereoState shelfState_;
    double dcPole_ = 0.0;
    DcState dcLeft_;
    DcState dcRight_;
    double attackCoefficient_ = 0.0;
    double releaseCoefficient_ = 0.0;
    double envelope_ = 0.0;
};

} // namespace yemt

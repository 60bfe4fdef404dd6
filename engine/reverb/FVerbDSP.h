#pragma once

// A stereo plate reverb in 32-bit floats: a figure-of-eight tank of two
// cross-coupled halves. Each half has a predelay, an input low-pass and
// high-pass, four diffusing allpasses, a delay-modulated allpass read through
// a crossfade between whole-sample taps, a delay line, a damping low-pass and
// a decay allpass; fourteen taps form the outputs. Every parameter is smoothed
// again per frame inside.
//
// Threads: construction (allocates about 3 MB once), init() and clone() off
// the audio thread; compute(), instanceClear(), clearSignal() and
// clearSignalStep() on the audio thread, allocation-free. Parameters are plain
// floats written between compute calls by the thread that calls compute.

#include "engine/reverb/DspBase.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace yemt {

class FVerbDSP final : public dsp {
public:
    static constexpr int kTableSize = 65536;
    static constexpr int kMaxDelay = 65536;
    static constexpr int kMaxChunkFrames = 128;
    static constexpr int kMinChunkFrames = 16;

    // Written directly by the host; not clamped here.
    struct Parameters {
        float predelayMs = 0.0f;
        float inputAmountPercent = 100.0f;
        float inputLowpassHz = 10000.0f;
        float inputHighpassHz = 100.0f;
        float inputDiffusion1Percent = 75.0f;
        float inputDiffusion2Percent = 62.5f;
        float tailDensityPercent = 70.0f;
        float decayPercent = 50.0f;
        float dampingHz = 5500.0f;
        float modFrequencyHz = 1.0f;
        float modDepthMs = 0.5f;
    };

    // Delay lengths in frames for the rate given to init.
    struct HalfLengths {
        int inputAllpass[4] = {};
        int crossFeed = 0;
        int delay = 0;
        int decayAllpass = 0;
        int centreTap = 0; // the modulated allpass's tap at depth 0
    };
    struct Lengths {
        HalfLengths a;
        HalfLengths b;
        int leftTaps[7] = {};
        int rightTaps[7] = {};
        int crossfadeFrames = 0;
    };

    FVerbDSP();
    ~FVerbDSP() override;

    int getNumInputs() override { return 2; }
    int getNumOutputs() override { return 2; }
    void buildUserInterface(DspUserInterface& ui) override;
    int getSampleRate() override { return sampleRate_; }
    void init(int sampleRate) override;
    void instanceInit(int sampleRate) override;
    void instanceConstants(int sampleRate) override;
    void instanceResetUserInterface() override;
    void instanceClear() override;
    std::unique_ptr<dsp> clone() override;
    void metadata(DspMetadata& m) override;
    using dsp::compute;
    void compute(int count, float** inputs, float** outputs) override;

    Parameters& parameters() { return parameters_; }
    const Parameters& parameters() const { return parameters_; }
    const Lengths& lengths() const { return lengths_; }

    // Silences the delay lines and filter states but keeps the smoothed
    // parameters and the modulator, so the reverb sounds at its settings at
    // once. clearSignalStep does the same in slices of at most maxFloats
    // zeroed floats and returns true once everything is silent; compute must
    // not run between the first slice and the last.
    void clearSignal();
    bool clearSignalStep(std::size_t maxFloats);
    bool isSignalClear() const { return clearCursor_ >= arena_.size(); }

private:
    // The per-frame smoothed parameters.
    enum Smoothed {
        kDampingPole,
        kHighpassPole,
        kLowpassPole,
        kDensity,
        kDiffusion1,
        kDiffusion2,
        kAmount,
        kDecay,
        kPredelaySeconds,
        kModDepthSeconds,
        kModFrequency,
        kSmoothedCount
    };

    struct Half {
        // buffers in the arena
        float* predelay = nullptr;
        float* allpass[4] = {};
        std::uint32_t allpassMask[4] = {};
        float* modulated = nullptr;
        float* v = nullptr; // modulated allpass output, also the delay line
        float* d = nullptr; // damped signal
        std::uint32_t dMask = 0;
        float* o = nullptr; // half output
        float* e = nullptr; // decay allpass line
        std::uint32_t eMask = 0;
        // signal registers
        float s1 = 0.0f;
        float s2 = 0.0f;
        float z[4] = {};
        float mPrevious = 0.0f;
        float q = 0.0f;
        float zDecay = 0.0f;
        // crossfaded read of the modulated allpass
        float fadeDirection = 0.0f;
        float fadePosition = 0.0f;
        int tap1 = 0;
        int tap2 = 0;
        float centreSeconds = 0.0f;
    };

    void layoutArena();
    void clearSignalRegisters();
    float readModulated(Half& h, int target, std::uint32_t n) const;
    float tableAt(int index) const;
    float processHalf(Half& h, const HalfLengths& len, float input, float crossed, int target, int predelayFrames);
    void stepSmoothers();
    int modulationTargets(int& targetB);
    int predelayFramesNow() const;
    void computeFrames(int count, const float* inLeft, const float* inRight, float* outLeft, float* outRight);
    struct Chunk;
    void computeChunk(int count, const float* inLeft, const float* inRight, float* outLeft, float* outRight);
    void runHalfChunk(Half& h, const HalfLengths& len, const Half& other, const float* input, const int* targets,
                      const Chunk& c, int count);

    Parameters parameters_;
    Lengths lengths_;
    int sampleRate_ = 0;

    std::vector<float> arena_;
    std::size_t clearCursor_ = 0;
    Half a_;
    Half b_;
    std::uint32_t n_ = 0;

    // constants for the rate
    float fs_ = 48000.0f;
    float smoothing_ = 0.0f; // a = 44.1 / fs
    float oneMinusSmoothing_ = 1.0f;
    float twoPiOverFs_ = 0.0f;
    float percentScale_ = 0.0f;     // 0.441 / fs
    float millisecondScale_ = 0.0f; // 0.0441 / fs
    float inverseFs_ = 0.0f;
    float fadeStep_ = 0.0f;
    // The most frames one pass of the chunked form may cover: no delay that a
    // pass reads across the chunk is shorter (0: per frame only).
    int chunkFrames_ = 0;

    const float* table_ = nullptr;
    float smoothed_[kSmoothedCount] = {};
    float smoothedInput_[kSmoothedCount] = {};
    float modPhase_ = 0.0f;
};

} // namespace yemt

#pragma once

// Owns the plate reverb for the reverb send bus: creates and initialises it,
// writes its parameters, and runs it on double-precision blocks through
// 32-bit float buffers sized once.
//
// Threads: prepare() allocates (not on the audio thread); everything else runs
// on the audio thread. A block whose reverb output is not finite silences the
// reverb at once, so one bad sample can never keep it producing garbage.

#include "engine/reverb/FVerbDSP.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace yemt {

class FVerbHost {
public:
    void prepare(double sampleRate, std::uint32_t maxBlockFrames);
    void clear();

    void setPredelay(double ms);
    void setInputAmount(double percent); // limited to 0..100
    void setInputLowpass(double hz);
    void setInputHighpass(double hz);
    void setDamping(double hz);
    void setModFrequency(double hz);
    void setModDepth(double ms);

    // Returns false when the reverb produced something not finite; then the
    // reverb was silenced and the block's output is zero.
    bool process(const double* inLeft, const double* inRight, double* outLeft, double* outRight, std::uint32_t frames);

    // Silences the delay lines in slices (see FVerbDSP::clearSignalStep).
    bool clearSignalStep(std::size_t maxFloats);
    void clearSignal();

    FVerbDSP* reverb() { return reverb_.get(); }
    const FVerbDSP* reverb() const { return reverb_.get(); }

private:
    void ensureCapacity(std::uint32_t frames);

    std::unique_ptr<FVerbDSP> reverb_;
    std::vector<float> inputLeft_, inputRight_, outputLeft_, outputRight_;
    float* inputs_[2] = {nullptr, nullptr};
    float* outputs_[2] = {nullptr, nullptr};
};

} // namespace yemt

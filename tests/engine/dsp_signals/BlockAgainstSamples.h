#pragma once
// Runs one copy of a stereo stage sample by sample (process) and another block by
// block (processBlock) over signal, a long silence and signal again, and compares
// the bits. Block forms may skip work on silence; they must not change a bit.

#include "engine/dsp/ScopedFlushDenormals.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace yemt::test {

struct SilenceRoundTrip {
    uint64_t mismatches = 0;         // samples whose bits differ between the two forms
    uint64_t lastSilenceNotZero = 0; // samples of the last silent block that are not +0.0
};

template <class Stage>
SilenceRoundTrip compareThroughSilence(Stage& bySample, Stage& byBlock, uint32_t blockFrames, uint32_t signalFrames,
                                       uint32_t silenceFrames, bool negativeZeros)
{
    ScopedFlushDenormals ftz; // as the engine renders
    SilenceRoundTrip result;
    const uint32_t total = 2 * signalFrames + silenceFrames;
    std::vector<double> left(blockFrames), right(blockFrames);
    for (uint32_t start = 0; start < total; start += blockFrames) {
        const bool sounding = start < signalFrames || start >= signalFrames + silenceFrames;
        for (uint32_t i = 0; i < blockFrames; ++i) {
            const double n = double(start + i);
            left[i] = sounding ? 0.9 * std::sin(0.01 * n) + 0.3 : (negativeZeros && i % 2 ? -0.0 : 0.0);
            right[i] = sounding ? 0.7 * std::sin(0.23 * n) - 0.2 : 0.0;
        }
        std::vector<double> blockLeft = left, blockRight = right;
        for (uint32_t i = 0; i < blockFrames; ++i)
            bySample.process(left[i], right[i]);
        byBlock.processBlock(blockLeft.data(), blockRight.data(), blockFrames);
        for (uint32_t i = 0; i < blockFrames; ++i) {
            if (std::memcmp(&left[i], &blockLeft[i], sizeof(double)) != 0
                || std::memcmp(&right[i], &blockRight[i], sizeof(double)) != 0)
                ++result.mismatches;
            const bool lastSilent = start + blockFrames == signalFrames + silenceFrames;
            for (double v : {blockLeft[i], blockRight[i]})
                if (lastSilent && (v != 0.0 || std::signbit(v)))
                    ++result.lastSilenceNotZero;
        }
    }
    return result;
}

} // namespace yemt::test

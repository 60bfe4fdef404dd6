/*
 * Fits the stored cutoff to each new sample rate.
 */
#include "engine/dsp/MultiModeFilter.h"

#include <algorithm>

namespace yemt {

void MultiModeFilter::setSampleRate(double sampleRate)
{
    sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
    // Rate 2000 lowers cutoff 1000 to 800; higher rates later keep 800.
    cutoffHz_ = std::min(std::max(cutoffHz_, 20.0), std::min(18000.0, 0.4 * sampleRate_));
}

} // namespace yemt

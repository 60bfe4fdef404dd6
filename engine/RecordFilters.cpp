/*
 * Sets up the record path's filters: prepare clears the running state for a sample rate, and
 * setCutoff derives the coefficients that the header's per-sample code applies.
 */
#include "engine/RecordFilters.h"

#include "engine/Clamp.h"
#include "engine/CubicRead.h"

#include <algorithm>
#include <cmath>

namespace yemt {

void AntiAliasFilter::prepare(double rate)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    channels[0] = Channel{};
    channels[1] = Channel{};
    // Zero makes the setCutoff below see a change, so it can't return early and keep the old
    // rate's coefficients.
    cutoffHz = 0.0;
    setCutoff(0.48 * sampleRate);
}

void AntiAliasFilter::setCutoff(double fc)
{
    const double c = std::min(0.48 * sampleRate, std::max(20.0, fc));
    if (std::fabs(c - cutoffHz) < 0.5)
        return;
    cutoffHz = c;
    // The 0.48 limit keeps the tangent's argument below pi/2, where it would blow up.
    const double k = std::tan(M_PI * c / sampleRate);
    const double e = k + std::sqrt(2.0);
    g1 = k / (e * k + 1.0);
    g2 = 2.0 * e * g1;
    g3 = g1 * k;
    g4 = 2.0 * g1;
}

void KeepFilter::prepare(double rate)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    state[0] = state[1] = 0.0;
    primed[0] = primed[1] = 0;
    cutoffHz = 0.0;
    alpha = 1.0;
}

void KeepFilter::setCutoff(double hz)
{
    const double c = clampKeepFilterCutoffHz(hz);
    if (c == 0.0) {
        cutoffHz = 0.0;
        // At 1 the filter's output is the old sample itself.
        alpha = 1.0;
        return;
    }
    if (cutoffHz > 0.0 && std::fabs(c - cutoffHz) < 0.5)
        return;
    cutoffHz = c;
    // For example, 1000 Hz at 48000 gives 1 - exp(-0.131), about 0.123.
    alpha = clamp0To1(1.0 - std::exp(-2.0 * M_PI * c / sampleRate));
}

void CubicResampler::clear()
{
    *this = CubicResampler();
}

} // namespace yemt

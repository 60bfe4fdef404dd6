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
    cutoffHz = 0.0;
    setCutoff(0.48 * sampleRate);
}

void AntiAliasFilter::setCutoff(double fc)
{
    const double c = std::min(0.48 * sampleRate, std::max(20.0, fc));
    if (std::fabs(c - cutoffHz) < 0.5)
        return;
    cutoffHz = c;
    const double k = std::tan(M_PI * c / sampleRate);
    const double e = k + std::sqrt(2.0);
    g1 = k / (e * k + 1.0);
    g2 = 2.0 * e * g1;
    g3 = g1 * k;
    g4 = 2.0 * g1;
}

double AntiAliasFilter::run(Channel& ch, double x) const
{
    const double a = x + ch.previousInput - 2.0 * ch.s2;
    const double oldS1 = ch.s1;
    ch.s1 = ch.s1 + g1 * a - g2 * ch.s1;
    const double y = ch.s2 + g3 * a + g4 * oldS1;
    ch.s2 = y;
    ch.previousInput = x;
    return y;
}

void AntiAliasFilter::process(double& left, double& right)
{
    left = run(channels[0], left);
    right = run(channels[1], right);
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
        alpha = 1.0;
        return;
    }
    if (cutoffHz > 0.0 && std::fabs(c - cutoffHz) < 0.5)
        return;
    cutoffHz = c;
    alpha = clamp0To1(1.0 - std::exp(-2.0 * M_PI * c / sampleRate));
}

double KeepFilter::filter(int channel, double old)
{
    double filtered;
    if (!primed[channel]) {
        primed[channel] = 1;
        filtered = old;
    } else {
        filtered = state[channel] + (old - state[channel]) * alpha;
    }
    state[channel] = filtered;
    return filtered;
}

void CubicResampler::clear()
{
    *this = CubicResampler();
}

void CubicResampler::setRate(double absoluteRate)
{
    rate = absoluteRate;
    inverseRate = absoluteRate <= 1e-12 ? 0.0 : 1.0 / absoluteRate;
}

uint32_t CubicResampler::push(double x)
{
    newest = (newest + 1) % 4;
    history[newest] = x;
    filled = std::min<uint32_t>(filled + 1, 4);
    // A head that does not move passes no frame: nothing to write.
    if (rate <= 1e-12)
        return 0;
    const double acc = phase + rate;
    const int64_t m = int64_t(acc);
    const double y0 = history[(newest + 1) % 4];
    const double y1 = history[(newest + 2) % 4];
    const double y2 = history[(newest + 3) % 4];
    const double y3 = history[newest];
    if (rate > 1.0) {
        if (m <= 0) {
            phase = acc;
            return 0;
        }
        const uint32_t c = uint32_t(std::min<int64_t>(m, 8));
        if (filled < 4) {
            for (uint32_t j = 0; j < c; ++j)
                out[j] = x;
        } else {
            double t = (1.0 - phase) * inverseRate;
            for (uint32_t j = 0; j < c; ++j) {
                out[j] = cubicInterpolate(y0, y1, y2, y3, t);
                t += inverseRate;
            }
        }
        phase = acc - double(m);
        return c;
    }
    if (m <= 0) {
        phase = acc;
        return 0;
    }
    out[0] = x;
    if (filled >= 4) {
        const double t = (1.0 - phase) * inverseRate;
        if (t > 1e-9 && t < 1.0 - 1e-9)
            out[0] = cubicInterpolate(y0, y1, y2, x, t);
    }
    phase = acc - double(m);
    return 1;
}

} // namespace yemt

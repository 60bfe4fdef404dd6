#pragma once
// Measures how a per-sample stereo process changes a sine: renders the sine,
// lets the process settle, then correlates the output with the sine's own
// frequency over a whole number of periods.

#include <cmath>
#include <cstddef>
#include <vector>

namespace yemt::test {

constexpr double kTwoPi = 6.283185307179586476925;

// Amplitude of the component at hz in y (y sampled at sampleRate), measured
// over the largest whole number of periods that fits.
inline double amplitudeAt(const std::vector<double>& y, double hz, double sampleRate)
{
    const double periodFrames = sampleRate / hz;
    const auto periods = std::floor(double(y.size()) / periodFrames);
    const auto n = std::size_t(std::llround(periods * periodFrames));
    double s = 0.0;
    double c = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double phase = kTwoPi * hz * double(i) / sampleRate;
        s += y[i] * std::sin(phase);
        c += y[i] * std::cos(phase);
    }
    return 2.0 * std::sqrt(s * s + c * c) / double(n);
}

inline double toDb(double gain)
{
    return 20.0 * std::log10(gain);
}

// Runs `process(left, right)` on a sine of the given amplitude on both
// channels; returns the left output after `settleSeconds`.
template <class Process>
std::vector<double> renderSine(Process&& process, double hz, double sampleRate, double amplitude, double settleSeconds,
                               double measureSeconds, double offset = 0.0)
{
    const auto settle = std::size_t(settleSeconds * sampleRate);
    const auto measure = std::size_t(measureSeconds * sampleRate);
    std::vector<double> out;
    out.reserve(measure);
    for (std::size_t i = 0; i < settle + measure; ++i) {
        double left = offset + amplitude * std::sin(kTwoPi * hz * double(i) / sampleRate);
        double right = left;
        process(left, right);
        if (i >= settle)
            out.push_back(left);
    }
    return out;
}

template <class Process>
double sineGainDb(Process&& process, double hz, double sampleRate, double amplitude = 0.25, double settleSeconds = 0.5,
                  double measureSeconds = 1.0)
{
    const auto out = renderSine(process, hz, sampleRate, amplitude, settleSeconds, measureSeconds);
    return toDb(amplitudeAt(out, hz, sampleRate) / amplitude);
}

} // namespace yemt::test

#pragma once

// Keeps one bad sample from poisoning a recursive filter or a reverb tank for
// good: a value that is not finite, or beyond +-1e6 (120 dB over full scale,
// far past any real signal), carries no usable sound and becomes silence.

#include <cmath>

namespace yemt {

constexpr double kSampleGuardLimit = 1.0e6;

inline double guardSample(double x)
{
    return std::fabs(x) <= kSampleGuardLimit ? x : 0.0;
}

} // namespace yemt

#pragma once

// Keeps one bad sample from poisoning a recursive filter for good: a NaN
// becomes silence and anything beyond +-1e6 (120 dB over full scale, far past
// any real signal) is held there, so later arithmetic cannot overflow.

#include <cmath>

namespace yemt {

constexpr double kSampleGuardLimit = 1.0e6;

inline double guardSample(double x)
{
    if (std::fabs(x) <= kSampleGuardLimit)
        return x;
    if (std::isnan(x))
        return 0.0;
    return x > 0.0 ? kSampleGuardLimit : -kSampleGuardLimit;
}

} // namespace yemt

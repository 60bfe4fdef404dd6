/*
 * Reads the process's steady clock in nanoseconds and does time arithmetic that clamps at a limit
 * instead of overflowing.
 */
#include "vova/SteadyClock.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace vova {

std::int64_t processSteadyNanos()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t secondsToNanosSaturated(double seconds)
{
    // 9e18 ns is about 285 years: inside the int64 range with room to add.
    constexpr double kLimitNanos = 9.0e18;
    if (std::isnan(seconds))
        return 0;
    // An infinite input stays infinite here and meets the limits below before the cast, which is
    // undefined for a value that int64 cannot hold.
    const double nanos = std::trunc(seconds * 1e9);
    if (nanos >= kLimitNanos)
        return static_cast<std::int64_t>(kLimitNanos);
    if (nanos <= -kLimitNanos)
        return -static_cast<std::int64_t>(kLimitNanos);
    return static_cast<std::int64_t>(nanos);
}

std::int64_t addNanosSaturated(std::int64_t a, std::int64_t b)
{
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // Subtracting b first keeps the test itself in range: with b = 10, an a above kMax - 10 yields
    // kMax.
    if (b > 0 && a > kMax - b)
        return kMax;
    if (b < 0 && a < kMin - b)
        return kMin;
    return a + b;
}

} // namespace vova

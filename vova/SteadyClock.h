#pragma once
// The monotonic clock that the clock and metro schedulers read. Production
// code uses the process's steady clock; tests hand in a clock they move by
// hand, so scheduler behaviour is deterministic.
#include <cstdint>
#include <functional>

namespace vova {

// Nanoseconds since an arbitrary fixed point; never goes backwards.
using SteadyNanosSource = std::function<std::int64_t()>;

std::int64_t processSteadyNanos();

// Whole nanoseconds of a time in seconds, saturated so that absurd values
// (1e300 s, -1e300 s) never overflow the 64-bit conversion. NaN reads as 0.
std::int64_t secondsToNanosSaturated(double seconds);

// a + b without signed overflow.
std::int64_t addNanosSaturated(std::int64_t a, std::int64_t b);

} // namespace vova

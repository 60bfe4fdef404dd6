/*
 * Evaluates an LFO at a given time and builds a loop's control state from plain values.
 */
#include "processor/control/ControlState.h"

#include <algorithm>
#include <cmath>

namespace yemt {

double LfoState::valueAt(double seconds) const
{
    if (!initialized)
        return 0.0;
    const double lo = std::min(min, max);
    const double hi = std::max(min, max);
    const double half = (hi - lo) / 2.0;
    const double mid = (hi + lo) / 2.0;
    if (half <= 0.0)
        return mid;
    constexpr double twoPi = 6.283185307179586;
    // With range 1 to 3, period 2 and phase 0, 0.5 s gives 3. The floor prevents division by zero.
    return mid + half * std::sin(twoPi * seconds / std::max(period, 0.001) + phase);
}

LoopControlState makeDefaultLoopControlState(const LoopControlValues& values)
{
    LoopControlState state;
    state.values() = values;
    return state;
}

} // namespace yemt

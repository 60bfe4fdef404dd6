/*
 * Turns clock time into an oscillator angle and solves the reverse question: which phase makes the
 * sine pass a wanted value at a given moment. Both phase functions scale the value to -1..1, let
 * nearestAngleWithSine choose the rising or falling branch, and subtract the clock's share of the
 * angle, so that only the phase is left.
 */
#include "processor/modulation/LfoMath.h"

#include <algorithm>
#include <cmath>

namespace yemt {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

double clockAngle(double period, double seconds)
{
    return kTwoPi * seconds / std::max(period, 0.001);
}

double wrappedDistance(double a, double b)
{
    // Folds the difference into one turn, so angles many turns apart still compare.
    return std::abs(std::atan2(std::sin(a - b), std::cos(a - b)));
}

} // namespace

double lfoAngleAt(const LfoState& lfo, double seconds)
{
    return clockAngle(lfo.period, seconds) + lfo.phase;
}

double lfoValueAt(const LfoState& lfo, double seconds)
{
    return lfo.min + (std::sin(lfoAngleAt(lfo, seconds)) + 1.0) / 2.0 * (lfo.max - lfo.min);
}

double nearestAngleWithSine(double x, double reference)
{
    const double first = std::asin(std::clamp(x, -1.0, 1.0));
    const double second = kPi - first;
    return wrappedDistance(reference, second) < wrappedDistance(reference, first) ? second : first;
}

void rephaseLfoToValue(LfoState& lfo, double seconds, double value, double currentAngle)
{
    const double span = lfo.max - lfo.min;
    if (!(span > 1e-9) || !std::isfinite(value) || !std::isfinite(currentAngle))
        return;
    // With min 0, max 10 and value 7.5 this gives 0.5.
    const double u = 2.0 * (std::clamp(value, lfo.min, lfo.max) - lfo.min) / span - 1.0;
    lfo.phase = nearestAngleWithSine(u, currentAngle) - clockAngle(lfo.period, seconds);
}

double sweepPhaseForValue(const LfoState& lfo, double seconds, double value)
{
    const double lo = std::min(lfo.min, lfo.max);
    const double hi = std::max(lfo.min, lfo.max);
    // The floor avoids dividing by zero when min equals max.
    const double half = std::max((hi - lo) / 2.0, 0.000000001);
    const double mid = (hi + lo) / 2.0;
    if (!std::isfinite(value))
        return lfo.phase;
    const double omega = clockAngle(lfo.period, seconds);
    return nearestAngleWithSine((value - mid) / half, omega + lfo.phase) - omega;
}

} // namespace yemt

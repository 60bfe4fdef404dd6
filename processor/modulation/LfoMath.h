#pragma once
// LFO arithmetic shared by the processor's modulation pass, the grid's sweeps
// and the editor's footer: the value of a slot at a time, and the phase that
// makes a running slot pass through a given value now without a jump. Pure;
// any thread; no JUCE.
//
// Every LFO runs on one clock (seconds of the high-resolution millisecond
// counter), so a phase is relative to that clock, not to when the slot was
// switched on.

#include "processor/control/ControlState.h"

namespace yemt {

// The oscillator's angle at t: 2 pi t / max(period, 0.001) + phase.
double lfoAngleAt(const LfoState& lfo, double seconds);

// The footer's reading of a slot: min + (sin(angle) + 1) / 2 x (max - min)
// (min and max taken as they are, so a slot with min above max swings the
// other way round). The processor's own evaluation is LfoState::valueAt.
double lfoValueAt(const LfoState& lfo, double seconds);

// Of the two angles whose sine is x (clamped to -1..1), asin(x) and
// pi - asin(x), the one nearer to reference by wrapped distance; asin(x) on a tie.
double nearestAngleWithSine(double x, double reference);

// A manual edit of a value whose LFO runs: shifts the phase so that at t the
// slot reads value (clamped to min..max) and carries on from the angle nearer
// to currentAngle. Nothing changes when max - min <= 1e-9 or the value or
// the angle is not finite.
void rephaseLfoToValue(LfoState& lfo, double seconds, double value, double currentAngle);

// A grid sweep taking over a field whose value is v now: the phase at which
// LfoState::valueAt gives v at t (the nearer end when v lies outside the
// swing), continuing from the angle nearest to where the old phase would be.
// A value that is not finite keeps the old phase.
double sweepPhaseForValue(const LfoState& lfo, double seconds, double value);

} // namespace yemt

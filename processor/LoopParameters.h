#pragma once
// The stored copy of the values last applied to one loop's engine voice: the
// loop's control values plus the ramp times of pan and volume changes.
// Plain data.

#include "processor/ControlState.h"

namespace yemt {

struct LoopParameters : LoopControlValues {
    double panSmoothingSeconds = 0.05;
    double volumeSmoothingSeconds = 0.05;

    const LoopControlValues& controlValues() const { return *this; }
};

// Every value copied, smoothing times 0.05 s, the modes and the live input clamped.
LoopParameters makeLoopParameters(const LoopControlValues& values);

} // namespace yemt

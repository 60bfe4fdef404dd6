#pragma once
// An enabled, initialised LFO slot for tests.
#include "processor/control/ControlState.h"

namespace yemt::test {

inline LfoState runningLfo(double min, double max, double period, double phase = 0.0)
{
    LfoState slot;
    slot.enabled = true;
    slot.initialized = true;
    slot.min = min;
    slot.max = max;
    slot.period = period;
    slot.phase = phase;
    return slot;
}

} // namespace yemt::test

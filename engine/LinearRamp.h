#pragma once
// Per-sample parameter smoother of the engine's gains and voice parameters.
// Single-threaded: owned and stepped by whoever renders (the audio thread).

#include <cmath>
#include <cstdint>
#include <limits>

namespace yemt {

// Longest ramp any setter accepts; longer requests are shortened to this.
constexpr double kMaxRampSeconds = 60.0;

inline double dbToGain(double db)
{
    if (db == -std::numeric_limits<double>::infinity())
        return 0.0;
    return std::pow(10.0, db / 20.0);
}

class LinearRamp {
public:
    LinearRamp() = default;
    explicit LinearRamp(double value) : current(value), target(value) {}

    double next()
    {
        if (steps > 1 && count < steps && std::fabs(target - current) > epsilon) {
            ++count;
            current += step;
            if (count >= steps || std::fabs(target - current) <= epsilon)
                current = target;
        } else {
            current = target;
            count = steps;
        }
        return current;
    }

    void setTarget(double value)
    {
        target = value;
        if (steps > 1 && std::fabs(value - current) > epsilon) {
            count = 0;
            step = (value - current) / double(steps);
        } else {
            current = value;
            count = steps;
            step = 0.0;
        }
    }

    void setRampSeconds(double seconds, double sampleRate)
    {
        if (!(seconds > 0.0)) // negative or NaN count as 0
            seconds = 0.0;
        if (seconds > kMaxRampSeconds)
            seconds = kMaxRampSeconds;
        if (seconds == 0.0 || !(sampleRate > 0.0)) {
            settle();
            return;
        }
        const double n = std::nearbyint(seconds * sampleRate);
        steps = n < 1.0 ? 1u : (n > 4294967295.0 ? 0xFFFFFFFFu : uint32_t(n));
        if (steps == 1) {
            settle();
            return;
        }
        count = 0;
        step = (target - current) / double(steps);
    }

    // Jump to a value at once and keep the ramp length.
    void reset(double value)
    {
        current = target = value;
        step = 0.0;
        count = steps;
    }

    double currentValue() const { return current; }
    double targetValue() const { return target; }
    uint32_t rampSteps() const { return steps; }
    bool isRamping() const { return steps > 1 && count < steps && std::fabs(target - current) > epsilon; }

private:
    void settle()
    {
        steps = 1;
        count = 1;
        step = 0.0;
        current = target;
    }

    double current = 0.0;
    double target = 0.0;
    double step = 0.0;
    uint32_t steps = 1;
    uint32_t count = 1;
    double epsilon = 1e-12;
};

} // namespace yemt

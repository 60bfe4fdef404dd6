#pragma once
// The stored copy of the values last applied to one loop's engine voice: the
// loop's control values plus the ramp times of pan and volume changes.
// Plain data.

#include "engine/EngineTypes.h"
#include "processor/control/ControlState.h"

#include <cstdint>
#include <optional>

namespace yemt {

struct LoopParameterDescriptor;
enum class StoredKind : std::uint8_t;

struct LoopParameters : LoopControlValues {
    double panSmoothingSeconds = 0.05;
    double volumeSmoothingSeconds = 0.05;

    const LoopControlValues& controlValues() const { return *this; }
};

// Every value copied, smoothing times 0.05 s, the modes and the live input clamped.
LoopParameters makeLoopParameters(const LoopControlValues& values);

// The values a caller sets, by their numbers (ControlParamId); the stored
// copy keeps the others. A mode is clamped to its range and a number to what
// the stored copy may hold of it (as makeLoopParameters does) when applied.
// Plain data: the audio thread builds and applies these.
class LoopParametersPatch {
public:
    void set(int id, double value);           // a number's row
    void setMode(int id, std::int32_t value); // a mode's row
    void setFlag(int id, bool value);         // a switch's row
    bool has(int id) const;
    bool empty() const { return present == 0 && !panSmoothingSeconds && !volumeSmoothingSeconds; }

    void applyTo(LoopControlValues& values) const;
    void applyTo(LoopParameters& stored) const; // the smoothing times too

    std::optional<double> panSmoothingSeconds, volumeSmoothingSeconds;

private:
    // The row of id when it keeps a value of this kind, which then counts as set.
    const LoopParameterDescriptor* take(int id, StoredKind kind);

    LoopControlValues values;
    std::uint64_t present = 0; // bit per loop id
};

} // namespace yemt

#pragma once
// The control phase's modulation step: LFO values, host parameter values and
// grid modulation written into the control state, and the pushes that carry
// them to the engine.
//
// Threads: everything here runs on the audio thread inside the control phase
// (the processor's owner of the working control state), except
// windowThrottleFor, which is pure. Nothing allocates, locks or does I/O; the
// owner's callbacks (ModulationHost) must keep to the same rules.

#include "engine/EngineTypes.h"
#include "processor/control/ControlState.h"
#include "processor/loops/LoopSlotTable.h"

#include <cstdint>
#include <optional>

namespace yemt {

struct GridModulationEvent;

// How often, and by how much at least, modulation may move a loop's window.
struct WindowThrottle {
    double intervalSeconds = 0.0;
    double smallestMoveSeconds = 0.0;
};

// Control profiles: 0 default (2,048 samples, 0.125 s), 1 smooth (1,024,
// 0.0625 s), 2 low CPU (4,096, 0.25 s); any other value is the default. The
// interval is the sample count at max(sampleRate, 1); the smallest move the
// sample count / 16384 seconds.
WindowThrottle windowThrottleFor(std::uint8_t profile, double sampleRate);

// A loop window in seconds, as modulation last pushed it.
struct WindowSeconds {
    double start = 0.0;
    double length = 0.0;
};

// The window flags a value write raises for its caller.
struct WindowFlags {
    bool lengthChanged = false;
    bool startChanged = false;

    WindowChange windowChange() const
    {
        return startChanged && lengthChanged ? WindowChange::startAndLength
               : startChanged                ? WindowChange::start
               : lengthChanged               ? WindowChange::length
                                             : WindowChange::none;
    }
};

// What the modulation step needs of its owner. Audio thread, control phase.
class ModulationHost {
public:
    virtual LoopState loopState(VoiceHandle loop) = 0;
    // Pushes every value of the loop, and the parts of its window named; false
    // when the engine refused something.
    virtual bool applyLoopControls(VoiceHandle loop, const LoopControlValues& values, WindowChange window) = 0;
    // The loop number behind input slot 0..14 of the loop; 0 when none.
    virtual int inputSlotLoopNumber(VoiceHandle loop, int slot) = 0;
    // The set global values to the engine's gains and reverb, the record
    // chain, truncation and threshold, and the applied global settings.
    virtual void applyGlobalValues(const GlobalControlValues& values) = 0;

protected:
    ~ModulationHost() = default;
};

// A host parameter value (in the host's unit) into a loop's values: the bass
// frequency arrives as a note number, the modes as numbers rounded halves to
// even, DAW sync as a switch at 0.5, input percentages clamped to 0..100.
// Values that are not finite leave integer and switch fields alone.
void applyHostControlValue(ModulationHost& host, VoiceHandle loop, LoopControlValues& values, WindowFlags& flags,
                           int id, double value);

// What the host parameter of a loop control id shows for a loop's values, in
// the host's unit (the way back of applyHostControlValue). inputSlotNumber is
// the loop number behind the id's input slot, 0 when none. Empty for an input
// slot without a loop and for an id that is no loop control.
std::optional<double> hostControlValueOf(const LoopControlValues& values, int id, int inputSlotNumber);

// An LFO value into a loop's control state: the same fields without
// conversion; the mode switches (9, 24..27) are ignored; the window ids raise
// the state's own flags besides the caller's. A value that is not finite is
// refused.
void applyLfoControlValue(ModulationHost& host, VoiceHandle loop, LoopControlState& state, WindowFlags& flags, int id,
                          double value);

// The per-loop window push history that the throttle reads.
struct WindowHistory {
    LoopSlotTable<double>& applyTimes;
    LoopSlotTable<WindowSeconds>& appliedWindows;
};

// One loop's LFOs at now, and the push. While an LFO drives the loop's start
// or length, its window is kept inside the recorded content and its moves are
// throttled (a held-back move keeps its flags raised and goes out once the
// throttle lets it); any other window edit reaches the engine as it is. True
// when something reached the engine.
bool applyLoopModulation(ModulationHost& host, VoiceHandle loop, LoopControlState& state, double now,
                         const WindowThrottle& throttle, WindowHistory history);

// The global LFOs at now into the set values; the set values to the host
// while something is dirty or an LFO runs. True when they were applied.
bool applyGlobalModulation(ModulationHost& host, ControlBlock& controls, double now);

// True when any of the 66 global LFO slots is enabled.
bool anyGlobalLfoEnabled(const ControlBlock& controls);

// One grid event on a loop's control state: set values (pan, volume, rate)
// and sweeps, which drive LFO slots 0, 1 and 6 from the field's current value
// on. True when something was applied.
bool applyGridModulationEvent(LoopControlState& state, const GridModulationEvent& event, double now);

} // namespace yemt

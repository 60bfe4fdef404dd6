#pragma once
// The processor's side of the grid controller as far as the rest of the processor
// needs it: the queue of grid modulation events and the flags the audio callback
// reads to skip grid work while no grid is connected. The grid's own behaviour
// (tiles, menus, patterns, LEDs) builds on this.

#include "engine/EngineTypes.h"
#include "processor/loops/LoopSlotTable.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace yemt {

struct GridSweep {
    bool enabled = false;
    double min = 0.0;
    double max = 0.0;
};

struct GridModulationEvent {
    VoiceHandle voice = VoiceHandle::invalid();
    std::optional<double> pan;
    std::optional<double> volumeDb;
    std::optional<double> rate;
    std::optional<GridSweep> panSweep;
    std::optional<GridSweep> volumeSweep;
    std::optional<GridSweep> rateSweep;
};

// A fixed ring of at most 256 events; when full, the oldest is dropped.
class GridModulationQueue {
public:
    static constexpr int kCapacity = 256;

    void push(const GridModulationEvent& event);
    // Moves every queued event, in queue order, into out (out is emptied first);
    // returns how many. No heap use.
    int takeAll(std::array<GridModulationEvent, kCapacity>& out);

private:
    juce::SpinLock lock;
    std::array<GridModulationEvent, kCapacity> events{};
    int first = 0;
    int count = 0;
};

struct GridRuntimeFlags {
    std::atomic<bool> connectedAtLastBlock{false};
    std::atomic<bool> inputPending{false};
    std::atomic<bool> patternPlaying{false};
    std::atomic<bool> heldNotes{false};

    bool any() const
    {
        return connectedAtLastBlock.load(std::memory_order_relaxed) || inputPending.load(std::memory_order_relaxed)
               || patternPlaying.load(std::memory_order_relaxed) || heldNotes.load(std::memory_order_relaxed);
    }
};

} // namespace yemt

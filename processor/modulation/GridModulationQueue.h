#pragma once
// What the grid's pads and sweeps ask of the modulation step: one event per
// change of a loop's pan, level or rate (a value, or a sweep taking it over),
// queued for the audio thread, which applies them before the LFOs run.

#include "engine/BoundedQueue.h"
#include "engine/EngineTypes.h"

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

// At most 256 events between the threads that queue them and the audio thread
// that takes them, without a lock. A full queue gives up its oldest event
// (counted) to take the newest: of a run of pad values the last one is the one
// that counts. The grid's own producers run on the audio thread; tests and
// other callers may push from any thread, which is why the push takes the
// oldest out through the queue's many-takers claim rather than by hand.
class GridModulationQueue {
public:
    static constexpr int kCapacity = 256;

    // Any thread. False only when the event could not get in even after
    // making room a few times, and then it is counted as dropped too: when
    // other threads fill the queue as fast as it empties, or when a taker on
    // another thread claimed the oldest cell and was preempted before freeing
    // it (a ring frees its cells in order, so the newest must wait for that
    // one, and a push does not wait). The audio thread, which alone pushes
    // and takes in the looper, never meets either.
    bool push(const GridModulationEvent& event);
    // The audio thread: moves every queued event, in queue order, into out;
    // returns how many. No heap use, no waiting.
    int takeAll(std::array<GridModulationEvent, kCapacity>& out);
    std::uint64_t droppedCount() const { return dropped.load(std::memory_order_relaxed); }

private:
    BoundedQueue<GridModulationEvent, kCapacity, true> events;
    std::atomic<std::uint64_t> dropped{0};
};

} // namespace yemt

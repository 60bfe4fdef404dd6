#pragma once
// The bridge to the grid controller: owns the grid runtime (one controller
// thread per process), the queue of grid modulation events, the flags the
// audio callback reads to skip grid work while no grid is connected, and the
// hooks through which loop operations tell the grid that loops went away. The
// grid's own behaviour (tiles, menus, patterns, LEDs) fills the hooks in.
//
// Threads: ensureStarted and status on the message thread; syncConnection
// on the audio thread; the modulation queue from any thread (spin-locked, no
// heap); the flags are atomics. The runtime's callbacks run on its own thread.
// The runtime is destroyed first when the bridge goes (its thread is joined),
// so no grid callback outlives the processor.

#include "engine/EngineTypes.h"
#include "processor/bridges/GridHookState.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>

class MonomeRuntime;

namespace yemt {

struct GridStatus {
    bool connected = false;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    juce::String text;
};

class GridBridge {
public:
    GridBridge();
    ~GridBridge();

    // Creates the runtime when missing and starts it (a no-op when running).
    void ensureStarted();
    bool hasRuntime() const { return runtime != nullptr; }
    GridStatus status() const;
    // Remembers the connection and the grid size (audio thread, once a block).
    void syncConnection();

    GridRuntimeFlags& flags() { return gridFlags; }
    const GridRuntimeFlags& flags() const { return gridFlags; }
    void queueModulation(const GridModulationEvent& event) { modulationQueue.push(event); }
    int takeModulation(std::array<GridModulationEvent, GridModulationQueue::kCapacity>& out)
    {
        return modulationQueue.takeAll(out);
    }

    // Hooks of the loop operations.
    void releaseNotesForVoice(VoiceHandle id);
    void clearEnvelopeBindings() {}
    void eraseEnvelopeBindingsForVoice(std::uint64_t) {}
    void updateHeldNotesFlag() { gridFlags.heldNotes.store(false); }
    void updatePatternPlayingFlag() { gridFlags.patternPlaying.store(false); }

private:
    GridModulationQueue modulationQueue;
    GridRuntimeFlags gridFlags;
    juce::SpinLock stateLock;
    int lastColumns = 0;
    int lastRows = 0;
    std::unique_ptr<MonomeRuntime> runtime;
};

} // namespace yemt

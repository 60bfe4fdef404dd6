#pragma once
// The bridge to the grid controller: owns the grid runtime (one controller
// thread per process), the queue of grid modulation events, the flags the
// audio callback reads to skip grid work while no grid is connected, and the
// hooks through which loop operations tell the grid that loops went away. The
// grid's own behaviour (tiles, menus, patterns, LEDs) fills the hooks in.
//
// Threads: ensureStarted, status and the timer that services the loop
// handoff and drains the debug trace on the message thread; syncConnection, the input queue's take and
// the handoff's audio side on the audio thread; the modulation queue from any
// thread (lock-free, no heap; taken on the audio thread); the flags are atomics. The runtime's
// callbacks run on its own thread: the key callback queues keys, the LED
// callback reads the grid state and the published loop list only.
// The runtime is destroyed first when the bridge goes (its thread is joined),
// so no grid callback outlives the processor.

#include "engine/EngineTypes.h"
#include "processor/bridges/GridHookState.h"
#include "processor/bridges/grid/GridAction.h"
#include "processor/bridges/grid/GridEnvelopeBindings.h"
#include "processor/bridges/grid/GridHeldNotes.h"
#include "processor/bridges/grid/GridInputQueue.h"
#include "processor/bridges/grid/GridLoopHandoff.h"
#include "processor/bridges/grid/GridLoopList.h"
#include "processor/bridges/grid/GridPatterns.h"
#include "processor/bridges/grid/GridState.h"
#include "processor/bridges/grid/GridTrace.h"

#include <juce_events/juce_events.h>

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>

class MonomeRuntime;

namespace yemt {
class LoopEngine;
}

namespace yemt {

struct GridStatus {
    bool connected = false;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    juce::String text;
};

// The runtime's status as the audio thread reads it: all zero without a runtime.
struct GridConnection {
    bool connected = false;
    int columns = 0;
    int rows = 0;
};

class GridBridge : private juce::Timer {
public:
    // The engine is read by the LED frames (its loop states only).
    explicit GridBridge(const LoopEngine& engine);
    ~GridBridge() override;

    // Creates the runtime when missing and starts it (a no-op when running).
    void ensureStarted();
    // Replaces the runtime with one that asks serialosc on another port (a
    // stand-in service in tests). Message thread.
    void restartWithSerialOscPort(int port);
    GridConnection connection() const;
    bool hasRuntime() const { return runtime != nullptr; }
    GridStatus status() const;
    // Audio thread, once a block: remembers the connection and the grid size.
    // When the grid connects, goes, or changes size, the hold ends and every
    // tile returns to the keyboard; true then, so the caller also releases
    // what grid keys hold in the engine.
    bool syncConnection();

    // Audio thread, once a block: takes the grid state's and the pattern
    // store's locks without waiting and keeps them until endAudioPass. False
    // (nothing held) while another thread holds either: the block's grid work
    // then waits for the next block, whose pass covers this block's time too.
    bool tryBeginAudioPass(double blockSeconds);
    void endAudioPass();
    // The time the pass's patterns advance: its block and every skipped one.
    double audioPassSeconds() const { return passSeconds; }

    GridRuntimeFlags& flags() { return gridFlags; }
    const GridRuntimeFlags& flags() const { return gridFlags; }
    void queueModulation(const GridModulationEvent& event) { modulationQueue.push(event); }
    int takeModulation(std::array<GridModulationEvent, GridModulationQueue::kCapacity>& out)
    {
        return modulationQueue.takeAll(out);
    }

    // Hooks of the loop operations.
    void clearEnvelopeBindings() { bindings.clear(); }
    void eraseEnvelopeBindingsForVoice(std::uint64_t loopKey)
    {
        bindings.eraseVoice(
            VoiceHandle{static_cast<std::uint32_t>(loopKey >> 32), static_cast<std::uint32_t>(loopKey)});
    }
    // Which key started each sounding note (audio thread writes, any reads).
    grid::GridEnvelopeBindings& envelopeBindings() { return bindings; }
    const grid::GridEnvelopeBindings& envelopeBindings() const { return bindings; }
    void updateHeldNotesFlag() { gridFlags.heldNotes.store(!heldNoteMap.empty()); }
    // Audio thread (or the message thread while processing is suspended).
    grid::GridHeldNotes& heldNotes() { return heldNoteMap; }
    // Set while a pattern plays or owes note-offs, so the block advances them.
    void updatePatternPlayingFlag() { gridFlags.patternPlaying.store(patternStore.active()); }
    grid::GridPatternStore& patterns() { return patternStore; }
    const grid::GridPatternStore& patterns() const { return patternStore; }

    grid::GridInputQueue& input() { return inputQueue; }
    const grid::GridInputQueue& input() const { return inputQueue; }
    grid::GridState& state() { return gridState; }
    const grid::GridState& state() const { return gridState; }
    grid::GridLoopHandoff& handoff() { return loopHandoff; }
    // Publishes the loop list for the grid thread and drops tile assignments
    // whose loop is gone. Called wherever the processor publishes its handles.
    void publishLoops(const grid::GridLoopList& list);
    grid::GridLoopList loadLoops() const { return publishedLoops.load(); }

    // Grid thread: the key callback's body.
    void queueKey(unsigned x, unsigned y, bool down);
    // Grid thread: the LED callback's body (also called by tests).
    void renderLeds(int columns, int rows, std::vector<float>& levels);
    // The message thread's side of the loop handoff (also called by tests).
    void serviceHandoff() { loopHandoff.service(); }
    void guardBufferFrees(std::mutex& lock) { loopHandoff.guardFrees(lock); }

private:
    // The loops a grid's keys create are made here (and the grid trace
    // written out): every 20 ms while a grid is connected, twice a second
    // without one, for keys handed in another way; the process's other
    // threads sleep meanwhile.
    static constexpr int kConnectedServiceMs = 20;
    static constexpr int kUnconnectedServiceMs = 500;
    void timerCallback() override
    {
        serviceHandoff();
        drainGridPatternDebug();
        const int interval = connection().connected ? kConnectedServiceMs : kUnconnectedServiceMs;
        if (getTimerInterval() != interval)
            startTimer(interval);
    }
    void makeRuntime(int serialOscPort);
    void stopRuntime();
    // Every tile back to the keyboard; the sweeps its pads started stop in
    // the next block.
    void resetTileModulations();

    const LoopEngine& engine;
    grid::GridInputQueue inputQueue;
    grid::GridState gridState;
    grid::PublishedGridLoopList publishedLoops;
    grid::GridLoopHandoff loopHandoff;
    grid::GridHeldNotes heldNoteMap;
    grid::GridEnvelopeBindings bindings;
    grid::GridPatternStore patternStore;
    GridModulationQueue modulationQueue;
    GridRuntimeFlags gridFlags;
    int lastColumns = 0;
    int lastRows = 0;
    double skippedSeconds = 0.0; // audio thread only
    double passSeconds = 0.0;
    std::unique_ptr<MonomeRuntime> runtime;
};

} // namespace yemt

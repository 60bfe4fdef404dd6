#pragma once
// The grid controller: what a monome grid does to the looper. It owns the
// grid runtime (one controller thread per process), the keys on their way to
// the audio thread, the grid state (menu hold, tile modes and assignments),
// the held notes and their envelope bindings, the key patterns, the queue of
// grid modulation events and the loop buffers the grid's keys create and
// delete loops with; once a block it carries out the queued keys (the corner
// key's hold, assign mode, the menu column, the four tile modes) and plays
// the patterns on. It acts on the engine directly and on the rest of the
// looper through its GridHost.
//
// Threads: construction, ensureStarted, status, the texts and the timer that
// services the loop handoff and drains the debug trace on the message thread;
// runBlock, the key handling and pattern playback on the audio thread; the
// modulation queue from any thread (lock-free, no heap; taken on the audio
// thread); the flags are atomics. The runtime's callbacks run on its own
// thread: the key callback queues keys, the LED callback reads the grid state
// and the published loop list only. The runtime is destroyed first when the
// controller goes (its thread is joined), so no grid callback outlives it.
//
// The audio thread's grid pass takes the grid state's and the pattern store's
// spin locks without waiting at the start of a block and holds them through
// it (engine calls included: no other thread waits on the audio thread while
// holding them); while another thread holds one, the pass moves to the next
// block, the keys staying queued and the patterns catching up the time then.
// Loop buffers never come from the heap there: a new loop's buffers are made
// on the message thread and handed in a block or two later (GridLoopHandoff);
// a deleted loop's go out the same way.

#include "engine/EngineTypes.h"
#include "processor/bridges/grid/GridAction.h"
#include "processor/bridges/grid/GridEnvelopeBindings.h"
#include "processor/bridges/grid/GridHeldNotes.h"
#include "processor/bridges/grid/GridHost.h"
#include "processor/bridges/grid/GridInputQueue.h"
#include "processor/bridges/grid/GridLoopHandoff.h"
#include "processor/bridges/grid/GridLoopList.h"
#include "processor/bridges/grid/GridPatterns.h"
#include "processor/bridges/grid/GridState.h"
#include "processor/bridges/grid/GridTrace.h"
#include "processor/modulation/GridModulationQueue.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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

// What the audio callback reads to skip grid work while no grid is connected.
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

class GridController : private juce::Timer {
public:
    GridController(LoopEngine& engine, GridHost& host);
    ~GridController() override;

    // ---- the runtime (message thread) ----
    // Creates the runtime when missing and starts it (a no-op when running).
    void ensureStarted();
    // Replaces the runtime with one that asks serialosc on another port (a
    // stand-in service in tests).
    void restartWithSerialOscPort(int port);
    GridConnection connection() const;
    bool hasRuntime() const { return runtime != nullptr; }
    GridStatus status() const;

    // ---- once a block (audio thread) ----
    // The grid's work of one block: the connection, the delete hold, the
    // queued keys and the playing patterns. Nothing while no grid is
    // connected and nothing is queued, held or playing.
    void runBlock(double now, double blockSeconds);
    // Moves the playing patterns on by one block and hands their events to
    // the engine (runBlock calls it; benchmarks time it).
    void advancePatternPlayback(double blockSeconds);

    // ---- the grid thread ----
    // The key callback's body.
    void queueKey(unsigned x, unsigned y, bool down);
    // The LED callback's body (also called by tests).
    void renderLeds(int columns, int rows, std::vector<float>& levels);

    // ---- hooks of the loop operations ----
    // Publishes the loop list for the grid thread and drops tile assignments
    // whose loop is gone. Called wherever the processor publishes its handles.
    void publishLoops(const grid::GridLoopList& list);
    grid::GridLoopList loadLoops() const { return publishedLoops.load(); }
    // Every note grid keys hold on the loop ends (audio thread, or the message
    // thread while processing is suspended).
    void releaseNotesForVoice(VoiceHandle voice);
    void clearEnvelopeBindings() { bindings.clear(); }
    void eraseEnvelopeBindingsForVoice(std::uint64_t loopKey)
    {
        bindings.eraseVoice(
            VoiceHandle{static_cast<std::uint32_t>(loopKey >> 32), static_cast<std::uint32_t>(loopKey)});
    }
    void updateHeldNotesFlag() { gridFlags.heldNotes.store(!heldNoteMap.empty()); }
    // Set while a pattern plays or owes note-offs, so the block advances them.
    void updatePatternPlayingFlag() { gridFlags.patternPlaying.store(patternStore.active()); }
    // Keys queued before an engine bring-up are dropped with it.
    void forgetQueuedKeys() { gridFlags.inputPending.store(false); }
    // Audio thread: the buffers of a loop the grid deletes, to be freed on
    // the message thread; false (left with the caller) when there is no room.
    bool canDiscardLoopBuffers() const { return loopHandoff.canDiscard(); }
    bool discardLoopBuffers(LoopSamples& left, LoopSamples& right) { return loopHandoff.discard(left, right); }
    // Discarded buffers are freed only while this lock is held.
    void guardBufferFrees(std::mutex& lock) { loopHandoff.guardFrees(lock); }
    // The message thread's side of the loop handoff (a timer does it every
    // 20 ms; tests call it directly).
    void serviceHandoff() { loopHandoff.service(); }

    // ---- modulation events (any thread; taken on the audio thread) ----
    void queueModulation(const GridModulationEvent& event) { modulationQueue.push(event); }
    int takeModulation(std::array<GridModulationEvent, GridModulationQueue::kCapacity>& out)
    {
        return modulationQueue.takeAll(out);
    }

    // ---- the grid's two texts of the host state chunk and a session ----
    // Message thread; the audio thread may run meanwhile, so the live state
    // is only touched through the grid's own locks, and nothing is parsed or
    // built while one is held.
    juce::var patternsToVar() const;
    void setPatternsFromVar(const juce::var& value);
    juce::var assignmentsToVar() const;
    void setAssignmentsFromVar(const juce::var& value);

    // ---- the grid's own view (any thread) ----
    GridRuntimeFlags& flags() { return gridFlags; }
    const GridRuntimeFlags& flags() const { return gridFlags; }
    const grid::GridState& state() const { return gridState; }
    // Which key started each sounding note (audio thread writes, any reads).
    const grid::GridEnvelopeBindings& envelopeBindings() const { return bindings; }
    const grid::GridPatternStore& patterns() const { return patternStore; }
    // Benchmarks start patterns on any tile without a grid (menu keys do it
    // otherwise); updatePatternPlayingFlag afterwards.
    grid::GridPatternStore& editPatterns() { return patternStore; }
    const grid::GridInputQueue& input() const { return inputQueue; }
    // The pattern quantisation unit of the applied length-quantise settings (0: none).
    double patternQuantizeSeconds() const;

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

    // ---- the block's pass (GridController.cpp) ----
    // Audio thread, once a block: remembers the connection and the grid size.
    // When the grid connects, goes, or changes size, the hold ends and every
    // tile returns to the keyboard; true then, so the caller also releases
    // what grid keys hold in the engine.
    bool syncConnection();
    // Takes the grid state's and the pattern store's locks without waiting
    // and keeps them until endAudioPass. False (nothing held) while another
    // thread holds either: the block's grid work then waits for the next
    // block, whose pass covers this block's time too.
    bool tryBeginAudioPass(double blockSeconds);
    void endAudioPass();
    // Every tile back to the keyboard; the sweeps its pads started stop in
    // the next block.
    void resetTileModulations();
    // One key action on the engine: a tile's key, or a pattern replaying it.
    void applyAction(VoiceHandle voice, const grid::GridAction& action);

    // ---- keys, the menu and assign mode (GridControllerKeys.cpp) ----
    void dispatchEvents();
    void updateLoopDeleteHold(double now);
    void completeLoopCreation();
    void handleBottomRow(const grid::GridInputEvent& event, std::uint32_t heldTile, const grid::GridLoopList& loops);
    void pickLoopAtPosition(const grid::GridInputEvent& event, std::uint32_t heldTile, const grid::GridLoopList& loops,
                            const GridConnection& connection);
    void handleMenuAction(const grid::GridInputEvent& event, std::uint32_t ly, const grid::GridLoopList& loops);
    void releaseNotesForTile(std::uint32_t tile);
    // Every note grid keys hold ends, and the envelope bindings go (the grid
    // connected, went, or changed size).
    void releaseAll();

    // ---- the tile modes (GridControllerModes.cpp) ----
    void handleIsoKey(const grid::GridInputEvent& event, std::uint32_t lx, std::uint32_t ly, VoiceHandle voice);
    // A key released in assign mode: ends the keyboard note this very key
    // started before the hold turned long, if it still holds one.
    void endNoteStartedByKey(const grid::GridInputEvent& event);
    void traceAndRecordIsoKey(const grid::GridInputEvent& event, const grid::GridAction& action);
    void handleSliceKey(const grid::GridInputEvent& event, std::uint32_t lx, std::uint32_t ly, VoiceHandle voice);
    void handleMixPad(const grid::GridInputEvent& event, std::uint32_t lx, std::uint32_t ly, VoiceHandle voice);
    void handleRatePad(const grid::GridInputEvent& event, std::uint32_t lx, std::uint32_t ly, VoiceHandle voice);
    // The pads' pan and volume (either may be absent) with a half-second ramp,
    // into the engine and the loop's stored parameters.
    void applyPanVolume(VoiceHandle voice, std::optional<double> pan, std::optional<double> volumeDb);

    // ---- patterns (GridControllerPatterns.cpp) ----
    // Offers a performed key action to the tile's pattern recorder.
    void recordPatternEvent(std::uint32_t tile, const grid::GridAction& action, double timeSeconds);
    // Menu rows 4 (record) and 5 (play) of a tile that has a voice.
    void handlePatternMenu(const grid::GridInputEvent& event, std::uint32_t ly);

    LoopEngine& engine;
    GridHost& host;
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

#pragma once
// The grid's key patterns: per tile, what its keys did (isomorphic notes and
// slice actions) with their times, recorded from the grid clock, quantised to
// a fraction of a bar, and replayed in a loop by the audio thread.
//
// Threads: the audio thread records, starts and stops patterns (menu keys,
// tile handlers) and advances playback once per block; the grid thread reads
// a tile's recording and playing flags for its LEDs; the message thread takes
// a copy for saving and replaces every pattern on restore. All of it goes
// through one spin lock (GridLock): other threads hold it only for field
// reads and bounded copies, never while allocating; the audio thread takes it
// without waiting, for its whole grid pass of a block, or skips the pass. The
// event storage (a bank: pattern slots and a pool of fixed chunks) is made
// up front, so the audio thread never allocates here: a recording that finds
// the pool full drops its further actions (counted). A restore builds a
// whole new bank outside the lock and swaps it in; the old one is freed on
// the restoring thread.
//
// Every note a playing pattern starts is remembered with the voice it started
// on. Its own note-off ends it on that voice (even when the tile has moved to
// another loop since), and a pattern that stops for any reason (toggled off,
// a new recording, no voice for its tile, every pattern replaced) hands the
// note-offs of whatever still sounds to the next advance, so no note is left
// hanging.

#include "engine/EngineTypes.h"
#include "processor/bridges/grid/GridAction.h"
#include "processor/bridges/grid/GridGeometry.h"

#include "processor/bridges/grid/GridLock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace yemt::grid {

struct GridPatternEvent {
    double timeSeconds = 0.0; // from the pattern's start
    GridAction action;
};

// The quantisation unit: the bar fraction of the length-quantise mode (1 to
// 6: 1/32 .. 1 bar) of a four-beat bar at bpm (limited to 1..300); 0 when
// unquantised.
double gridPatternQuantizeSeconds(std::uint8_t lengthQuantizeMode, double bpm);
// seconds (not below 0) rounded to the unit, halves away from zero; unchanged
// without a unit.
double quantizeGridPatternTime(double seconds, double unitSeconds);

// One pattern as it is saved and restored: its tile, length and events.
struct StoredGridPattern {
    std::uint32_t tile = 0;
    double durationSeconds = 0.0;
    std::vector<GridPatternEvent> events;
};

// What a tile's menu column shows of its pattern.
struct GridPatternStatus {
    bool recording = false;
    bool playing = false;
};

// One action a playing pattern fires in a block, with the voice to fire it on.
struct GridPlaybackAction {
    VoiceHandle voice = VoiceHandle::invalid();
    std::uint32_t tile = 0;
    double timeSeconds = 0.0; // the event's time in its pattern
    GridAction action;
    bool release = false; // a note-off of a stopped pattern, not one of its events
};

// What a menu key or a recorded action did, for the debug trace.
struct GridPatternReport {
    bool recording = false;
    bool playing = false;
    std::size_t events = 0;
    double durationSeconds = 0.0;
    double rawSeconds = 0.0;       // a recorded action: its time from the first one
    double quantisedSeconds = 0.0; // and that time quantised
};

class GridPatternStore {
public:
    // Tiles that may hold a pattern at once (a 16 x 16 grid has 4 tiles).
    static constexpr std::size_t kMaxPatterns = 64;
    static constexpr std::size_t kChunkEvents = 128;
    static constexpr std::size_t kPoolChunks = 256;
    // Events of all patterns together: 32,768 (about 8.5 minutes of dense
    // playing at 64 events a second).
    static constexpr std::size_t kMaxEvents = kChunkEvents * kPoolChunks;
    // A pattern shorter than this plays as long as this.
    static constexpr double kMinDurationSeconds = 0.001;
    // Wraps one pattern may make in one block; a longer block skips ahead.
    static constexpr int kMaxWrapsPerBlock = 16;
    // Actions fired in one block by all patterns (beyond them: dropped).
    static constexpr std::size_t kMaxActionsPerBlock = 1024;
    // Every note of every pattern: the note-offs stopping patterns can owe.
    static constexpr std::size_t kMaxPendingReleases = kMaxPatterns * 128;

    GridPatternStore();
    ~GridPatternStore();
    GridPatternStore(const GridPatternStore&) = delete;
    GridPatternStore& operator=(const GridPatternStore&) = delete;

    // ---- audio thread ----
    // Offers an action played on a tile at grid time t; kept when the tile
    // records (its first action starts the pattern's time). The report comes
    // back only when the action was kept.
    std::optional<GridPatternReport> record(std::uint32_t tile, const GridAction& action, double t, double unitSeconds);
    // Menu row 4: starts a recording (stopping the tile's playback and
    // dropping its old events) or stops it, the length running up to t in
    // whole units.
    GridPatternReport toggleRecording(std::uint32_t tile, double t, double unitSeconds);
    // Menu row 5: stops playback, or ends a recording and starts playing.
    GridPatternReport togglePlayback(std::uint32_t tile, double unitSeconds);
    void stopPlayback(std::uint32_t tile);

    // The tiles whose patterns play, for the caller to find their voices
    // before advancing (the tile assignments live behind another lock).
    std::size_t playingTiles(std::array<std::uint32_t, kMaxPatterns>& tiles) const;
    // Moves every playing pattern on by dt seconds. voices[i] is the voice of
    // tiles[i] (as playingTiles gave them), none when the tile has no loop,
    // which stops its pattern. Returns the note-offs owed by stopped patterns,
    // then the actions that fell in the block, in the order they fire; valid
    // until the next advance.
    struct Batch {
        const GridPlaybackAction* actions = nullptr;
        std::size_t count = 0;
    };
    Batch advance(double dt, const std::array<std::uint32_t, kMaxPatterns>& tiles,
                  const std::array<std::optional<VoiceHandle>, kMaxPatterns>& voices, std::size_t tileCount);
    // Some pattern plays, or note-offs wait for the next advance.
    bool active() const;
    // The audio thread tries this once a block and holds it for its grid pass.
    GridLock& sharedLock() const { return lock; }

    // ---- any thread ----
    GridPatternStatus status(std::uint32_t tile) const;
    std::uint64_t droppedEvents() const { return dropped.load(std::memory_order_relaxed); }

    // ---- message thread ----
    // Every pattern with a length and events, in tile order.
    std::vector<StoredGridPattern> snapshot() const;
    // Replaces every pattern (none plays afterwards); events beyond the pool
    // are left out. What the old ones sounded is released by the next advance.
    void replace(const std::vector<StoredGridPattern>& patterns);
    // The events of one tile's pattern (tests).
    std::vector<GridPatternEvent> eventsOf(std::uint32_t tile) const;

private:
    struct Pattern;
    struct Bank;
    Pattern* find(std::uint32_t tile);
    const Pattern* find(std::uint32_t tile) const;
    Pattern* findOrCreate(std::uint32_t tile);
    void freePattern(Pattern& pattern);
    void freeIfEmpty(Pattern& pattern);
    GridPatternEvent& eventAt(const Pattern& pattern, std::size_t index);
    const GridPatternEvent& eventAt(const Pattern& pattern, std::size_t index) const;
    bool append(Pattern& pattern, const GridPatternEvent& event);
    void clearEvents(Pattern& pattern);
    void stopRecording(Pattern& pattern, bool keep, double unitSeconds);
    void traceRecordingStop(const Pattern& pattern, bool keep) const;
    void stopPlaying(Pattern& pattern);
    void advancePattern(Pattern& pattern, double dt, VoiceHandle voice);
    bool emit(const GridPlaybackAction& action);
    std::size_t copyEvents(const Pattern& pattern, GridPatternEvent* out, std::size_t capacity) const;
    GridPatternReport reportOf(const Pattern& pattern) const;

    mutable GridLock lock;
    std::unique_ptr<Bank> bank; // swapped whole by replace
    std::vector<GridPlaybackAction> pendingReleases;
    std::size_t pendingCount = 0;
    std::vector<GridPlaybackAction> batch; // filled and read by the audio thread only
    std::size_t batchCount = 0;
    std::atomic<std::uint64_t> dropped{0};
};

} // namespace yemt::grid

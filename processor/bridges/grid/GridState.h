#pragma once
// The grid state that more than one thread reads: the corner-key hold (and
// the assign mode it opens), the tile-to-loop assignments and the tiles'
// modes, all behind one spin lock (GridLock): other threads hold it for a
// few field reads and writes; the audio thread takes it without waiting and
// holds it for its whole grid pass of a block, or skips the pass. Every container is fixed in size, so the
// audio thread never allocates here.
//
// Threads: the audio thread dispatches keys into it (corner key, assign
// mode, menu column); the grid thread reads it for each LED frame and turns
// a hold long when its time has come; the message thread restores and saves
// the assignments and resets the hold inside loop operations.

#include "processor/bridges/grid/GridGeometry.h"
#include "processor/bridges/grid/GridInputQueue.h"
#include "processor/bridges/grid/GridLock.h"
#include "processor/bridges/grid/GridPads.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace yemt::grid {

enum class GridTileMode : std::uint8_t { isoKeyboard = 0, slices = 1, mixPad = 2, ratePad = 3 };

// A hold turns long (assign mode) this long after its corner went down.
constexpr double kAssignHoldSeconds = 0.32;
// The bottom-row key of the held tile's own loop deletes it after this long.
constexpr double kDeleteHoldSeconds = 2.0;

// How often each overlay key picked a loop during one long hold. A key only
// counts when a loop's 2 x 2 block covers it, so 16 loops give at most 64.
class PickCounters {
public:
    static constexpr std::size_t kCapacity = 64;
    std::uint64_t next(std::uint64_t padKey); // the count so far, then one more
    void clear() { used = 0; }

private:
    struct Entry {
        std::uint64_t key = 0;
        std::uint64_t count = 0;
    };
    std::array<Entry, kCapacity> entries{};
    std::size_t used = 0;
};

struct GridMenuHold {
    bool active = false;
    bool longHold = false;
    std::uint32_t tile = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    double pressTimeSeconds = 0.0;
    PickCounters pickCounters;
    bool deleteLatched = false;
    std::uint32_t deleteLoopNumber = 0;
    double deleteLatchTimeSeconds = 0.0;
    bool deleteDone = false;
};

// What the corner key did.
enum class CornerOutcome { notCorner, consumed, tileReset };

// What the assign overlay needs for one frame, copied under the lock.
struct AssignOverlayView {
    std::uint32_t tile = 0;
    bool deleteLatched = false;
    std::uint32_t deleteLoopNumber = 0;
    double deleteLatchTimeSeconds = 0.0;
};

class GridState {
public:
    // Turns an active hold long once kAssignHoldSeconds have passed by time t
    // (a key's time, a block's or an LED frame's); a non-finite t is ignored.
    void updateHold(double t);

    // The corner key of any tile: starts the hold on press, ends it on the
    // release of its own corner; a short tap returns the tile to the keyboard.
    CornerOutcome cornerKey(const GridInputEvent& event);

    // The held tile while the grid is in assign mode.
    std::optional<std::uint32_t> assignModeTile() const;
    std::optional<AssignOverlayView> assignOverlay() const;

    // A bottom-row key named loopNumber in assign mode, after the loop was
    // found or created. Assigns it to the held tile when the hold is still
    // long on that tile (true), and latches the delete hold when the key
    // names the loop the tile already played and that loop existed before.
    bool assignFromBottomRow(std::uint32_t tile, std::uint32_t loopNumber, bool tilesOwnExistingLoop,
                             double timeSeconds, std::uint32_t existingLoopBits);
    void releaseBottomRow(std::uint32_t loopNumber);

    // The latched loop whose delete hold has lasted kDeleteHoldSeconds by now,
    // once per latch; nothing otherwise.
    std::optional<std::uint32_t> takeDueDelete(double now);
    void clearDeleteLatch();

    // A press at (x, y) in assign mode over matchCount stacked loops (sorted
    // by loop number): which of them it picks, stepping on with each press of
    // the same key; the caller assigns it with assignPicked.
    std::optional<std::size_t> pick(std::uint32_t tile, std::uint64_t padKey, std::size_t matchCount);
    bool assignPicked(std::uint32_t tile, std::uint32_t loopNumber, std::uint32_t existingLoopBits);

    // Tile assignments; 0 reads as none.
    std::uint32_t assignedLoop(std::uint32_t tile) const;
    void assign(std::uint32_t tile, std::uint32_t loopNumber);
    // Drops the assignments of loops not in existingLoopBits (a publication
    // of the loop list). Never waits: while another thread holds the lock,
    // the loop set is left for the holder (or the next thread to take the
    // lock) and every read of an assignment honours it meanwhile.
    void pruneAssignments(std::uint32_t existingLoopBits);
    void clearAssignments();
    // Every assignment at once (a restore): loopOfTile[t] for tile t, 0 for
    // none, keeping only loops in existingLoopBits(), which is read under the
    // lock so a loop deleted meanwhile is pruned either here or by its own
    // publication.
    template <typename Bits>
    void replaceAssignments(const std::array<std::uint8_t, kMaxTiles>& loopOfTile, Bits&& existingLoopBits)
    {
        const GridLock::Scoped locked(lock);
        settleDeferredPruneLocked();
        assignments = loopOfTile;
        pruneLocked(existingLoopBits());
    }

    GridTileMode mode(std::uint32_t tile) const;
    // True when the mode changed (the tile's held keys are dropped then).
    bool setMode(std::uint32_t tile, GridTileMode mode);
    // Every tile back to the keyboard with no held key and no sweep running.
    void resetTileModes();

    // Runs edit on the held pad keys and sweep flags under the lock; edit
    // must not call the engine or anything else that may wait.
    template <typename Edit>
    auto editPads(Edit&& edit)
    {
        const GridLock::Scoped locked(lock);
        return edit(pads);
    }

    void resetHold();

    // The audio thread tries this once a block and holds it for its grid pass.
    GridLock& sharedLock() const { return lock; }

private:
    bool holdIsLongOn(std::uint32_t tile) const { return hold.active && hold.longHold && hold.tile == tile; }
    void assignLocked(std::uint32_t tile, std::uint32_t loopNumber);
    void pruneLocked(std::uint32_t existingLoopBits);
    // Applies a prune left by a thread that found the lock held.
    void settleDeferredPruneLocked();

    mutable GridLock lock;
    GridMenuHold hold;
    std::array<std::uint8_t, kMaxTiles> assignments{};
    std::array<GridTileMode, kMaxTiles> modes{};
    GridPadKeys pads;
    // A prune that could not take the lock: the loop bits, with kPrunePending
    // set; 0 when none waits. Written by the pruner, taken under the lock.
    static constexpr std::uint64_t kPrunePending = std::uint64_t{1} << 32;
    std::atomic<std::uint64_t> deferredPrune{0};
};

} // namespace yemt::grid

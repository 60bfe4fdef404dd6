/*
 * Turns corner-key presses, bottom-row keys and overlay picks into tile assignments, tile modes
 * and delete requests, with the state under one lock. A corner press starts a hold: a short one
 * resets the tile on release, a lasting one is turned long by updateHold, and only then do pick,
 * assignPicked and assignFromBottomRow act on the held tile. assignFromBottomRow may also latch a
 * delete, which takeDueDelete reports once it is due. Removed loops leave the assignments through
 * pruneAssignments, at once or by way of an atomic that the next assignment settles and
 * assignedLoop consults meanwhile.
 */
#include "processor/bridges/grid/GridState.h"

#include <cmath>

namespace yemt::grid {

namespace {
using Hold = GridLock::Scoped;

// Whether loop number n (1..32) has its bit, n - 1, set in a loop set.
bool inLoopSet(std::uint32_t loopNumber, std::uint64_t existingLoopBits)
{
    // The range test comes first because 0 - 1 would wrap to a huge shift. Its upper end also
    // keeps bit 32, the pending flag of a deferred set, from reading as loop 33. Loop 3 tests bit
    // 2.
    return loopNumber >= 1 && loopNumber <= 32 && ((existingLoopBits >> (loopNumber - 1)) & 1u) != 0;
}
} // namespace

std::uint64_t PickCounters::next(std::uint64_t padKey)
{
    for (std::size_t i = 0; i < used; ++i)
        if (entries[i].key == padKey)
            return entries[i].count++;
    if (used == entries.size())
        return 0; // cannot happen with 16 loops; the key then always picks the first
    // Stored as 1 because this call already hands out 0, so the same key gets 0, 1, 2 and so on.
    entries[used++] = {padKey, 1};
    return 0;
}

void GridState::updateHold(double t)
{
    if (!std::isfinite(t))
        return;
    const Hold locked(lock);
    // Happens once per hold, so the pick counts are cleared only at the moment it turns long.
    if (hold.active && !hold.longHold && t - hold.pressTimeSeconds >= kAssignHoldSeconds) {
        hold.longHold = true;
        hold.pickCounters.clear();
    }
}

CornerOutcome GridState::cornerKey(const GridInputEvent& event)
{
    if (!isCornerKey(localColumn(event.x), localRow(event.y)))
        return CornerOutcome::notCorner;
    const Hold locked(lock);
    if (event.pressed) {
        // A second corner pressed during a hold is swallowed and leaves the first hold and its
        // press time alone.
        if (!hold.active) {
            hold = GridMenuHold{};
            hold.active = true;
            hold.tile = event.tile;
            hold.x = event.x;
            hold.y = event.y;
            hold.pressTimeSeconds = event.timeSeconds;
        }
        return CornerOutcome::consumed;
    }
    // Also reached when resetHold ended the hold before its corner came up: that release then
    // resets no tile.
    if (!hold.active || hold.x != event.x || hold.y != event.y)
        return CornerOutcome::consumed;
    // Held at 0 in case the release carries an earlier time than the press.
    const double heldSeconds = std::max(0.0, event.timeSeconds - hold.pressTimeSeconds);
    // Pressed at 5.0 and released at 5.2 is a tap. Released at 5.4 it is not, even if updateHold
    // never ran in between.
    const bool tap = !hold.longHold && heldSeconds < kAssignHoldSeconds;
    // Copied out because the next line wipes the hold.
    const auto tile = hold.tile;
    hold = GridMenuHold{};
    if (!tap)
        return CornerOutcome::consumed;
    if (tile < modes.size())
        modes[tile] = GridTileMode::isoKeyboard;
    pads.clearTile(tile);
    return CornerOutcome::tileReset;
}

std::optional<std::uint32_t> GridState::assignModeTile() const
{
    const Hold locked(lock);
    if (hold.active && hold.longHold)
        return hold.tile;
    return std::nullopt;
}

std::optional<AssignOverlayView> GridState::assignOverlay() const
{
    const Hold locked(lock);
    if (!hold.active || !hold.longHold)
        return std::nullopt;
    return AssignOverlayView{hold.tile, hold.deleteLatched, hold.deleteLoopNumber, hold.deleteLatchTimeSeconds};
}

bool GridState::assignFromBottomRow(std::uint32_t tile, std::uint32_t loopNumber, bool tilesOwnExistingLoop,
                                    double timeSeconds, std::uint32_t existingLoopBits)
{
    const Hold locked(lock);
    // The hold may have ended or moved to another tile since the caller looked, so it is tested
    // again under the lock.
    if (!holdIsLongOn(tile))
        return false;
    assignLocked(tile, loopNumber);
    // Pruning after the write means that a loop missing from existingLoopBits does not stay
    // assigned, not even the one just written.
    pruneLocked(existingLoopBits);
    // The next overlay press of any key starts again at its first match.
    hold.pickCounters.clear();
    if (tilesOwnExistingLoop) {
        hold.deleteLatched = true;
        hold.deleteLoopNumber = loopNumber;
        hold.deleteLatchTimeSeconds = timeSeconds;
        hold.deleteDone = false;
    } else {
        hold.deleteLatched = false;
        hold.deleteLoopNumber = 0;
        hold.deleteLatchTimeSeconds = 0.0;
        hold.deleteDone = false;
    }
    return true;
}

void GridState::releaseBottomRow(std::uint32_t loopNumber)
{
    const Hold locked(lock);
    // Releasing another loop's key leaves the latch and its running time alone.
    if (hold.active && hold.longHold && hold.deleteLatched && hold.deleteLoopNumber == loopNumber) {
        hold.deleteLatched = false;
        hold.deleteLoopNumber = 0;
        hold.deleteLatchTimeSeconds = 0.0;
        hold.deleteDone = false;
    }
}

std::optional<std::uint32_t> GridState::takeDueDelete(double now)
{
    // Runs before the lock is taken below, since it takes the lock in a scope of its own.
    updateHold(now);
    if (!std::isfinite(now))
        return std::nullopt;
    const Hold locked(lock);
    if (hold.active && hold.longHold && hold.deleteLatched && !hold.deleteDone
        && now - hold.deleteLatchTimeSeconds >= kDeleteHoldSeconds) {
        // The latch itself stays set, so assignOverlay still shows it while later calls return
        // nothing. Latched at 10.0, the delete is due from 12.0 on.
        hold.deleteDone = true;
        return hold.deleteLoopNumber;
    }
    return std::nullopt;
}

void GridState::clearDeleteLatch()
{
    const Hold locked(lock);
    hold.deleteLatched = false;
    hold.deleteLoopNumber = 0;
    hold.deleteLatchTimeSeconds = 0.0;
    hold.deleteDone = false;
}

std::optional<std::size_t> GridState::pick(std::uint32_t tile, std::uint64_t padKey, std::size_t matchCount)
{
    // Keeps the modulo below from dividing by zero.
    if (matchCount == 0)
        return std::nullopt;
    const Hold locked(lock);
    if (!holdIsLongOn(tile))
        return std::nullopt;
    // With three matches, repeated presses of one key give 0, 1, 2, 0. assignPicked leaves the
    // counts alone so that this stepping goes on.
    return static_cast<std::size_t>(hold.pickCounters.next(padKey) % matchCount);
}

bool GridState::assignPicked(std::uint32_t tile, std::uint32_t loopNumber, std::uint32_t existingLoopBits)
{
    const Hold locked(lock);
    if (!holdIsLongOn(tile))
        return false;
    assignLocked(tile, loopNumber);
    pruneLocked(existingLoopBits);
    hold.deleteLatched = false;
    hold.deleteLoopNumber = 0;
    hold.deleteLatchTimeSeconds = 0.0;
    hold.deleteDone = false;
    return true;
}

std::uint32_t GridState::assignedLoop(std::uint32_t tile) const
{
    const Hold locked(lock);
    if (tile >= assignments.size())
        return 0;
    const std::uint32_t loopNumber = assignments[tile];
    // Only looks at the waiting set. This method changes no assignment, so the set stays for
    // settleDeferredPruneLocked.
    const auto deferred = deferredPrune.load(std::memory_order_acquire);
    if (loopNumber != 0 && (deferred & kPrunePending) != 0 && !inLoopSet(loopNumber, deferred))
        return 0; // its loop is gone; the prune waits for a writer
    return loopNumber;
}

void GridState::assign(std::uint32_t tile, std::uint32_t loopNumber)
{
    const Hold locked(lock);
    assignLocked(tile, loopNumber);
}

void GridState::assignLocked(std::uint32_t tile, std::uint32_t loopNumber)
{
    // The waiting set has to go first: it may be older than the loop assigned here, and applied
    // afterwards it would drop the new assignment.
    settleDeferredPruneLocked();
    // The entry is one byte, so a number above 255 is ignored and the tile keeps its loop. 0
    // unassigns the tile.
    if (tile < assignments.size() && loopNumber <= 255)
        assignments[tile] = static_cast<std::uint8_t>(loopNumber);
}

void GridState::pruneAssignments(std::uint32_t existingLoopBits)
{
    // The audio thread prunes inside its grid pass, which holds the lock
    // already (the try nests); any other thread finding it held leaves the
    // newest loop set behind instead of waiting.
    if (!lock.tryEnter()) {
        // The flag tells an empty loop set, which prunes everything, from a plain 0, which means
        // that nothing waits.
        deferredPrune.store(kPrunePending | existingLoopBits, std::memory_order_release);
        return;
    }
    // Publications come one at a time: a set left behind earlier is older.
    deferredPrune.store(0, std::memory_order_relaxed);
    pruneLocked(existingLoopBits);
    lock.exit();
}

void GridState::settleDeferredPruneLocked()
{
    // Taking and clearing in one step applies a set once, and one stored just afterwards stays for
    // the next call.
    const auto deferred = deferredPrune.exchange(0, std::memory_order_acq_rel);
    if ((deferred & kPrunePending) != 0)
        pruneLocked(static_cast<std::uint32_t>(deferred));
}

void GridState::pruneLocked(std::uint32_t existingLoopBits)
{
    for (auto& loopNumber : assignments)
        if (loopNumber != 0 && !inLoopSet(loopNumber, existingLoopBits))
            loopNumber = 0;
}

void GridState::clearAssignments()
{
    const Hold locked(lock);
    // A waiting prune may stay: it can only zero entries, and assignLocked settles it before the
    // next write.
    assignments.fill(0);
}

GridTileMode GridState::mode(std::uint32_t tile) const
{
    const Hold locked(lock);
    return tile < modes.size() ? modes[tile] : GridTileMode::isoKeyboard;
}

bool GridState::setMode(std::uint32_t tile, GridTileMode newMode)
{
    const Hold locked(lock);
    // Setting the mode a tile already has returns false and leaves its pads uncleared.
    if (tile >= modes.size() || modes[tile] == newMode)
        return false;
    modes[tile] = newMode;
    pads.clearTile(tile);
    return true;
}

void GridState::resetTileModes()
{
    const Hold locked(lock);
    modes.fill(GridTileMode::isoKeyboard);
    pads.clearAll();
}

void GridState::resetHold()
{
    const Hold locked(lock);
    hold = GridMenuHold{};
}

} // namespace yemt::grid

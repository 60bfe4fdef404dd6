// The grid's own state, without a processor: where keys fall, the corner-key
// hold and its assign mode, assignments from the bottom row and by picking,
// the two-second delete hold, the bounded input queue and the tile's voice.
#include "processor/bridges/grid/GridGeometry.h"
#include "processor/bridges/grid/GridHeldNotes.h"
#include "processor/bridges/grid/GridInputQueue.h"
#include "processor/bridges/grid/GridLoopList.h"
#include "processor/bridges/grid/GridState.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace grid_state_test {

using namespace yemt::grid;

// The tile is derived from x, y and cols, so an event cannot contradict its own coordinates. With
// the default 16 columns, key (8, 0) is the corner of tile 1 and (0, 0) that of tile 0.
GridInputEvent key(std::uint32_t x, std::uint32_t y, bool pressed, double t, int cols = 16)
{
    GridInputEvent event;
    event.x = x;
    event.y = y;
    event.pressed = pressed;
    event.tile = tileForKey(x, y, cols);
    event.timeSeconds = t;
    return event;
}

// Loop n gets slot n - 1 and a second handle field of 7, so a lookup for loop 3 must return slot
// 2. Numbers start at 1, as the unsigned subtraction would wrap on 0.
GridLoopList loops(std::initializer_list<std::uint32_t> numbers)
{
    GridLoopList list;
    for (auto number : numbers)
        list.entries[list.count++] = {yemt::VoiceHandle{number - 1, 7}, number};
    return list;
}

// Going through a real list keeps the tests independent of how loop numbers map to bits.
std::uint32_t bits(std::initializer_list<std::uint32_t> numbers)
{
    return loops(numbers).existingLoopBits();
}

TEST(GridGeometry, KeysFallIntoTilesAndLoopsIntoOverlayCells)
{
    // Tiles are 8 by 8 keys, numbered row by row, and a partly filled tile still counts. With 20
    // columns there are three tiles per row, so (17, 9) gives 1 * 3 + 2 = 5. With zero columns
    // both sample keys land in tile 0.
    const struct {
        std::uint32_t x, y;
        int cols;
        std::uint32_t tile;
    } tiles[] = {
        {9, 3, 16, 1}, {3, 12, 16, 2}, {15, 15, 16, 3}, {7, 7, 8, 0}, {9, 3, 0, 0}, {200, 3, 0, 0}, {17, 9, 20, 5},
    };
    for (const auto& c : tiles)
        EXPECT_EQ(tileForKey(c.x, c.y, c.cols), c.tile) << c.x << "," << c.y << " on " << c.cols << " columns";
    EXPECT_EQ(localColumn(9), 1u);
    EXPECT_EQ(localRow(12), 4u);
    // The note takes the low eight bits: 2 * 256 + 60 = 572.
    EXPECT_EQ(packTileNoteKey(2, 60), 572u);
    EXPECT_EQ(packPadKey(3, 5), (std::uint64_t(3) << 32) | 5);

    // Pan -1 to 1 spreads over columns 0 to cols - 2, rounded to the nearest. On 8 columns, pan
    // -0.5 gives 0.25 * 6 = 1.5, hence column 2. Pan beyond the range is clamped, and grids of one
    // or two columns yield column 0.
    const struct {
        int cols;
        double pan;
        int column;
    } columns[] = {{8, 0.0, 3},  {8, -1.0, 0}, {8, 1.0, 6}, {16, 1.0, 14},
                   {8, -0.5, 2}, {8, 5.0, 6},  {2, 1.0, 0}, {1, 0.5, 0}};
    for (const auto& c : columns)
        EXPECT_EQ(gridColumnForPan(c.cols, c.pan), c.column) << "pan " << c.pan << " on " << c.cols << " columns";

    const double inf = std::numeric_limits<double>::infinity();
    // These values fit a line from +12 dB at row 0 down to -12 dB at row rows - 2. On 8 rows, 6 dB
    // gives 0.25 * 6 = 1.5, hence row 2. Louder or quieter values stay at the ends.
    const struct {
        int rows;
        double volumeDb;
        int row;
    } rows[] = {{8, 0.0, 3},    {8, 6.0, 2},  {8, 12.0, 0}, {8, 40.0, 0}, {8, -12.0, 6},
                {8, -100.0, 6}, {8, -inf, 6}, {16, 0.0, 7}, {2, 0.0, 0},  {1, 0.0, 0}};
    for (const auto& c : rows)
        EXPECT_EQ(gridRowForVolumeDb(c.rows, c.volumeDb), c.row) << c.volumeDb << " dB on " << c.rows << " rows";
    // NaN fails every ordered comparison, so an ordinary clamp cannot be relied on to bound it.
    EXPECT_EQ(gridRowForVolumeDb(8, std::nan("")), 6) << "a silent (or unknown) loop sits just above the bottom row";
}

TEST(GridLoopListTest, ATileFindsItsAssignedLoopElseTheLoopAtItsIndexElseNothing)
{
    const auto list = loops({1, 3, 7});
    // The arguments are tile index, assigned loop number and list, where 0 means no assignment.
    EXPECT_EQ(findGridTileVoice(0, 0, list)->slot, 0u);
    EXPECT_EQ(findGridTileVoice(1, 0, list)->slot, 2u) << "loop 3 is the second lowest";
    EXPECT_EQ(findGridTileVoice(0, 7, list)->slot, 6u);
    EXPECT_EQ(findGridTileVoice(2, 5, list)->slot, 6u) << "an assignment to a missing loop falls back to the index";
    EXPECT_FALSE(findGridTileVoice(3, 0, list).has_value());
    EXPECT_EQ(list.numberOfVoice(yemt::VoiceHandle{2, 7}), 3u);
    EXPECT_FALSE(list.numberOfVoice(yemt::VoiceHandle{2, 8}).has_value()) << "a handle of an older generation";
}

TEST(GridStateHold, ACornerTapResetsTheTileAndALongHoldOpensAssignModeUntilReleased)
{
    GridState state;
    // A mode other than the keyboard is set first, so that the reset after the tap can be seen.
    ASSERT_TRUE(state.setMode(1, GridTileMode::ratePad));
    EXPECT_EQ(state.cornerKey(key(9, 0, true, 10.0)), CornerOutcome::notCorner) << "only local (0, 0) is a corner";

    // Tapped for 0.2 s: back to the keyboard, never in assign mode.
    EXPECT_EQ(state.cornerKey(key(8, 0, true, 10.0)), CornerOutcome::consumed);
    // Time comes only from the arguments, so the test needs no waiting. The press alone decides
    // nothing: the release tells a tap from a hold.
    state.updateHold(10.2);
    EXPECT_FALSE(state.assignModeTile());
    EXPECT_EQ(state.cornerKey(key(8, 0, false, 10.2)), CornerOutcome::tileReset);
    EXPECT_EQ(state.mode(1), GridTileMode::isoKeyboard);

    // Held for 0.5 s: assign mode from 0.32 s on; the mode is kept.
    ASSERT_TRUE(state.setMode(1, GridTileMode::slices));
    state.cornerKey(key(8, 0, true, 20.0));
    // 0.319 s is just short of the threshold, and 0.32 s below is meant to reach it.
    state.updateHold(20.319);
    EXPECT_FALSE(state.assignModeTile());
    // A NaN time must not spoil the running hold: the next valid update still opens assign mode.
    state.updateHold(std::numeric_limits<double>::quiet_NaN());
    state.updateHold(20.32);
    EXPECT_EQ(state.assignModeTile(), 1u);
    EXPECT_EQ(state.cornerKey(key(0, 0, true, 20.4)), CornerOutcome::consumed) << "another corner while held: nothing";
    // This release is consumed rather than reported as a tap, so tile 0 is not reset by a key
    // pressed during tile 1's hold.
    EXPECT_EQ(state.cornerKey(key(0, 0, false, 20.45)), CornerOutcome::consumed);
    EXPECT_EQ(state.assignModeTile(), 1u) << "only the hold's own corner ends it";
    EXPECT_EQ(state.cornerKey(key(8, 0, false, 20.5)), CornerOutcome::consumed);
    EXPECT_FALSE(state.assignModeTile());
    EXPECT_EQ(state.mode(1), GridTileMode::slices);
}

TEST(GridStateHold, TheOwnLoopsBottomKeyDeletesItOnceAfterTwoSeconds)
{
    GridState state;
    state.cornerKey(key(0, 0, true, 0.0));
    state.updateHold(0.4);
    ASSERT_EQ(state.assignModeTile(), 0u);

    // The tile's own existing loop: latched.
    ASSERT_TRUE(state.assignFromBottomRow(0, 2, true, 1.0, bits({1, 2})));
    EXPECT_EQ(state.assignedLoop(0), 2u);
    // Only 1.9 s have passed since the press at 1.0.
    EXPECT_FALSE(state.takeDueDelete(2.9));
    state.releaseBottomRow(2); // released after 1.9 s
    EXPECT_FALSE(state.takeDueDelete(3.5)) << "released early: nothing is deleted";

    // A new press starts a new two-second count: 4.0 + 2.0 = 6.0, and the delete is due at exactly
    // that time.
    ASSERT_TRUE(state.assignFromBottomRow(0, 2, true, 4.0, bits({1, 2})));
    EXPECT_EQ(state.takeDueDelete(6.0), 2u);
    EXPECT_FALSE(state.takeDueDelete(6.5)) << "once per latch";
    state.clearDeleteLatch();
    EXPECT_EQ(state.assignModeTile(), 0u) << "the hold stays long after a delete";

    // Another loop's key never deletes.
    ASSERT_TRUE(state.assignFromBottomRow(0, 1, false, 7.0, bits({1, 2})));
    // Thirteen seconds after the press, well past the two seconds, so the false argument is what
    // prevents the delete.
    EXPECT_FALSE(state.takeDueDelete(20.0));

    // The hold gone or moved: nothing assigned.
    EXPECT_FALSE(state.assignFromBottomRow(3, 1, false, 7.0, bits({1, 2})));
    // Ending the hold refuses further assignments but keeps those made: tile 0 still has loop 1
    // from the press at 7.0.
    state.resetHold();
    EXPECT_FALSE(state.assignFromBottomRow(0, 2, false, 7.0, bits({1, 2})));
    EXPECT_EQ(state.assignedLoop(0), 1u);
}

TEST(GridStateHold, PressingAKeyOverStackedLoopsStepsThroughThemAndPruningDropsGoneLoops)
{
    GridState state;
    state.cornerKey(key(0, 0, true, 0.0));
    state.updateHold(1.0);
    const std::uint32_t stacked[] = {2, 5};
    std::vector<std::uint32_t> chosen;
    for (int press = 0; press < 3; ++press) {
        // The same key over two loops yields index 0, then 1, then wraps to 0. The assignment made
        // between presses must not restart the stepping.
        const auto index = state.pick(0, packPadKey(3, 3), 2);
        ASSERT_TRUE(index);
        chosen.push_back(stacked[*index]);
        ASSERT_TRUE(state.assignPicked(0, stacked[*index], bits({2, 5})));
    }
    EXPECT_EQ(chosen, (std::vector<std::uint32_t>{2, 5, 2}));
    // With no loops under the key there is no index to return, and the empty result must be
    // checked before use.
    EXPECT_FALSE(state.pick(0, packPadKey(3, 3), 0));

    state.assign(4, 5);
    // Tile 0 ended on loop 2, which still exists. Tile 4 falls back to 0, meaning unassigned.
    state.pruneAssignments(bits({2}));
    EXPECT_EQ(state.assignedLoop(0), 2u);
    EXPECT_EQ(state.assignedLoop(4), 0u) << "loop 5 is gone";
    // A tile index beyond the maximum reads as unassigned instead of reaching past the stored
    // tiles.
    EXPECT_EQ(state.assignedLoop(kMaxTiles + 3), 0u);
}

TEST(GridInputQueueTest, TakesEverythingInOrderAndDropsPastItsBoundWithoutAllocating)
{
    GridInputQueue queue;
    EXPECT_FALSE(queue.pending());
    // The loop index doubles as the timestamp, so the last event taken reveals which ones were
    // kept.
    for (std::uint32_t i = 0; i < GridInputQueue::kCapacity + 10; ++i)
        queue.push(key(i % 16, 0, true, i));
    EXPECT_TRUE(queue.pending());
    EXPECT_EQ(queue.dropped(), 10u);

    // The guard starts after the pushes, so its counts cover the take and the reads below.
    yemt::test::RealtimeGuard guard;
    const auto& taken = queue.take();
    const auto size = taken.size();
    const auto last = taken.back().timeSeconds;
    // Counts are captured before the expectations, because the test framework may itself allocate.
    const auto counts = guard.counts();
    EXPECT_EQ(size, GridInputQueue::kCapacity);
    EXPECT_EQ(last, double(GridInputQueue::kCapacity - 1)) << "the oldest are kept, the newest dropped";
    EXPECT_FALSE(queue.pending());
    if (yemt::test::RealtimeGuard::available())
        EXPECT_TRUE(counts.clean());

    // A press and release 1 ms apart must both survive in order, not merge into one final state.
    // The earlier batch must not reappear either.
    queue.push(key(1, 1, true, 1.0));
    queue.push(key(1, 1, false, 1.001));
    const auto& next = queue.take();
    ASSERT_EQ(next.size(), 2u);
    EXPECT_TRUE(next[0].pressed);
    EXPECT_FALSE(next[1].pressed);
}

TEST(GridIsoKeyboard, KeysPlayADiatonicLayoutAFourthPerColumnAndAStepPerRow)
{
    // Rows run from the top and hold local columns 1 to 7, hence lx - 1 below. One row up is one
    // step of the C major scale and one column right is three, so 53 to 59 spans six semitones
    // where 48 to 53 spans five. Pitches repeat: (1, 0) and (2, 3) both play 48.
    const int table[8][7] = {
        {48, 53, 59, 64, 69, 74, 79}, {47, 52, 57, 62, 67, 72, 77}, {45, 50, 55, 60, 65, 71, 76},
        {43, 48, 53, 59, 64, 69, 74}, {41, 47, 52, 57, 62, 67, 72}, {40, 45, 50, 55, 60, 65, 71},
        {38, 43, 48, 53, 59, 64, 69}, {36, 41, 47, 52, 57, 62, 67},
    };
    for (std::uint32_t ly = 0; ly < 8; ++ly)
        for (std::uint32_t lx = 1; lx < 8; ++lx)
            EXPECT_EQ(gridIsoNote(lx, ly), table[ly][lx - 1]) << "key (" << lx << ", " << ly << ")";
}

TEST(GridIsoKeyboard, HeldNotesAreBoundedAndReleasedByVoiceOrTile)
{
    GridHeldNotes notes;
    const yemt::VoiceHandle a{0, 1}, b{1, 1};
    EXPECT_TRUE(notes.insert(packTileNoteKey(0, 60), a));
    EXPECT_TRUE(notes.insert(packTileNoteKey(1, 62), b));
    EXPECT_TRUE(notes.insert(packTileNoteKey(2, 64), a));
    std::vector<int> released;
    // The first callback selects entries and the second receives the note of each one removed.
    // Voice a holds notes 60 and 64, so b's note 62 stays.
    notes.releaseWhere([&](std::uint64_t, yemt::VoiceHandle voice) { return voice == a; },
                       [&](std::uint8_t note, yemt::VoiceHandle) { released.push_back(note); });
    // Sorting keeps the test from depending on the order of release.
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<int>{60, 64}));
    EXPECT_EQ(notes.take(packTileNoteKey(1, 62)), b);
    EXPECT_TRUE(notes.empty());

    // The container is empty here, and a different tile each time makes every key distinct, so
    // this fills it exactly.
    for (std::uint32_t i = 0; i < GridHeldNotes::kCapacity; ++i)
        ASSERT_TRUE(notes.insert(packTileNoteKey(i, 60), a));
    EXPECT_FALSE(notes.insert(packTileNoteKey(9999, 60), a)) << "full: the note is not started";
    // Tile 3 was inserted by the loop above, so this replaces its voice and needs no free place.
    EXPECT_TRUE(notes.insert(packTileNoteKey(3, 60), b)) << "a key already held is updated";
}

} // namespace grid_state_test

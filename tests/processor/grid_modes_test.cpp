// The tile modes and the LED frame without a processor: what the slice, mix
// and rate pads' keys stand for, the chord rules of held pad keys, the
// modulation queue's bound, and the LED frames of small scenes (a fake loop
// behind each tile) compared key by key with the expected level maps.
#include "processor/bridges/grid/GridHeldNotes.h"
#include "processor/bridges/grid/GridLedRenderer.h"
#include "processor/bridges/grid/GridPads.h"
#include "processor/modulation/GridModulationQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace grid_modes_test {

using namespace yemt;
using namespace yemt::grid;

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN fails every ordered comparison, so a plain clamp or nearest-value search can let it through.
// The tests below feed it to the rate, pan, volume, phase and head level inputs, and each of them
// must give one fixed answer.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(GridRatePad, KeysGiveQuantisedRatesFromMinusTwoToTwo)
{
    // Rows 0 to 3 as the layout gives them; row 7 - ly is row ly backwards
    // with the sign turned.
    const double top[4][7] = {
        {0, 0.3337, 0.6674, 1, 1.3348, 1.6625, 2},
        {-0.2855, 0.05, 0.3811, 0.7153, 1.0473, 1.3819, 1.7112},
        {-0.571, -0.2387, 0.1, 0.4278, 0.7622, 1.0968, 1.4306},
        {-0.8556, -0.5236, -0.1906, 0.1428, 0.4774, 0.8076, 1.1421},
    };
    // Four rows are enough for all 56 keys, because each pass also checks the key opposite through
    // the middle of the pad. For example (1, 1) gives -0.2855, so (7, 6) must give 0.2855.
    for (std::uint32_t ly = 0; ly < 4; ++ly)
        for (std::uint32_t lx = 1; lx <= 7; ++lx) {
            const double expected = top[ly][lx - 1];
            // The table holds four decimals, so the tolerance is half a unit of the last one.
            EXPECT_NEAR(ratePadRate(lx, ly), expected, 5e-5) << "key (" << lx << ", " << ly << ")";
            EXPECT_NEAR(ratePadRate(8 - lx, 7 - ly), -expected, 5e-5) << "key (" << 8 - lx << ", " << 7 - ly << ")";
        }

    // These cover both limits and the fine range near zero. 3.0 and the infinities stop at a
    // magnitude of 2 with their sign kept, 0.0449 drops to 0.04, 0.125 stays as it is, and NaN
    // becomes a standstill.
    const std::pair<double, double> cases[] = {
        {0.0, 0.0},     {1e-13, 0.0}, {0.0449, 0.04}, {-0.1, -0.1}, {3.0, 2.0},    {-9.0, -2.0},
        {0.125, 0.125}, {1.0, 1.0},   {kNaN, 0.0},    {kInf, 2.0},  {-kInf, -2.0},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_NEAR(quantizeGridRate(value), expected, 1e-9) << value;
    // Above 0.125 every result is a whole number of tenths of a semitone.
    for (double v = 0.13; v < 2.0; v += 0.0137) {
        // An octave doubles the rate and has 12 semitones, so log2 times 120 counts tenths of a
        // semitone: rate 1 gives 0 and rate 2 gives 120. The loop stays above zero, where the
        // logarithm is defined.
        const double tenths = std::log2(quantizeGridRate(v)) * 120.0;
        EXPECT_NEAR(tenths, std::round(tenths), 1e-6) << v;
    }
}

TEST(GridRatePad, TheNearestKeyOfARateIsTheFirstFromTheTop)
{
    // The rate 0.7 lies between 0.6674 on (3, 0) and 0.7153 on (4, 1). The distances are 0.0326
    // and 0.0153, so the key in row 1 wins although the other is nearer the top; the order of rows
    // matters just for equal distances.
    const struct {
        double rate;
        std::uint32_t lx, ly;
    } cases[] = {
        {1.0, 4, 0},
        {2.0, 7, 0},
        {-2.0, 1, 7},
        // 0 lies on (1, 0) and (7, 7): the top one wins.
        {0.0, 1, 0},
        {0.7, 4, 1},
        {-1.0, 4, 7},
    };
    for (const auto& c : cases) {
        const auto cell = nearestRatePadKey(c.rate);
        EXPECT_EQ(cell.lx, c.lx) << c.rate;
        EXPECT_EQ(cell.ly, c.ly) << c.rate;
    }
}

TEST(GridMixPad, ColumnsArePansAndRowsVolumesAndALoopFindsItsNearestKey)
{
    const double pans[] = {-1, -0.5, -0.25, 0, 0.25, 0.5, 1};
    const double volumes[] = {6, 3, 0, -3, -6, -9, -12};
    for (std::uint32_t lx = 1; lx <= 7; ++lx)
        EXPECT_EQ(mixPadPan(lx), pans[lx - 1]);
    for (std::uint32_t ly = 0; ly < 7; ++ly)
        EXPECT_EQ(mixPadVolumeDb(ly), volumes[ly]);
    // The bottom row is silence and not another 3 dB step, so it is compared with minus infinity
    // apart from the table.
    EXPECT_EQ(mixPadVolumeDb(7), -kInf);

    // Columns count from 0 here, one less than the key's lx. 0.375 is exactly between 0.25 and 0.5
    // and goes to the smaller index, 4; 0.75 goes to 5 in the same way. A pan of 2 ends at the
    // last column and NaN at the centre.
    const std::pair<double, int> columns[] = {{-1, 0}, {0.3, 4}, {0.375, 4}, {0.75, 5}, {2, 6}, {kNaN, 3}};
    for (const auto& [pan, column] : columns)
        EXPECT_EQ(nearestMixPadColumn(pan), column) << pan;
    // A volume at or within a hair of -160 dB counts as silent, while -159.9 and -100 still belong
    // to the -12 dB row, however far below it they are. Halfway values take the smaller row index:
    // -1.5 gives row 2 (0 dB) and 1.5 gives row 1 (3 dB). NaN falls back to 0 dB.
    const std::pair<double, int> rows[] = {
        {-kInf, 7}, {-160, 7}, {-159.999999999, 7}, {-159.9, 6}, {-100, 6}, {-1.5, 2},
        {1.5, 1},   {20, 0},   {kNaN, 2},           {kInf, 0},
    };
    for (const auto& [db, row] : rows)
        EXPECT_EQ(nearestMixPadRow(db), row) << db;
}

TEST(GridPadKeysTest, ChordsAndTheMostRecentlyPressedKeyDecideWhatAReleaseDoes)
{
    GridPadKeys pads;
    // The three values differ in pan alone, so the pan that a release hands back tells which held
    // key it came from.
    PadValues a, b, c;
    a.pan = -1;
    b.pan = 0;
    c.pan = 1;
    const auto key = [](std::uint32_t x, std::uint32_t y) { return packPadKey(x, y); };

    // Alone: not chorded, nothing else held.
    ASSERT_TRUE(pads.press(0, PadKind::mix, key(1, 0), a));
    auto released = pads.release(0, PadKind::mix, key(1, 0));
    ASSERT_TRUE(released);
    EXPECT_FALSE(released->chorded);
    EXPECT_FALSE(released->stillHeld);
    EXPECT_FALSE(pads.release(0, PadKind::mix, key(1, 0))) << "released once only";

    // Three keys: the release of one sees the latest of the others; every
    // key held when another went down is chorded.
    pads.press(0, PadKind::mix, key(1, 0), a);
    pads.press(0, PadKind::mix, key(2, 0), b);
    pads.press(0, PadKind::mix, key(3, 0), c);
    pads.press(0, PadKind::rate, key(4, 0), a); // another kind: not part of the chord
    pads.press(1, PadKind::mix, key(9, 0), a);  // another tile: neither
    // Keys (1, 0) and (3, 0) remain in this tile and kind. The later press was (3, 0), so its pan
    // of 1 comes back; once that key goes too, (1, 0) is the one left and gives -1.
    released = pads.release(0, PadKind::mix, key(2, 0));
    ASSERT_TRUE(released && released->stillHeld);
    EXPECT_TRUE(released->chorded);
    EXPECT_EQ(released->stillHeld->pan, 1.0);
    released = pads.release(0, PadKind::mix, key(3, 0));
    ASSERT_TRUE(released && released->stillHeld);
    EXPECT_EQ(released->stillHeld->pan, -1.0);
    released = pads.release(0, PadKind::mix, key(1, 0));
    ASSERT_TRUE(released);
    // The chord mark stays with a key until its release, even though by now no other mix key of
    // the tile is down.
    EXPECT_TRUE(released->chorded) << "the first key became chorded when the second went down";
    EXPECT_FALSE(released->stillHeld);
    // Held keys are counted per tile and kind, so the three mix releases in tile 0 leave these two
    // keys alone.
    EXPECT_EQ(pads.heldCount(0, PadKind::rate), 1u);
    EXPECT_EQ(pads.heldCount(1, PadKind::mix), 1u);

    // A tile's reset forgets its keys, not its sweeps; the capacity holds.
    pads.setSweeps(0, panSweep | rateSweep, panSweep);
    pads.clearTile(0);
    EXPECT_EQ(pads.heldCount(0, PadKind::rate), 0u);
    EXPECT_EQ(pads.sweeps(0), panSweep);
    // Unlike the reset of one tile, this drops the sweeps as well.
    pads.clearAll();
    EXPECT_EQ(pads.sweeps(0), 0);
    for (std::uint32_t i = 0; i < GridPadKeys::kCapacity; ++i)
        ASSERT_TRUE(pads.press(0, PadKind::slice, key(i, 0), a));
    // A new key needs a place of its own and is refused when none is left, whereas (5, 0) already
    // has one and can be pressed again. The number 999 must stay at or above kCapacity, or this
    // would press a key that is already held.
    EXPECT_FALSE(pads.press(0, PadKind::slice, key(999, 0), a));
    EXPECT_TRUE(pads.press(0, PadKind::slice, key(5, 0), b)) << "a key already held is pressed again";
}

TEST(GridModulationQueueTest, AFullQueueDropsAndCountsTheOldestSoTheNewestArrives)
{
    GridModulationQueue queue;
    // The pans run from 0 to kCapacity + 1. The last two pushes find the queue full and push out
    // pans 0 and 1, so what remains starts at 2 and ends at 257. That last number is written out
    // and has to change along with kCapacity.
    for (int i = 0; i < GridModulationQueue::kCapacity + 2; ++i) {
        GridModulationEvent event;
        event.pan = i;
        // True means that the new event went in, even when an older one had to go for it. The loss
        // shows in droppedCount alone.
        EXPECT_TRUE(queue.push(event)) << i;
    }
    EXPECT_EQ(queue.droppedCount(), 2u);
    std::array<GridModulationEvent, GridModulationQueue::kCapacity> taken{};
    ASSERT_EQ(queue.takeAll(taken), GridModulationQueue::kCapacity);
    EXPECT_EQ(*taken.front().pan, 2.0);
    EXPECT_EQ(*taken.back().pan, 257.0) << "the last value queued arrives";
    EXPECT_EQ(queue.takeAll(taken), 0);
    GridModulationEvent again;
    again.rate = 2.0;
    EXPECT_TRUE(queue.push(again)) << "the queue takes events again once emptied";
    ASSERT_EQ(queue.takeAll(taken), 1);
    EXPECT_EQ(*taken.front().rate, 2.0);
}

TEST(GridIsoKeyboard, ANoteDefaultsToItsKeyWithTheSmallestRowIndex)
{
    // Note 45 lies on (1, 2) and (2, 5); 36 only on (1, 7); 79 only on (7, 0).
    const struct {
        int note;
        std::uint32_t lx, ly;
    } keys[] = {{45, 1, 2}, {36, 1, 7}, {79, 7, 0}, {60, 4, 2}, {48, 1, 0}};
    // The keys fit a layout where a row up is one step of the C major scale and a column to the
    // right is three. Note 45 is five steps above 36: from (1, 7) that is five rows up to (1, 2),
    // or one column and two rows to (2, 5). Row 2 comes before row 5, so (1, 2) is the default.
    for (const auto& k : keys) {
        const auto cell = defaultIsoKey(static_cast<std::uint8_t>(k.note));
        ASSERT_TRUE(cell) << k.note;
        EXPECT_EQ(cell->lx, k.lx) << k.note;
        EXPECT_EQ(cell->ly, k.ly) << k.note;
    }
    // Below 36, above 79 and off the C major scale: no key.
    for (int note : {35, 80, 61, 127, 0})
        EXPECT_FALSE(defaultIsoKey(static_cast<std::uint8_t>(note))) << note;
}

// One loop behind tile 0 whose answers each scene sets.
class SceneSource : public GridLedSource {
public:
    LoopState loop;
    // By default the window spans the whole content, so a scene sets it only when it needs a
    // narrower one.
    LoopWindowResult window{EngineStatus::ok, 0.0, 1.0};
    std::vector<HeadSnapshot> heads;
    GridPatternStatus pattern;

    // The handle is ignored here and in the other answers, so with two loops in the list both
    // report the same state.
    LoopState loopState(VoiceHandle) const override { return loop; }
    LoopWindowResult loopWindowInContent(VoiceHandle) const override { return window; }
    HeadSnapshotList headSnapshots(VoiceHandle) const override
    {
        HeadSnapshotList list;
        list.heads = heads;
        return list;
    }
    GridPatternStatus patternStatus(std::uint32_t) const override { return pattern; }
};

HeadSnapshot noteHead(std::uint8_t note, double level)
{
    HeadSnapshot head;
    head.kind = kNoteHead;
    head.note = note;
    head.level = level;
    return head;
}

// Levels 0..15 as hex digits, one string per row.
std::vector<std::string> levelMap(const std::vector<float>& levels, int cols, int rows)
{
    std::vector<std::string> map;
    for (int y = 0; y < rows; ++y) {
        std::string row;
        for (int x = 0; x < cols; ++x) {
            // Levels lie row by row, so key (x, y) is at x + y * cols. Rounding to fifteenths
            // makes 0.6 the digit 9 and 0.2 the digit 3.
            const auto level = std::lround(levels[static_cast<std::size_t>(x + y * cols)] * 15.0f);
            // The clamp keeps the index inside the sixteen digits when a level falls outside 0 to
            // 1.
            row += "0123456789abcdef"[std::clamp<long>(level, 0, 15)];
        }
        map.push_back(row);
    }
    return map;
}

TEST(GridLedFrames, EachModeShowsItsLoopAsTheExpectedLevelMap)
{
    const VoiceHandle voice{0, 1};
    GridLoopList loops;
    loops.count = 1;
    // The second value is the loop's number, the one that assign takes, and not its index in the
    // list.
    loops.entries[0] = {voice, 1};

    const struct Scene {
        const char* name;
        GridTileMode mode;
        std::function<void(SceneSource&, GridEnvelopeBindings&)> set;
        // Rows run from top to bottom. The first digit of each is column 0, which holds the
        // corner, mode and transport keys; the other seven are the pad.
        std::vector<std::string> expected;
    } scenes[] = {
        {"keyboard, playing: the corner, the play key and the C keys",
         GridTileMode::isoKeyboard,
         [](SceneSource& s, GridEnvelopeBindings&) { s.loop.playing = 1; },
         {"f4000000", "00000040", "00004000", "00400000", "00000004", "00000400", "00040000", "f4000000"}},
        {"keyboard, recording, with pattern keys",
         GridTileMode::isoKeyboard,
         [](SceneSource& s, GridEnvelopeBindings&) {
             // Rows 4 to 6 of column 0 light for the recording loop and the two pattern flags. Row
             // 7 goes dark because this loop does not play.
             s.loop.recording = 1;
             s.pattern = {true, true};
         },
         {"f4000000", "00000040", "00004000", "00400000", "f0000004", "f0000400", "f0040000", "04000000"}},
        {"a note played from (2, 5) follows its envelope there; its other key shows it sounds",
         GridTileMode::isoKeyboard,
         [](SceneSource& s, GridEnvelopeBindings& b) {
             s.heads = {noteHead(45, 0.6)};
             // The bound key takes the head's level, 0.6 or digit 9. The note's other key, (1, 2),
             // gets a fixed 2, which says that the note sounds but was not played there.
             b.bind(VoiceHandle{0, 1}, 45, 2, 5);
         },
         {"f4000000", "00000040", "02004000", "00400000", "00000004", "00900400", "00040000", "04000000"}},
        {"without a binding the note lights its key in the smallest row index",
         GridTileMode::isoKeyboard,
         [](SceneSource& s, GridEnvelopeBindings&) { s.heads = {noteHead(45, 0.6)}; },
         {"f4000000", "00000040", "09004000", "00400000", "00000004", "00200400", "00040000", "04000000"}},
        {"a binding of the slot's earlier loop is not this loop's",
         GridTileMode::isoKeyboard,
         [](SceneSource& s, GridEnvelopeBindings& b) {
             s.heads = {noteHead(45, 0.6)};
             // The slot matches but the second number does not, so the binding must be passed over
             // and the note returns to its default key: 9 on (1, 2) and 2 on (2, 5).
             b.bind(VoiceHandle{0, 0}, 45, 2, 5);
         },
         {"f4000000", "00000040", "09004000", "00400000", "00000004", "00200400", "00040000", "04000000"}},
        {"a head level that is not a number shows dark; a C note's key keeps its own level",
         GridTileMode::isoKeyboard,
         [](SceneSource& s, GridEnvelopeBindings&) {
             // Neither level is usable. Note 45 keeps the 2 of a sounding note on both its keys,
             // and note 60's keys, (4, 2) and (5, 5), stay at the 4 of a C key instead of turning
             // to 2 or to full brightness.
             s.heads = {noteHead(45, kNaN), noteHead(60, kInf)};
         },
         {"f4000000", "00000040", "02004000", "00400000", "00000004", "00200400", "00040000", "04000000"}},
        {"slices: the window from 0.2 to 0.4, the play position at 0.3",
         GridTileMode::slices,
         [](SceneSource& s, GridEnvelopeBindings&) {
             // The 56 keys are numbered 0 to 55, seven to a row, and a phase times 55 is rounded
             // to the nearest. So 0.2 is key 11 at (5, 1), 0.4 is key 22 at (2, 3), and 0.3 gives
             // 16.5, which goes up to key 17 at (4, 2).
             s.window = {EngineStatus::ok, 0.2, 0.4};
             s.loop.contentPhase = 0.3;
         },
         {"00000000", "f0000444", "0444f444", "04400000", "00000000", "00000000", "00000000", "00000000"}},
        {"slices: a window past the content is limited to it; a phase that is not a number is the start",
         GridTileMode::slices,
         [](SceneSource& s, GridEnvelopeBindings&) {
             // 0.95 gives 52.25, so the window starts at key 52, (4, 7), and its end is held to
             // key 55. The play position lights key 0 although that lies outside the window.
             s.window = {EngineStatus::ok, 0.95, 7.0};
             s.loop.contentPhase = kNaN;
         },
         {"0f000000", "f0000000", "00000000", "00000000", "00000000", "00000000", "00000000", "00004444"}},
        {"mix: pan 0.3 and -100 dB light the 0.25 column in the -12 dB row",
         GridTileMode::mixPad,
         [](SceneSource& s, GridEnvelopeBindings&) {
             s.loop.pan = 0.3;
             s.loop.volumeDb = -100.0;
         },
         {"00000000", "00000000", "f0000000", "00000000", "00000000", "00000000", "00000f00", "00000000"}},
        {"mix: a silent loop lights the bottom row",
         GridTileMode::mixPad,
         [](SceneSource& s, GridEnvelopeBindings&) {
             s.loop.pan = -1.0;
             s.loop.volumeDb = -160.0;
         },
         {"00000000", "00000000", "f0000000", "00000000", "00000000", "00000000", "00000000", "0f000000"}},
        {"rate: an imported loop at its own speed 1 lights rate 1",
         GridTileMode::ratePad,
         [](SceneSource& s, GridEnvelopeBindings&) {
             // The pad shows the rate divided by the loop's multiplier, here exactly 1, on (4, 0).
             // The bare rate of 0.91875 would be nearer to 0.8556 and would light (7, 4) instead.
             s.loop.rateMultiplier = 44100.0 / 48000.0;
             s.loop.rate = 44100.0 / 48000.0;
         },
         {"0000f000", "00000000", "00000000", "f0000000", "00000000", "00000000", "00000000", "00000000"}},
        {"rate: backwards at -1.6",
         GridTileMode::ratePad,
         [](SceneSource& s, GridEnvelopeBindings&) { s.loop.rate = -1.6; },
         {"00000000", "00000000", "00000000", "f0000000", "00000000", "00000000", "00000000", "00f00000"}},
        {"a loop whose state is not available shows only the mode key",
         GridTileMode::mixPad,
         [](SceneSource& s, GridEnvelopeBindings&) {
             // Playing is set as well, to show that nothing else in a state with a failed status
             // reaches the frame: the play key stays dark.
             s.loop.status = EngineStatus::invalid_voice_id;
             s.loop.playing = 1;
         },
         {"00000000", "00000000", "f0000000", "00000000", "00000000", "00000000", "00000000", "00000000"}},
    };
    for (const auto& scene : scenes) {
        // State, bindings and source are new for each scene, so a binding or head from one cannot
        // light keys in the next.
        GridState state;
        GridEnvelopeBindings bindings;
        SceneSource source;
        scene.set(source, bindings);
        state.setMode(0, scene.mode);
        // The vector starts empty, so the renderer must size it to cols * rows before levelMap
        // reads it.
        std::vector<float> levels;
        renderGridLeds(8, 8, levels, 100.0, state, loops, bindings, source);
        EXPECT_EQ(levelMap(levels, 8, 8), scene.expected) << scene.name;
    }
}

TEST(GridLedFrames, EveryTileDrawsItsOwnLoopAndATileWithoutOneOnlyItsModeKey)
{
    // 16 x 16: tiles 0 and 1 on top, 2 and 3 below; two loops, so tiles 0
    // and 1 play them and tiles 2 and 3 have none. Tile 2 is assigned loop 2.
    GridLoopList loops;
    loops.count = 2;
    loops.entries[0] = {VoiceHandle{0, 1}, 1};
    loops.entries[1] = {VoiceHandle{1, 1}, 2};
    GridState state;
    state.assign(2, 2);
    state.setMode(1, GridTileMode::ratePad);
    state.setMode(2, GridTileMode::mixPad);
    state.setMode(3, GridTileMode::slices);
    GridEnvelopeBindings bindings;
    SceneSource source;
    source.loop.playing = 1;
    std::vector<float> levels;
    renderGridLeds(16, 16, levels, 100.0, state, loops, bindings, source);
    const auto map = levelMap(levels, 16, 16);
    // Tile 1 starts at column 8, so its rate key (4, 0) is column 12. The corner key lights in
    // tile 0 alone.
    EXPECT_EQ(map[0], "f40000000000f000") << "tile 1's rate key for rate 1";
    EXPECT_EQ(map[7], "f4000000f0000000") << "both play";
    // Row 10 is the third row of tile 2. The mix mode key and the 0 dB row both lie there, so one
    // string checks the two.
    EXPECT_EQ(map[10], "f000f00000000000") << "tile 2: the mix key and pan 0, 0 dB";
    EXPECT_EQ(map[15], "f000000000000000") << "tile 2 plays; tile 3 has no loop";
    EXPECT_EQ(map[9], "00000000f0000000") << "tile 3: only its slice mode key";
    for (int y = 8; y < 16; ++y)
        if (y != 9)
            EXPECT_EQ(map[static_cast<std::size_t>(y)].substr(8), "00000000") << "row " << y;
}

TEST(GridLedFrames, TheAssignOverlayNamesTheLoopsAndLightsTheHeldTilesLoop)
{
    // 16 x 8, loops 1 and 2 at pan 0 and 0 dB (the same block), tile 0
    // assigned loop 2 and held long.
    GridLoopList loops;
    loops.count = 2;
    loops.entries[0] = {VoiceHandle{0, 1}, 1};
    loops.entries[1] = {VoiceHandle{1, 1}, 2};
    GridState state;
    state.assign(0, 2);
    // Position and tile keep their defaults, which stand for tile 0's corner. The frame is drawn
    // at 100.5, so the key has been down for half a second and the overlay shows.
    GridInputEvent corner;
    corner.pressed = true;
    corner.timeSeconds = 100.0;
    state.cornerKey(corner);
    GridEnvelopeBindings bindings;
    SceneSource source;
    std::vector<float> levels;
    renderGridLeds(16, 8, levels, 100.5, state, loops, bindings, source);
    // Both loops fall on the same four middle keys, and the held tile's loop 2 shows there at full
    // level over loop 1. In the bottom row column 0 stands for loop 1 at 7 and column 1 for loop 2
    // at full level.
    const std::vector<std::string> expected = {
        "0000000000000000", "0000000000000000", "0000000000000000", "0000000ff0000000",
        "0000000ff0000000", "0000000000000000", "0000000000000000", "7f00000000000000",
    };
    EXPECT_EQ(levelMap(levels, 16, 8), expected);

    // Tile 1 held, with only loop 1: the tile has no loop, so loop 1's block
    // shows its 0.2 and its bottom key 7/15.
    GridState other;
    corner.x = 8;
    corner.tile = 1;
    other.cornerKey(corner);
    // The second entry stays in the array but no longer counts, so tile 1 has no loop to play.
    loops.count = 1;
    // The levels still hold the frame before, so this also checks that old values are overwritten:
    // the middle block must fall from f to 3 and loop 2's bottom key must go dark.
    renderGridLeds(16, 8, levels, 100.5, other, loops, bindings, source);
    const std::vector<std::string> alone = {
        "0000000000000000", "0000000000000000", "0000000000000000", "0000000330000000",
        "0000000330000000", "0000000000000000", "0000000000000000", "7000000000000000",
    };
    EXPECT_EQ(levelMap(levels, 16, 8), alone);
}

} // namespace grid_modes_test

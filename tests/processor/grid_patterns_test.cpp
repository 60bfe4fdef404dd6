// The grid's key patterns: recording and quantising from grid times, replay
// timing block by block (wraps inside a block, events on the wrap, patterns
// far shorter than a block), the note-offs owed by a pattern that stops in
// any of the ways it can, the JSON forms read from hostile input, and a real
// processor recording keys, replaying them without touching the heap, and
// bringing patterns and tile assignments back through its state chunk.
#include "processor/bridges/grid/GridPatternJson.h"
#include "processor/bridges/grid/GridPatterns.h"
#include "processor/bridges/grid/GridTrace.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace grid_patterns_test {

using namespace yemt::grid;
using yemt::VoiceHandle;

// About 5.33 ms. The playback tests pass this to the store as the length of one audio block, so
// pattern time there grows by block lengths and not by a clock.
constexpr double kBlockSeconds = 256.0 / 48000.0;

// The same note number has to go into the on and the off, because the tests match a release to its
// start by note. The fields not set here keep the defaults of GridAction, which is why a traced
// note shows only its number.
GridAction noteAction(bool on, std::uint8_t note)
{
    GridAction action;
    action.type = static_cast<std::uint8_t>(on ? GridEventType::noteOn : GridEventType::noteOff);
    action.midiNote = note;
    return action;
}

// The position given here doubles as a label: several patterns use a cut's own event time as its
// value, so a mismatch is easy to read.
GridAction sliceCut(double a)
{
    GridAction action;
    action.type = static_cast<std::uint8_t>(GridEventType::sliceCut);
    action.normalizedA = a;
    return action;
}

// One tile's playback, advanced block by block on one voice.
struct Player {
    // Held by reference, so the store has to outlive the player. Tests also change the store
    // directly between two calls to advance, and the player sees it at once.
    GridPatternStore& store;
    // Given to each playing tile alike, so one player can drive several tiles on one loop.
    // Changing it between blocks stands for the tile moving to another loop, and resetting it for
    // a tile that has no loop.
    std::optional<VoiceHandle> voice = VoiceHandle{0, 1};

    // Returns what fired in the next dt seconds, in firing order. The returned vector allocates,
    // so the code under the heap guard uses advanceInPlace instead.
    std::vector<GridPlaybackAction> advance(double dt)
    {
        std::array<std::uint32_t, GridPatternStore::kMaxPatterns> tiles{};
        std::array<std::optional<VoiceHandle>, GridPatternStore::kMaxPatterns> voices{};
        // Asked again for each block, since a test may have started or stopped a pattern since the
        // last one. Entries from count onwards keep their zero or empty values.
        const auto count = store.playingTiles(tiles);
        for (std::size_t i = 0; i < count; ++i)
            voices[i] = voice;
        // Called even when count is 0: a pattern that has just stopped may still owe note-offs,
        // and they come out through this call. Returning early with no tile playing would lose
        // them.
        const auto batch = store.advance(dt, tiles, voices, count);
        // The two pointers select the vector's range constructor, so a count of 0 gives an empty
        // vector.
        return {batch.actions, batch.actions + batch.count};
    }
    // The same without a copy of what fired (nothing here touches the heap).
    std::size_t advanceInPlace(double dt)
    {
        std::array<std::uint32_t, GridPatternStore::kMaxPatterns> tiles{};
        std::array<std::optional<VoiceHandle>, GridPatternStore::kMaxPatterns> voices{};
        const auto count = store.playingTiles(tiles);
        for (std::size_t i = 0; i < count; ++i)
            voices[i] = voice;
        return store.advance(dt, tiles, voices, count).count;
    }
};

// Fills the members in their declared order and checks nothing: an unsorted list or a length
// shorter than the last event would reach the store as written.
StoredGridPattern pattern(std::uint32_t tile, double duration, std::vector<GridPatternEvent> events)
{
    return StoredGridPattern{tile, duration, std::move(events)};
}

// Keeps the order of the events, so comparing the result with a list checks both the values and
// the sorting.
std::vector<double> times(const std::vector<GridPatternEvent>& events)
{
    std::vector<double> result;
    for (const auto& event : events)
        result.push_back(event.timeSeconds);
    return result;
}

// Returns 0 for a tile without a stored pattern. That can't be mistaken for the length of the
// pattern tested with it, which is at least a millisecond.
double durationOf(const GridPatternStore& store, std::uint32_t tile)
{
    for (const auto& p : store.snapshot())
        if (p.tile == tile)
            return p.durationSeconds;
    return 0.0;
}

TEST(GridPatternRecorder, TimesStartAtTheFirstKeyAndAreQuantisedToTheBarFraction)
{
    EXPECT_EQ(gridPatternQuantizeSeconds(0, 120.0), 0.0);
    // The first argument is a choice and not a divisor. With four beats to the bar, a bar at 120
    // BPM lasts 2 s and choice 4 is a quarter of it, 0.5 s; choice 6 at 60 BPM is the whole bar of
    // 4 s.
    EXPECT_DOUBLE_EQ(gridPatternQuantizeSeconds(4, 120.0), 0.5);
    EXPECT_DOUBLE_EQ(gridPatternQuantizeSeconds(6, 60.0), 4.0);
    // The tempo counts as 300 here: a bar is then 0.8 s and choice 1, a 32nd of it, is 0.025 s.
    // Taken at 1000 BPM it would be 0.0075 s.
    EXPECT_DOUBLE_EQ(gridPatternQuantizeSeconds(1, 1000.0), 4.0 * 60.0 / 300.0 / 32.0);
    // A choice past the last one behaves like choice 0, and a unit of 0 means no quantising, as
    // the call with 0.3 below shows.
    EXPECT_EQ(gridPatternQuantizeSeconds(7, 120.0), 0.0);
    EXPECT_DOUBLE_EQ(quantizeGridPatternTime(0.25, 0.5), 0.5); // halves away from zero
    EXPECT_DOUBLE_EQ(quantizeGridPatternTime(-3.0, 0.5), 0.0);
    EXPECT_DOUBLE_EQ(quantizeGridPatternTime(0.3, 0.0), 0.3);

    // In the second row the key 0.30 s after the first is 0.6 of a unit and rounds to 0.5, and the
    // stop at 0.90 gives a length of 1.0. In the last row 1.8 s is 3.6 units and rounds to 2.0;
    // since that lies beyond the stop at 1.0, the event sets the length.
    const struct {
        const char* name;
        double unit;
        std::vector<double> keyTimes;
        double stopAt;
        std::vector<double> expectedTimes;
        double expectedDuration;
    } cases[] = {
        {"unquantised", 0.0, {10.0, 10.25, 10.75}, 11.30, {0.0, 0.25, 0.75}, 1.30},
        {"1/4 bar at 120 BPM", 0.5, {10.0, 10.30}, 10.90, {0.0, 0.5}, 1.0},
        {"a stop on a unit boundary adds no unit", 0.5, {10.0, 10.5}, 11.0, {0.0, 0.5}, 1.0},
        {"the last key beyond the stop press", 0.5, {10.0, 11.8}, 11.0, {0.0, 2.0}, 2.0},
    };
    for (const auto& c : cases) {
        GridPatternStore store;
        // Recording is armed a second or more before the first key. The expected times start at 0
        // all the same, so the wait before playing is not part of the pattern.
        store.toggleRecording(0, 9.0, c.unit);
        EXPECT_TRUE(store.status(0).recording) << c.name;
        for (const double t : c.keyTimes)
            ASSERT_TRUE(store.record(0, noteAction(true, 60), t, c.unit)) << c.name;
        // The same call that started the recording ends it, and its report describes the finished
        // pattern.
        const auto report = store.toggleRecording(0, c.stopAt, c.unit);
        EXPECT_FALSE(report.recording) << c.name;
        // Exact comparison works because these differences and multiples of 0.5 have exact binary
        // forms. The length below needs a tolerance, since 11.30 has none.
        EXPECT_EQ(times(store.eventsOf(0)), c.expectedTimes) << c.name;
        EXPECT_NEAR(report.durationSeconds, c.expectedDuration, 1e-9) << c.name;
    }

    // Keys of a tile that does not record, or at a non-finite time, are not kept.
    GridPatternStore store;
    EXPECT_FALSE(store.record(0, noteAction(true, 60), 1.0, 0.0));
    // Tile 1 now records, so the next refusal shows that recording is a matter of each tile: a key
    // of tile 0 is still turned away.
    store.toggleRecording(1, 0.0, 0.0);
    EXPECT_FALSE(store.record(0, noteAction(true, 60), 1.0, 0.0));
    EXPECT_FALSE(store.record(1, noteAction(true, 60), std::numeric_limits<double>::quiet_NaN(), 0.0));
    EXPECT_TRUE(store.eventsOf(1).empty());
}

TEST(GridPatternRecorder, PlaybackFromTheMenuEndsARecordingWithItsOwnLength)
{
    // A single key, then row 5 straight away: the event at 0 and one unit
    // of length (a millisecond unquantised).
    for (const double unit : {0.5, 0.0}) {
        GridPatternStore store;
        store.toggleRecording(0, 1.0, unit);
        store.record(0, noteAction(true, 60), 2.0, unit);
        // No time is passed here, so the length can't come from a stop press as it does with
        // toggleRecording. It comes from the last event, at 0, and the smallest length that keeps
        // the pattern playable: 0.5 s with the unit, 0.001 s without.
        const auto report = store.togglePlayback(0, unit);
        EXPECT_TRUE(report.playing);
        EXPECT_FALSE(report.recording);
        EXPECT_DOUBLE_EQ(report.durationSeconds, unit > 0.0 ? unit : 0.001);
        EXPECT_TRUE(store.status(0).playing);
    }

    // A recording without a key ends empty, and row 5 cannot play it.
    GridPatternStore store;
    store.toggleRecording(0, 1.0, 0.0);
    // The two seconds between the presses count for nothing without a key. There is no pattern to
    // store, so the play request below is refused and the snapshot stays empty.
    EXPECT_EQ(store.toggleRecording(0, 3.0, 0.0).events, 0u);
    EXPECT_FALSE(store.togglePlayback(0, 0.0).playing);
    EXPECT_FALSE(store.active());
    EXPECT_TRUE(store.snapshot().empty());

    // A new recording stops playback and drops the old events.
    store.toggleRecording(0, 1.0, 0.0);
    store.record(0, noteAction(true, 60), 1.5, 0.0);
    store.togglePlayback(0, 0.0);
    ASSERT_TRUE(store.status(0).playing);
    // On a tile that plays, this call starts a recording. The old events go at this moment and not
    // when the new recording ends, so backing out of it doesn't bring them back.
    store.toggleRecording(0, 5.0, 0.0);
    EXPECT_FALSE(store.status(0).playing);
    EXPECT_TRUE(store.status(0).recording);
    EXPECT_TRUE(store.eventsOf(0).empty());
}

// With the debug trace on, ending a recording (discarded by a new one, kept
// by row 4, ended by row 5's playback) writes its length and every event, and
// playback writes each event it queues with the span of the block it fell in.
TEST(GridPatternTrace, RecordingStopsAndQueuedPlaybackEventsAreWrittenLineByLine)
{
    const yemt::test::ScopedEnv traceOn("YEMT_DEBUG_MONOME_PATTERN", "1");
    yemt::prepareGridPatternDebug();
    yemt::test::LogCapture log;
    GridPatternStore store;
    Player player{store};
    // Drains what the store has traced into the log, then takes the lines and clears them. Without
    // the clear, each step would also be compared with the output of the steps before it.
    const auto written = [&] {
        yemt::drainGridPatternDebug();
        auto lines = log.lines();
        log.clear();
        return lines;
    };

    // The steps share one store and one player and depend on their order: each goes on from the
    // recording or playback position the last one left. An empty list of lines means that the step
    // must write nothing.
    const struct {
        const char* step;
        std::function<void()> act;
        std::vector<std::string> lines;
    } steps[] = {
        {"row 4 starts a recording",
         [&] { store.toggleRecording(0, 9.0, 0.0); },
         {"[MONOME_PATTERN] record_stop tile=0 keep=0 events=0 duration=0.000000"}},
        {"row 4 ends it at 11.30 s",
         [&] {
             // The trace gives times counted from this first key, so the key at 10.25 is written
             // as 0.25 and the stop at 11.3 as a length of 1.3. The cut sets one position, and the
             // second is written with its default of 0.
             store.record(0, noteAction(true, 60), 10.0, 0.0);
             store.record(0, noteAction(false, 60), 10.25, 0.0);
             store.record(0, sliceCut(0.5), 10.75, 0.0);
             store.toggleRecording(0, 11.3, 0.0);
         },
         {"[MONOME_PATTERN] record_stop tile=0 keep=1 events=3 duration=1.300000",
          "[MONOME_PATTERN] record_event tile=0 idx=0 t=0.000000 note_on note=60",
          "[MONOME_PATTERN] record_event tile=0 idx=1 t=0.250000 note_off note=60",
          "[MONOME_PATTERN] record_event tile=0 idx=2 t=0.750000 slice_cut a=0.500000 b=0.000000"}},
        {"row 5 plays it", [&] { store.togglePlayback(0, 0.0); }, {}},
        {"the first block",
         [&] { player.advance(0.1); },
         {"[MONOME_PATTERN] playback_queue tile=0 note_on note=60 evt=0.000000 start=0.000000 end=0.100000 "
          "cursor=0.000000"}},
        {"the second block",
         [&] { player.advance(0.2); },
         {"[MONOME_PATTERN] playback_queue tile=0 note_off note=60 evt=0.250000 start=0.100000 end=0.300000 "
          "cursor=0.100000"}},
        {"row 5 ends a one-note recording on tile 1",
         [&] {
             // Tile 0 is still playing here, but no block is advanced, so no queue line is
             // expected. Starting the recording already writes a stop line with keep=0, even
             // though there was nothing to discard; ending it writes the other, with the
             // one-millisecond length.
             store.toggleRecording(1, 20.0, 0.0);
             store.record(1, noteAction(true, 48), 20.5, 0.0);
             store.togglePlayback(1, 0.0);
         },
         {"[MONOME_PATTERN] record_stop tile=1 keep=0 events=0 duration=0.000000",
          "[MONOME_PATTERN] record_stop tile=1 keep=1 events=1 duration=0.001000",
          "[MONOME_PATTERN] record_event tile=1 idx=0 t=0.000000 note_on note=48"}},
    };
    for (const auto& step : steps) {
        step.act();
        EXPECT_EQ(written(), step.lines) << step.step;
    }
}

TEST(GridPatternPlayback, EventsFireInTheBlockTheirTimeFallsIn)
{
    // Four slice cuts a quarter second apart in a one-second pattern, replayed
    // in 256-frame blocks at 48 kHz for three seconds.
    GridPatternStore store;
    store.replace({pattern(
        0, 1.0, {{0.0, sliceCut(0.0)}, {0.25, sliceCut(0.25)}, {0.5, sliceCut(0.5)}, {0.75, sliceCut(0.75)}})});
    store.togglePlayback(0, 0.0);
    Player player{store};
    std::vector<std::pair<long, double>> fired; // block, event time
    // This makes 543 blocks, ending a little before 2.9 s. The event at 2.75 s is inside and the
    // fourth start at 3.0 s is not, which gives three rounds of four events.
    const long blocks = static_cast<long>(2.9 / kBlockSeconds);
    for (long block = 0; block < blocks; ++block)
        for (const auto& action : player.advance(kBlockSeconds))
            fired.emplace_back(block, action.timeSeconds);
    ASSERT_EQ(fired.size(), 12u);
    // Event 5, for example, is the second event of the second round: it is due at 1.25 s, which is
    // 234.375 blocks, so it has to fire in block 234.
    for (std::size_t i = 0; i < fired.size(); ++i) {
        // Pattern time is the sum of block durations: event k of wrap w fires
        // in the block that spans w + t_k.
        const double at = std::floor(static_cast<double>(i) / 4.0) + 0.25 * static_cast<double>(i % 4);
        // Event 8 is due at 2.0 s, exactly where block 375 begins. The small addition keeps a
        // division that comes out a hair low from being floored to 374.
        EXPECT_EQ(fired[i].first, static_cast<long>(std::floor(at / kBlockSeconds + 1e-9))) << "event " << i;
        // The time reported is the position inside the pattern, so it repeats in each round
        // instead of growing with the playing time.
        EXPECT_DOUBLE_EQ(fired[i].second, 0.25 * static_cast<double>(i % 4));
    }
}

TEST(GridPatternPlayback, ABlockAcrossTheWrapFiresTheEndThenTheStartAndTheLengthEventWithTheStart)
{
    GridPatternStore store;
    store.replace({pattern(0, 1.0,
                           {{0.0, sliceCut(0.0)},
                            {0.02, sliceCut(0.02)},
                            {0.5, sliceCut(0.5)},
                            {0.97, sliceCut(0.97)},
                            {1.0, sliceCut(1.0)}})});
    store.togglePlayback(0, 0.0);
    Player player{store};
    // To 0.95 s: the events at 0, 0.02 and 0.5.
    EXPECT_EQ(player.advance(0.95).size(), 3u);
    // 0.95 to 1.05: 0.97 and 1.0 before the wrap, then 0 and 0.02, in that order.
    std::vector<double> order;
    for (const auto& action : player.advance(0.1))
        order.push_back(action.timeSeconds);
    EXPECT_EQ(order, (std::vector<double>{0.97, 1.0, 0.0, 0.02}));
    // The event at the length and the one at 0 fire together at every wrap.
    order.clear();
    // The last block left the position at 0.05. Adding 0.96 gives 1.01, so this block wraps once
    // and stops at 0.01: the start fires again, but 0.02 is not yet due.
    for (const auto& action : player.advance(0.96))
        order.push_back(action.timeSeconds);
    EXPECT_EQ(order, (std::vector<double>{0.5, 0.97, 1.0, 0.0}));
}

TEST(GridPatternPlayback, APatternFarShorterThanABlockWrapsABoundedNumberOfTimesAndStaysInTime)
{
    GridPatternStore store;
    // Read from a file that claims nanoseconds: played as a millisecond.
    store.replace(gridPatternsFromVar(juce::JSON::parse(
        R"({"0": {"durationSeconds": 1e-9, "events": [{"timeSeconds": 0, "type": 2, "normalizedA": 0.5}]}})")));
    EXPECT_DOUBLE_EQ(durationOf(store, 0), 0.001);
    store.togglePlayback(0, 0.0);
    Player player{store};
    // These blocks span about 21, 500 and 10000 lengths of the pattern. It has one event, so the
    // number fired is the number of rounds played, and the limit on wraps bounds both the work and
    // the output of one block.
    for (const double dt : {0.0213, 0.5, 10.0}) {
        const auto fired = player.advance(dt);
        EXPECT_LE(fired.size(), static_cast<std::size_t>(GridPatternStore::kMaxWrapsPerBlock)) << dt;
        EXPECT_GE(fired.size(), 1u) << dt;
    }
    // After the skip it keeps its pace: one or two starts in 1.5 ms.
    const auto next = player.advance(0.0015).size();
    EXPECT_GE(next, 1u);
    // The block covers one and a half lengths, so the count depends on where the position stood.
    // More than two would mean that the rounds skipped above were being played late.
    EXPECT_LE(next, 2u);
}

TEST(GridPatternPlayback, NoNoteIsLeftSoundingHoweverAPatternStops)
{
    const VoiceHandle first{0, 1};
    const VoiceHandle second{1, 1};
    // The note starts at 0 and its note-off comes at 0.9 of a second.
    const auto heldNote = [] {
        return std::vector<StoredGridPattern>{
            pattern(0, 1.0, {{0.0, noteAction(true, 60)}, {0.9, noteAction(false, 60)}})};
    };
    // Reduces a batch to its note-offs, each with the slot it is sent to. A release sent to the
    // wrong loop, a missing one and a doubled one all make the comparison fail.
    const auto releases = [](const std::vector<GridPlaybackAction>& fired) {
        std::vector<std::pair<std::uint32_t, int>> offs; // voice slot, note
        for (const auto& action : fired)
            if (action.action.type == static_cast<std::uint8_t>(GridEventType::noteOff))
                offs.emplace_back(action.voice.slot, action.action.midiNote);
        return offs;
    };
    const struct {
        const char* name;
        // Each way acts between two blocks. It gets the player as well as the store because losing
        // the loop is not a call on the store: it shows only in the voice handed over with the
        // next block.
        std::function<void(GridPatternStore&, Player&)> stop;
    } ways[] = {
        {"toggled off", [](GridPatternStore& s, Player&) { s.togglePlayback(0, 0.0); }},
        {"a new recording", [](GridPatternStore& s, Player&) { s.toggleRecording(0, 5.0, 0.0); }},
        {"its tile has no loop any more", [](GridPatternStore&, Player& p) { p.voice.reset(); }},
        {"every pattern replaced", [&](GridPatternStore& s, Player&) { s.replace(heldNote()); }},
        {"every pattern cleared", [](GridPatternStore& s, Player&) { s.replace({}); }},
    };
    for (const auto& way : ways) {
        GridPatternStore store;
        store.replace(heldNote());
        store.togglePlayback(0, 0.0);
        Player player{store, first};
        // The block reaches 0.1 s and the pattern's own note-off lies at 0.9 s, so the note is
        // sounding when the pattern is stopped. Without that, no release would be owed and the
        // checks below would prove nothing.
        ASSERT_EQ(player.advance(0.1).size(), 1u) << way.name; // the note-on
        way.stop(store, player);
        // A stopped pattern keeps the store active until its release has gone out. A caller that
        // ceased advancing as soon as nothing plays would leave the note sounding.
        EXPECT_TRUE(store.active()) << way.name << ": the release is owed";
        const auto fired = player.advance(0.1);
        // The release names the voice the note started on. This matters most for the tile without
        // a loop, where the player has no voice left to offer.
        EXPECT_EQ(releases(fired), (std::vector<std::pair<std::uint32_t, int>>{{first.slot, 60}})) << way.name;
        // This covers the tile without a loop too, although nothing switched its pattern off: the
        // missing voice alone ends playback.
        EXPECT_FALSE(store.active()) << way.name;
        EXPECT_TRUE(releases(player.advance(0.1)).empty()) << way.name << ": released once";
    }

    // The tile moves to another loop while the note sounds: its note-off
    // still ends it where it started, and the next note-on starts afresh.
    GridPatternStore store;
    store.replace(heldNote());
    store.togglePlayback(0, 0.0);
    Player player{store, first};
    player.advance(0.1);
    player.voice = second;
    // The block runs from 0.1 to 0.95 s and so passes the note-off at 0.9. It goes to the first
    // loop, although the tile now belongs to the second.
    EXPECT_EQ(releases(player.advance(0.85)), (std::vector<std::pair<std::uint32_t, int>>{{first.slot, 60}}));
    // From 0.95 to 1.05 s the pattern wraps, and the note-on at 0 is the one event in that span.
    // It takes the voice the tile has now.
    const auto wrapped = player.advance(0.1);
    ASSERT_EQ(wrapped.size(), 1u);
    EXPECT_EQ(wrapped[0].voice, second);
    // And when it moves while the note sounds, the next note-on ends it on
    // the old loop first.
    GridPatternStore retrigger;
    // This pattern has no note-off at all, so the note from the first round is still sounding when
    // the second begins.
    retrigger.replace({pattern(0, 0.5, {{0.0, noteAction(true, 60)}})});
    retrigger.togglePlayback(0, 0.0);
    Player again{retrigger, first};
    again.advance(0.1);
    again.voice = second;
    // The block runs from 0.1 to 0.6 s and wraps at 0.5. The repeated note-on would leave note 60
    // without an owner on the first loop, so a release goes there first.
    EXPECT_EQ(releases(again.advance(0.5)), (std::vector<std::pair<std::uint32_t, int>>{{first.slot, 60}}));
}

TEST(GridPatternJson, HostileAndOddValuesAreReadMemberByMember)
{
    const double inf = std::numeric_limits<double>::infinity();
    // A faulty member costs as little as possible: a bad event is dropped alone, and a pattern
    // goes when no event is left. Lengths are then raised to the last event or to 0.001 s,
    // whichever is more, so 0.3 with an event at 0.5 becomes 0.5.
    const struct {
        const char* name;
        const char* json;
        // tile, duration and event times of what is kept; -1 tile: nothing kept
        std::int64_t tile;
        double duration;
        std::vector<double> eventTimes;
    } cases[] = {
        {"events sorted, length raised to the last",
         R"({"0": {"durationSeconds": 0.3, "events": [{"timeSeconds": 0.5}, {"timeSeconds": 0.25}]}})",
         0,
         0.5,
         {0.25, 0.5}},
        {"one event at 0 and no length",
         R"({"3": {"durationSeconds": 0, "events": [{"timeSeconds": 0}]}})",
         3,
         0.001,
         {0.0}},
        {"a length of nanoseconds",
         R"({"0": {"durationSeconds": 3e-9, "events": [{"timeSeconds": 1e-10}]}})",
         0,
         0.001,
         {1e-10}},
        {"no events", R"({"0": {"durationSeconds": 1, "events": []}})", -1, 0.0, {}},
        {"events missing", R"({"0": {"durationSeconds": 1}})", -1, 0.0, {}},
        {"events not an array", R"({"0": {"durationSeconds": 1, "events": {"timeSeconds": 0}}})", -1, 0.0, {}},
        {"negative time dropped, missing time at 0",
         R"({"0": {"durationSeconds": 1, "events": [{"timeSeconds": -0.5}, {"type": 0}]}})",
         0,
         1.0,
         {0.0}},
        {"time as text", R"({"0": {"durationSeconds": 1, "events": [{"timeSeconds": "0.5s"}]}})", 0, 1.0, {0.5}},
        {"length as text that is no number",
         R"({"0": {"durationSeconds": "long", "events": [{"timeSeconds": 0.2}]}})",
         0,
         0.2,
         {0.2}},
        {"elements that are not objects skipped",
         R"({"0": {"durationSeconds": 1, "events": [1, "x", [], null, {"timeSeconds": 0.1}]}})",
         0,
         1.0,
         {0.1}},
        {"a name that is no number is tile 0", R"({"abc": {"durationSeconds": 1, "events": [{}]}})", 0, 1.0, {0.0}},
        {"a negative tile skipped", R"({"-1": {"durationSeconds": 1, "events": [{}]}})", -1, 0.0, {}},
        {"a tile no grid has skipped",
         R"({"99999999999999999999": {"durationSeconds": 1, "events": [{}]}})",
         -1,
         0.0,
         {}},
        {"a later member for the same tile wins",
         R"({"1": {"durationSeconds": 1, "events": [{}]}, "01": {"durationSeconds": 2, "events": [{"timeSeconds": 1.5}]}})",
         1,
         2.0,
         {1.5}},
        {"a later empty member leaves the earlier",
         R"({"1": {"durationSeconds": 1, "events": [{}]}, " 1": {"durationSeconds": 2, "events": []}})",
         1,
         1.0,
         {0.0}},
        {"pattern values that are not objects", R"({"0": 5, "1": [1, 2], "2": "x"})", -1, 0.0, {}},
        {"an array at the top", R"([{"durationSeconds": 1, "events": [{}]}])", -1, 0.0, {}},
        {"not JSON at all", "not json", -1, 0.0, {}},
    };
    for (const auto& c : cases) {
        // JUCE's parser returns a void value for text it can't read, so the row that isn't JSON
        // checks that such a value gives an empty list.
        const auto patterns = gridPatternsFromVar(juce::JSON::parse(c.json));
        if (c.tile < 0) {
            EXPECT_TRUE(patterns.empty()) << c.name;
            continue;
        }
        // Has to stop the test on failure, because the checks below index the first pattern.
        ASSERT_EQ(patterns.size(), 1u) << c.name;
        EXPECT_EQ(patterns[0].tile, static_cast<std::uint32_t>(c.tile)) << c.name;
        EXPECT_NEAR(patterns[0].durationSeconds, c.duration, 1e-12) << c.name;
        EXPECT_EQ(times(patterns[0].events), c.eventTimes) << c.name;
    }

    // Integers are limited as doubles before they narrow; non-finite values
    // (which a hand-made var can hold) drop their event.
    const struct {
        // Types are held to 0 to 3 and notes to 0 to 127, and fractions are cut off: 7 becomes 3,
        // 300 becomes 127, 2.9 becomes 2. Text counts by its leading number and true counts as 1.
        juce::var type, note, a, time;
        bool kept;
        int expectedType, expectedNote;
    } values[] = {
        {7, 300, 0.5, 0.0, true, 3, 127},
        {-2, -5, 0.5, 0.0, true, 0, 0},
        {2.9, 60.7, 0.5, 0.0, true, 2, 60},
        {1e300, -1e300, 0.5, 0.0, true, 3, 0},
        {juce::int64(1) << 62, -(juce::int64(1) << 62), 0.5, 0.0, true, 3, 0},
        {true, "64 and more", 0.5, 0.0, true, 1, 64},
        {inf, 60, 0.5, 0.0, false, 0, 0},
        {0, std::nan(""), 0.5, 0.0, false, 0, 0},
        {0, 60, -inf, 0.0, false, 0, 0},
        {0, 60, 0.5, inf, false, 0, 0},
    };
    for (const auto& v : values) {
        auto* event = new juce::DynamicObject();
        // The var shares ownership of the new object through its reference count, so it frees it.
        // The raw pointer stays usable for filling the object in while the holder lives.
        juce::var eventHolder(event);
        event->setProperty("timeSeconds", v.time);
        event->setProperty("type", v.type);
        event->setProperty("midiNote", v.note);
        event->setProperty("normalizedA", v.a);
        auto* p = new juce::DynamicObject();
        juce::var patternHolder(p);
        p->setProperty("durationSeconds", inf); // a length that is not finite counts as none
        p->setProperty("events", juce::Array<juce::var>{eventHolder});
        auto* root = new juce::DynamicObject();
        juce::var rootHolder(root);
        root->setProperty("0", patternHolder);
        const auto patterns = gridPatternsFromVar(rootHolder);
        // The pattern has a single event, so dropping that event leaves it empty and the whole
        // pattern disappears. This is how the rows with a value that isn't finite show up.
        ASSERT_EQ(patterns.size(), v.kept ? 1u : 0u) << juce::JSON::toString(rootHolder, true);
        if (!v.kept)
            continue;
        EXPECT_EQ(patterns[0].events[0].action.type, v.expectedType) << juce::JSON::toString(rootHolder, true);
        EXPECT_EQ(patterns[0].events[0].action.midiNote, v.expectedNote) << juce::JSON::toString(rootHolder, true);
        EXPECT_DOUBLE_EQ(patterns[0].durationSeconds, 0.001);
    }

    // Assignments: numbers only, truncated, at least 1.
    const auto assignments = tileAssignmentsFromVar(
        juce::JSON::parse(R"({"2": 3.9, "3": 0, "4": "5", "5": true, "-1": 2, "x": 4, "6": 1e300, "7": 16, "8": {}})"));
    // Pairs are tile, then loop, in the order of the members. The 0, the text, the true, the
    // negative tile and the object are left out; 3.9 is cut to 3, the name x reads as tile 0, and
    // 1e300 is held to 255.
    EXPECT_EQ(assignments, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 3}, {0, 4}, {6, 255}, {7, 16}}));
}

TEST(GridPatternJson, WhatIsWrittenReadsBackTheSame)
{
    GridPatternStore store;
    std::vector<GridPatternEvent> events{{0.0, noteAction(true, 36)}, {0.125, noteAction(false, 36)}};
    GridAction span;
    span.type = static_cast<std::uint8_t>(GridEventType::sliceSetSpan);
    span.normalizedA = 0.1;
    span.normalizedB = 0.7;
    events.push_back({0.5, span});
    events.push_back({0.5, sliceCut(1.0 / 3.0)}); // equal times keep their order
    // Tile 2 is given before tile 0, and the second pattern has its event exactly at its length;
    // both have to survive the way out and back.
    store.replace({pattern(2, 1.5, events), pattern(0, 0.25, {{0.25, noteAction(true, 79)}})});

    // Fifteen decimal places let 1/3 come back close enough for the comparison below; fewer would
    // make the reread value differ.
    const auto text = juce::JSON::toString(gridPatternsToVar(store.snapshot()), true, 15);
    GridPatternStore restored;
    restored.replace(gridPatternsFromVar(juce::JSON::parse(text)));
    EXPECT_EQ(juce::JSON::toString(gridPatternsToVar(restored.snapshot()), true, 15), text);
    const auto back = restored.eventsOf(2);
    ASSERT_EQ(back.size(), 4u);
    // Events 2 and 3 share the time 0.5, so only their type and position can show whether they
    // kept their order.
    EXPECT_EQ(back[2].action.type, static_cast<std::uint8_t>(GridEventType::sliceSetSpan));
    EXPECT_DOUBLE_EQ(back[3].action.normalizedA, 1.0 / 3.0);
    EXPECT_FALSE(restored.status(0).playing);
    EXPECT_FALSE(restored.status(2).playing);

    // Having nothing to write still gives an object, not a null value, so a reader finds the same
    // kind of value either way.
    EXPECT_EQ(juce::JSON::toString(gridPatternsToVar({}), true), "{}");
    EXPECT_EQ(juce::JSON::toString(tileAssignmentsToVar({}), true), "{}");
}

TEST(GridPatternStore, TheEventPoolBoundsRecordingWithoutTheHeap)
{
    GridPatternStore store;
    store.toggleRecording(0, 0.0, 0.0);
    store.toggleRecording(1, 0.0, 0.0);
    // The guard starts after the store is built and both recordings are armed. From here to its
    // check come recording, the overflow, playback and the start of new recordings, none of which
    // may touch the heap.
    yemt::test::RealtimeGuard guard;
    std::size_t kept = 0;
    // Attempts alternate between the two tiles, and within each tile between note-on and note-off.
    // Both draw on one pool, so the ten attempts beyond its size are refused whichever tile they
    // belong to.
    for (std::size_t i = 0; i < GridPatternStore::kMaxEvents + 10; ++i)
        if (store.record(static_cast<std::uint32_t>(i % 2), noteAction(i % 4 < 2, 60), 1.0 + 0.001 * i, 0.0))
            ++kept;
    // Ends the recording on the tile and plays it at once, so the move from a full pool to
    // playback is under the guard as well.
    store.togglePlayback(0, 0.0);
    store.togglePlayback(1, 0.0);
    Player player{store};
    std::size_t fired = 0;
    for (int block = 0; block < 200; ++block)
        fired += player.advanceInPlace(kBlockSeconds);
    // The tiles are playing, so this stops them and drops their events. Giving thousands of slots
    // back, if done with deallocation, would show in the guard.
    store.toggleRecording(0, 100.0, 0.0);
    store.toggleRecording(1, 100.0, 0.0);
    if (yemt::test::RealtimeGuard::available())
        EXPECT_REALTIME_CLEAN(guard);
    EXPECT_EQ(kept, GridPatternStore::kMaxEvents);
    EXPECT_EQ(store.droppedEvents(), 10u);
    EXPECT_GT(fired, 0u);

    // The slots run out before the tiles do: the 65th tile records nothing.
    GridPatternStore many;
    for (std::uint32_t tile = 0; tile < GridPatternStore::kMaxPatterns + 1; ++tile)
        many.toggleRecording(tile, 0.0, 0.0);
    // Tiles are numbered from 0, so this is the last one that got a slot. The tile after it was
    // refused without disturbing those before.
    EXPECT_TRUE(many.status(GridPatternStore::kMaxPatterns - 1).recording);
    EXPECT_FALSE(many.status(GridPatternStore::kMaxPatterns).recording);
}

// ---- a real processor ----

using namespace yemt::test;

// A head that is already fading out doesn't count, so the answer turns false as soon as the note
// is released and not when its tail has died away.
bool noteSounds(const YEMTProcessor& processor, VoiceHandle loop, std::uint8_t note)
{
    for (const auto& head : processor.getEngine().headSnapshots(loop).heads)
        if (head.kind == yemt::kNoteHead && head.note == note && head.releasing == 0)
            return true;
    return false;
}

bool anyNoteSounds(const YEMTProcessor& processor, VoiceHandle loop)
{
    for (const auto& head : processor.getEngine().headSnapshots(loop).heads)
        if (head.kind == yemt::kNoteHead && head.releasing == 0)
            return true;
    return false;
}

juce::var parse(const char* json)
{
    return juce::JSON::parse(json);
}

TEST(GridPatternProcessor, KeysRecordedOnATileReplayOnItsLoopWithoutTheHeapAndStopCleanly)
{
    // Declared before the processor, so it is destroyed after it.
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(256);
    BlockRunner runner{256};
    const auto loop = *processor->findLoopIdByNumber(1);
    const auto note = gridIsoNote(1, 7); // 36
    // Without a column count every key is in tile 0.
    processor->queueGridInput(0, 4, true); // row 4: record
    // Queued behind the record key and taken in the same block. The order matters: a note handled
    // before the recording starts would not be in the pattern.
    processor->queueGridInput(1, 7, true);
    runner.run(*processor);
    ASSERT_TRUE(processor->getGridController().patterns().status(0).recording);
    // The key is held while blocks go by, at least 10 ms of the grid clock.
    const double pressed = juce::Time::getMillisecondCounterHiRes();
    // Blocks run here as fast as the machine allows, while key times come from a real clock.
    // Waiting on that clock gives the release a later time than the press, which the check on the
    // second event needs.
    while (juce::Time::getMillisecondCounterHiRes() - pressed < 10.0)
        runner.run(*processor);
    processor->queueGridInput(1, 7, false);
    runner.run(*processor);
    processor->queueGridInput(0, 5, true); // row 5: stop recording, play
    runner.run(*processor);
    ASSERT_TRUE(processor->getGridController().patterns().status(0).playing);
    const auto events = processor->getGridController().patterns().eventsOf(0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].timeSeconds, 0.0);
    EXPECT_GT(events[1].timeSeconds, 0.0);
    runner.run(*processor);

    // It plays the note over and over, on the tile's loop, with no heap use.
    RealtimeCounts counts;
    int soundingBlocks = 0;
    for (int block = 0; block < 100; ++block) {
        {
            // The guard lives for one block, and its counts are added up outside. Looking at the
            // heads afterwards is not audio work, so it stays out of the count.
            RealtimeGuard guard;
            runner.run(*processor);
            counts += guard.counts();
        }
        soundingBlocks += noteSounds(*processor, loop, note) ? 1 : 0;
    }
    if (RealtimeGuard::available())
        EXPECT_TRUE(counts.clean()) << counts.allocations << " allocations, " << counts.lockWaits << " lock waits";
    // The pattern is only as long as the key was held, so where each block falls in it varies from
    // run to run. That rules out an exact number; what has to hold is that the note was heard at
    // all.
    EXPECT_GT(soundingBlocks, 0);

    // Row 5 again while the note may sound: it ends at once.
    processor->queueGridInput(0, 5, true);
    runner.run(*processor);
    EXPECT_FALSE(processor->getGridController().patterns().status(0).playing);
    runner.run(*processor);
    EXPECT_FALSE(anyNoteSounds(*processor, loop));
}

TEST(GridPatternProcessor, PatternsAndAssignmentsComeBackThroughTheStateChunk)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(256);
    // Assignments to a loop that doesn't exist are left out, so loop 2 has to be there before tile
    // 0 can be given to it.
    ASSERT_TRUE(processor->createNewLoop().has_value()); // loop 2
    processor->setGridPatternsFromVar(parse(R"({"0": {"durationSeconds": 0.5, "events": [
        {"timeSeconds": 0, "type": 0, "midiNote": 60, "normalizedA": 0, "normalizedB": 0},
        {"timeSeconds": 0.25, "type": 1, "midiNote": 60, "normalizedA": 0, "normalizedB": 0}]},
        "1": {"durationSeconds": 2, "events": [
        {"timeSeconds": 1, "type": 3, "midiNote": 0, "normalizedA": 0.75, "normalizedB": 0.25}]}})"));
    processor->setMonomeLoopAssignmentsFromVar(parse(R"({"0": 2, "1": 1, "2": 5, "3": 3.9})"));
    // The reference is what the processor writes back and not the text handed in, so the
    // comparison below isn't upset by formatting or by members that were left out.
    const auto patterns = juce::JSON::toString(processor->gridPatternsToVar(), true, 15);
    const auto assignments = juce::JSON::toString(processor->monomeLoopAssignmentsToVar(), true, 15);
    EXPECT_EQ(assignments, R"({"0": 2, "1": 1})") << "loops 5 and 3 do not exist";

    juce::MemoryBlock chunk;
    processor->getStateInformation(chunk);
    auto other = ProcessorHarness::makePrepared(256);
    other->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    EXPECT_EQ(juce::JSON::toString(other->gridPatternsToVar(), true, 15), patterns);
    EXPECT_EQ(juce::JSON::toString(other->monomeLoopAssignmentsToVar(), true, 15), assignments);
    EXPECT_FALSE(other->getGridController().patterns().status(0).playing) << "a restored pattern is idle";

    // Played after the restart: tile 0 plays loop 2.
    BlockRunner runner{256};
    other->queueGridInput(0, 5, true);
    runner.run(*other);
    runner.run(*other);
    // Nothing here created a second loop in this processor: it exists because the chunk brought it
    // back, and the assignment of tile 0 relies on that.
    const auto second = *other->findLoopIdByNumber(2);
    EXPECT_TRUE(noteSounds(*other, second, 60));
    // Patterns replaced while the note sounds: it ends in the next block.
    other->setGridPatternsFromVar(juce::var());
    runner.run(*other);
    EXPECT_FALSE(anyNoteSounds(*other, second));

    // A chunk without patterns or assignments clears both.
    other->setGridPatternsFromVar(parse(patterns.toRawUTF8()));
    other->setMonomeLoopAssignmentsFromVar(parse(assignments.toRawUTF8()));
    auto empty = ProcessorHarness::makePrepared(256);
    juce::MemoryBlock emptyChunk;
    empty->getStateInformation(emptyChunk);
    other->setStateInformation(emptyChunk.getData(), static_cast<int>(emptyChunk.getSize()));
    EXPECT_EQ(juce::JSON::toString(other->gridPatternsToVar(), true), "{}");
    EXPECT_EQ(juce::JSON::toString(other->monomeLoopAssignmentsToVar(), true), "{}");
}

} // namespace grid_patterns_test

// The four embedded modules, used the way a musician's script uses them.
#include "tests/vova/RuntimeFixture.h"

#include <gtest/gtest.h>

namespace vova::test {
namespace EmbeddedModules_test {

// Runs short Lua expressions against the sequins, lattice, musicutil and util modules and compares
// their printed text with what is expected. Most tests walk a table of these pairs, where several
// results of one expression are separated by tabs and sequences are joined by commas. Lattice
// tests either call pulse by hand, which makes each firing an exact pulse number, or let the
// fixture's clock drive them. Where printed is null the expression must fail under pcall, and only
// the leading "false" is compared.
struct Expectation {
    const char* expression;
    const char* printed;
};

class EmbeddedModules : public RuntimeFixture {
protected:
    // Defines two global Lua helpers for the expressions below: take calls a sequins n times, and
    // list joins an array. Both pass values through tostring, so a nil result from take holds its
    // place as "nil" and table.concat, which accepts only strings and numbers, does not raise an
    // error.
    EmbeddedModules()
    {
        run("function take(s, n) local out = {} for i = 1, n do out[i] = tostring(s()) end "
            "return table.concat(out, ',') end "
            "function list(t) local out = {} for i, v in ipairs(t) do out[i] = tostring(v) end "
            "return table.concat(out, ',') end");
    }

    // Takes a half-open range and goes on after a mismatch, so one run shows every failing
    // expression. Rows must have a non-null printed text; tables with null rows use their own loop
    // instead.
    void expectAll(const Expectation* begin, const Expectation* end)
    {
        for (const Expectation* e = begin; e != end; ++e)
            EXPECT_EQ(eval(e->expression), e->printed) << e->expression;
    }
};

TEST_F(EmbeddedModules, SequinsStepsAndNests)
{
    // The first call returns slot 1 and the step applies from the second on. With step 2 over five
    // slots the indexes run 1, 3, 5, then 7 wraps to 2. A step of 0.5 reaches index 1.5, which
    // holds nothing, hence nil. A nested sequins gives one value per visit and keeps its place
    // between rounds. Strings split into bytes, so a two-byte UTF-8 letter has length 2.
    const Expectation cases[] = {
        {"take(S{1,2,3}, 5)", "1,2,3,1,2"},
        {"take(S{1,2,3,4,5}:step(2), 6)", "1,3,5,2,4,1"},
        {"take(S{1,2,3,4}:step(-1), 5)", "1,4,3,2,1"},
        {"take(S{1,2,3,4,5,6}:step(S{1,2}), 5)", "1,2,4,5,1"},
        {"take(S{1,2,S{3,4}}, 6)", "1,2,3,1,2,4"},
        {"take(S{S{3,6,9},12,15}, 6)", "3,12,15,6,12,15"},
        {"take(sequins('+ -'), 4)", "+, ,-,+"},
        {"#sequins('\\xc3\\xa9')", "2"},
        {"take(S{1,2}:step(0.5), 2)", "1,nil"},
        {"#S{1,S{2,3},4}", "3"},
        {"S{1,2,3}[2]", "2"},
    };
    expectAll(std::begin(cases), std::end(cases));
    const RunResult empty = runtime().runChunk("S{}()", "t");
    EXPECT_FALSE(empty.ok);
}

TEST_F(EmbeddedModules, SequinsFlowModifiers)
{
    // A nested sequins that declines its turn is passed over within the same call: with every(3)
    // the first two visits give nothing, so 1 comes three times before 10. times(2) yields two
    // values in all, while count(3) yields three per visit and then moves on, resuming at 40 next
    // time. With no parent to pass over them, the outermost sequins returns the words "skip" and
    // "dead" themselves.
    const Expectation cases[] = {
        {"take(S{1, S{10,20}:every(3)}, 8)", "1,1,1,10,1,1,1,20"},
        {"take(S{1, S{10,20,30}:times(2)}, 7)", "1,10,1,20,1,1,1"},
        {"take(S{1, S{10,20,30,40}:count(3)}, 9)", "1,10,20,30,1,40,10,20,1"},
        {"take(S{1, S{10,20,30}:all()}, 8)", "1,10,20,30,1,10,20,30"},
        {"take(S{1, S{10,20,30}:count(2):every(2)}, 10)", "1,1,10,20,1,1,30,10,1,1"},
        // a count that is itself a sequins is read at every check: 1, then 3, then 1 ...
        {"take(S{1, S{10,20,30,40,50,60}:count(S{1,3})}, 8)", "1,10,1,20,30,1,40,50"},
        {"take(S{1,2}:every(2), 4)", "skip,1,skip,2"},
        {"take(S{1,2}:times(1), 3)", "1,dead,dead"},
    };
    expectAll(std::begin(cases), std::end(cases));
    // The first call uses up the child's single value; the second finds no slot left that can
    // yield and must raise an error rather than search forever.
    const RunResult allDead = runtime().runChunk("local s = S{S{1}:times(1)} s() s()", "t");
    EXPECT_FALSE(allDead.ok);
    EXPECT_NE(allDead.message.find("sequins"), std::string::npos) << allDead.message;
}

TEST_F(EmbeddedModules, SequinsTransformsAndState)
{
    // A second transform replaces the first: (S{1,2} + 1) + 10 gives 11, not 12. A sequins on the
    // right advances once per call, so adding S{1,2} to zeros gives 1, 2, 1. settable keeps the
    // position, which is why the third value, 9, follows two calls. A copy moves independently of
    // its source, but bake(4) draws its values from the source: after 1, 2, 3, 1 the source's next
    // value is 2.
    const Expectation cases[] = {
        {"take(S{1,2,3}:map(function(x, k) return x * k end, 10), 3)", "10,20,30"},
        {"take(S{1,2,3} + 10, 3)", "11,12,13"},
        {"take((S{1,2} + 1) + 10, 2)", "11,12"},
        {"take(S{0,0,0} + S{1,2}, 3)", "1,2,1"},
        {"take(S{1,2,3}:map(function(x) return x end):map(), 2)", "1,2"},
        {"pcall(function() return 2 + S{1} end)", "false\t[string \"eval\"]:1: "
                                                  "sequins arithmetic needs the sequins on the left"},
        {"(function() local s = S{1,2,3,4} s() s() s:select(1) return s:peek(), s(), s() end)()", "2\t1\t2"},
        {"(function() local s = S{1,2,3} s() s() s:reset() return s(), s() end)()", "1\t2"},
        {"(function() local s = S{1,2,3} s() s() s:settable{7,8,9,10} return s(), s() end)()", "9\t10"},
        {"(function() local s = S{1,2,3} s() local c = s:copy() return s(), c(), c(), s() end)()", "2\t2\t3\t3"},
        {"(function() local s = S{1,2,3} local b = s:bake(4) return take(b, 5), s() end)()", "1,2,3,1,1\t2"},
        {"(function() local s = S{1,2,S{3,4}} for i = 1, 5 do s() end return tostring(s) end)()",
         "s[2]{1,2,s[1]{3,4}}"},
        {"tostring(S{0,7}:every(3))", "s[1]{0,7}:e[0](3)"},
        {"(function() local s = S{1,2} s[1] = 5 s[3] = 9 return take(s, 3), #s end)()", "5,2,5\t2"},
        {"sequins.is_sequins(S{1}), sequins.is_sequins({})", "true\tfalse"},
    };
    expectAll(std::begin(cases), std::end(cases));
}

// A melody of the kind people write: a riff whose last slot alternates
// between two fills every other time round, and a counted run of passing
// notes, transposed as a whole.
TEST_F(EmbeddedModules, SequinsMelodyWithEveryAndCount)
{
    // The + 12 belongs to the outer sequins, so nested notes are raised once as well: 67 comes out
    // as 79.
    run("riff = S{60, 63, S{67, 70}:every(2), S{72, 74, 75}:count(2)} + 12 "
        "notes = {} for i = 1, 12 do notes[i] = riff() end");
    // 3rd slot: skipped (so the run plays), 79 on the next round, skipped
    // again; the run gives two notes per visit and carries on where it was.
    EXPECT_EQ(eval("list(notes)"), "72,75,84,86,72,75,79,87,84,72,75,86");
}

TEST_F(EmbeddedModules, LatticeSwingDelayAndDivisionChanges)
{
    // firings records the transport value at which the action runs. p starts at 0 and change is
    // called before that pulse, so a change at p == 50 is already in force for pulse 50. make
    // receives the table to record into, which lets quarter build an action that closes over it.
    run("function firings(make, pulses, change) local l = lattice:new{auto = false} local at = {} "
        "local sp = l:new_sprocket(make(at)) l:start() for p = 0, pulses - 1 do "
        "if change then change(sp, p) end l:pulse() end return list(at) end "
        "function quarter(args) return function(at) args.action = function(t) at[#at + 1] = t end "
        "args.division = args.division or 1/4 return args end end");
    // A quarter lasts 96 pulses. Swing sets where the second of each pair falls within 192 pulses:
    // 60 percent is 115.2, so it fires at 115 and again at 307. Swing 0 still leaves one pulse
    // between the two, and 250 behaves as 100. A delay of 0.5 shifts firing by 48 pulses. Halving
    // the division at pulse 50 fires at once, since 48 pulses have already passed, then returns to
    // multiples of 48.
    const Expectation cases[] = {
        {"firings(quarter{}, 400)", "0,96,192,288,384"},
        {"firings(quarter{swing = 60}, 400)", "0,115,192,307,384"},
        {"firings(quarter{swing = 0}, 400)", "0,1,192,193,384,385"},
        {"firings(quarter{swing = 100}, 400)", "0,192,193,384,385"},
        {"firings(quarter{swing = 250}, 400)", "0,192,193,384,385"},
        {"firings(quarter{delay = 0.5}, 300)", "48,144,240"},
        {"firings(quarter{}, 200, function(sp, p) if p == 50 then sp:set_division(1/8) end end)", "0,50,96,144,192"},
        {"firings(quarter{}, 600, function(sp, p) if p == 100 then sp:set_delay(0.5) end end)", "0,96,192,432,528"},
        {"firings(quarter{enabled = false}, 100, function(sp, p) if p == 30 then sp:start() end end)", "30"},
        {"firings(quarter{}, 400, function(sp, p) if p == 100 then sp:destroy() end end)", "0,96"},
    };
    expectAll(std::begin(cases), std::end(cases));
}

TEST_F(EmbeddedModules, ADestroyedLatticeLeavesEmptyTablesToWalk)
{
    run("l = lattice:new{auto = false} l:new_sprocket{division = 1/4} l:destroy()");
    // The five ordering buckets remain after destroy but hold nothing, so code that loops over
    // them still finds tables. The second row counts sprockets with pairs because # can miss keys
    // that do not run from 1 upward.
    const Expectation cases[] = {
        {"#l.sprockets, #l.sprocket_ordering", "0\t5"},
        {"(function() local n = 0 for _, bucket in ipairs(l.sprocket_ordering) do n = n + #bucket end "
         "for _ in pairs(l.sprockets) do n = n + 1 end return n end)()",
         "0"},
    };
    expectAll(std::begin(cases), std::end(cases));
}

TEST_F(EmbeddedModules, LatticeOrdersSprocketsSharingAPulse)
{
    run("l = lattice:new{auto = false} log = {} "
        "whole = l:new_sprocket{division = 1, action = function(t) log[#log + 1] = 'W' .. t end} "
        "l:new_sprocket{division = 1/4, action = function(t) log[#log + 1] = 'Q' .. t end} "
        "l:start() for p = 1, 400 do l:pulse() end");
    // Both divisions fall due at 0 and at 384, which is four quarters of 96. Neither gives an
    // order here, and the whole note, created first, runs first.
    EXPECT_EQ(eval("list(log)"), "W0,Q0,Q96,Q192,Q288,W384,Q384");
    // The whole note is again created first, but the lower order value now puts the quarter ahead
    // of it on shared pulses.
    run("l = lattice:new{auto = false} log = {} "
        "l:new_sprocket{division = 1, order = 2, action = function(t) log[#log + 1] = 'W' .. t end} "
        "l:new_sprocket{division = 1/4, order = 1, action = function(t) log[#log + 1] = 'Q' .. t end} "
        "l:start() for p = 1, 400 do l:pulse() end");
    EXPECT_EQ(eval("list(log)"), "Q0,W0,Q96,Q192,Q288,Q384,W384");
    // Sprocket ids start at 101 in each lattice: whole comes from the first one, and the third
    // sprocket of the second gets 103. The 400 pulses ran at transport 0 to 399, leaving it at
    // 400.
    EXPECT_EQ(eval("l.transport, whole.id, l:new_sprocket{}.id"), "400\t101\t103");
    // Pulses sent to a stopped lattice do not move its transport.
    run("l:stop() for p = 1, 10 do l:pulse() end");
    EXPECT_EQ(eval("l.transport"), "400");
}

// Two sprockets on the running clock: quarter notes, and swung eighths.
TEST_F(EmbeddedModules, LatticeOnTheClockWithTwoDivisionsAndSwing)
{
    // No auto = false here, so the lattice pulses from the clock. A pair of eighths spans one
    // beat, and swing 75 puts the second at 0.75 of it.
    run("hits = {} l = Lattice:new() "
        "l:new_sprocket{division = 1/4, action = function() hits[#hits + 1] = string.format('q%.2f', "
        "clock.get_beats()) end} "
        "l:new_sprocket{division = 1/8, swing = 75, action = function() hits[#hits + 1] = string.format('e%.2f', "
        "clock.get_beats()) end} "
        "l:start()");
    // Each step is 0.002 beats, fine enough that times printed to two decimals come out exact.
    // Ending at 2.2 beats takes in the hits at 2.00 but not the swung eighth at 2.75.
    for (int i = 0; i < 1100; ++i) // 1.1 s = 2.2 beats at 120 bpm
        advanceAndPump(0.001);
    // front() is evaluated only when the check fails, and then the list is not empty.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(eval("list(hits)"), "q0.00,e0.00,e0.75,q1.00,e1.00,e1.75,q2.00,e2.00");
}

TEST_F(EmbeddedModules, MusicutilScalesChordsAndNames)
{
    // Scales include the closing root: two octaves of major are 2 * 7 + 1 = 15 notes ending on 84.
    // Notes above 127 are dropped, while a root above 127 or an unknown name gives nil. An
    // inversion moves the lowest notes up an octave, and one too large is held at the last: 9 on a
    // four-note chord acts as 3. Degree 9 likewise acts as 7. In roman names, a trailing b or c
    // picks the first or second inversion.
    const Expectation cases[] = {
        {"list(musicutil.generate_scale(60, 'major'))", "60,62,64,65,67,69,71,72"},
        {"#musicutil.generate_scale(60, 'major', 2), musicutil.generate_scale(60, 1, 2)[15]", "15\t84"},
        {"#musicutil.generate_scale(60, 'Ionian', 1.5)", "11"},
        {"#musicutil.generate_scale(40, 'whole tone', 2.5), musicutil.generate_scale(40, 'whole tone', 2.5)[16]",
         "16\t70"},
        {"list(musicutil.generate_scale(60, 'aeolian', 0))", "60"},
        {"list(musicutil.generate_scale(120, 'major', 2))", "120,122,124,125,127"},
        {"musicutil.generate_scale(128, 'major'), musicutil.generate_scale(60, 'nope')", "nil\tnil"},
        {"list(musicutil.generate_scale(60, 'In Sen Pou'))", "60,61,65,62,68,72"},
        {"list(musicutil.generate_scale_of_length(60, 'minor pentatonic', 8))", "60,63,65,67,70,72,75,77"},
        {"#musicutil.generate_scale_of_length(130, 'major')", "0"},
        {"list(musicutil.generate_chord(60, 'maj7'))", "60,64,67,71"},
        {"list(musicutil.generate_chord(60, 'Major 13', 1))", "64,67,71,74,77,81,72"},
        {"list(musicutil.generate_chord(60, 'maj7#5', 9))", "71,72,76,80"},
        {"list(musicutil.generate_chord(120, 'major'))", "120,124,127"},
        {"list(musicutil.generate_chord_roman(60, 'major', 'V7'))", "67,71,74,77"},
        {"list(musicutil.generate_chord_roman(60, 'major', 'vii\\u{B0}'))", "71,74,77"},
        {"list(musicutil.generate_chord_roman(60, 'major', 'vii\\u{F8}7'))", "71,74,77,81"},
        {"list(musicutil.generate_chord_roman(60, 'major', 'IVM7'))", "65,69,72,76"},
        {"list(musicutil.generate_chord_roman(60, 'major', 'Ib'))", "64,67,72"},
        {"list(musicutil.generate_chord_roman(60, 'major', 'Vc'))", "74,79,83"},
        {"list(musicutil.generate_chord_roman(60, 'major', 'iv6-9'))", "65,68,72,74,79"},
        {"list(musicutil.generate_chord_roman(60, 'major', 'III+'))", "64,68,72"},
        {"list(musicutil.generate_chord_roman(60, 'major', 'iiM7'))", "62,66,69,73"},
        {"list(musicutil.generate_chord_roman(60, 'major', 'I69'))", "60,64,67"},
        {"list(musicutil.generate_chord_roman(60, 'major'))", "60,64,67"},
        {"musicutil.generate_chord_roman(60, 'major', 'xi')", "nil"},
        {"pcall(musicutil.generate_chord_roman, 60, 'major', '7')", nullptr},
        {"pcall(musicutil.generate_chord_roman, 60, 'major pentatonic', 'vii')", nullptr},
        {"list(musicutil.generate_chord_scale_degree(60, 'major', 5))", "67,71,74"},
        {"list(musicutil.generate_chord_scale_degree(60, 'major', 5, true))", "67,71,74,77"},
        {"list(musicutil.generate_chord_scale_degree(60, 'ionian', 9, true))", "71,74,77,81"},
        {"list(musicutil.generate_chord_scale_degree(57, 'minor', 1))", "57,60,64"},
        {"musicutil.generate_chord_scale_degree(60, 'blues', 1)", "nil"},
        {"list(musicutil.chord_types_for_note(62, 60, 'major'))",
         "Sus4,Seventh sus4,Minor,Minor 6,Minor 7,Minor 69,Minor 9,Minor 11,Minor 13"},
        {"#musicutil.chord_types_for_note(61, 60, 'major')", "0"},
        {"musicutil.chord_types_for_note(61, 200)", "nil"},
        {"list(musicutil.SCALES[1].chords[1])", "1,2,3,4,5,6,7,14"},
        {"#musicutil.SCALES, #musicutil.CHORDS", "41\t27"},
    };
    for (const Expectation& e : cases) {
        // These rows expect an error, and pcall prints false ahead of its message. Comparing five
        // characters leaves the message's wording free, and the null must not reach the string
        // comparison below.
        if (e.printed == nullptr)
            EXPECT_EQ(eval(e.expression).substr(0, 5), "false") << e.expression;
        else
            EXPECT_EQ(eval(e.expression), e.printed) << e.expression;
    }
}

TEST_F(EmbeddedModules, MusicutilSnappingAndConversions)
{
    // A note halfway between two neighbours goes to the lower: 61 between 60 and 62 becomes 60.
    // Notes beyond either end take the end value. snap_notes_to_array changes the table it is
    // given and returns that same table. Octave numbers put 60 at C3, so 0 is C-2. Frequencies
    // convert to notes held within 0 to 127. Lua prints floats with ".0", so "440.0" and "69" also
    // pin the number type.
    const Expectation cases[] = {
        {"musicutil.snap_note_to_array(61, {60, 62})", "60"},
        {"musicutil.snap_note_to_array(66, {60,62,63,65,67,69,70})", "65"},
        {"musicutil.snap_note_to_array(68, {60,62,63,65,67,69,70})", "67"},
        {"musicutil.snap_note_to_array(80, {60, 62}), musicutil.snap_note_to_array(1, {60, 62})", "62\t60"},
        {"musicutil.snap_note_to_array(5, {9})", "9"},
        {"(function() local t = {61, 64} local r = musicutil.snap_notes_to_array(t, {60, 63}) "
         "return r == t, list(t) end)()",
         "true\t60,63"},
        {"musicutil.note_num_to_name(60, true), musicutil.note_num_to_name(69, true)", "C3\tA3"},
        {"musicutil.note_num_to_name(0, true), musicutil.note_num_to_name(127, true)", "C-2\tG8"},
        {"musicutil.note_num_to_name(-1, true), musicutil.note_num_to_name(61)", "B-3\tC#"},
        {"musicutil.note_num_to_name(60.5)", "nil"},
        {"list(musicutil.note_nums_to_names({60, 62}, true))", "C3,D3"},
        {"string.format('%.4f', musicutil.note_num_to_freq(60))", "261.6256"},
        {"musicutil.note_num_to_freq(69)", "440.0"},
        {"musicutil.freq_to_note_num(440), musicutil.freq_to_note_num(1), musicutil.freq_to_note_num(100000)",
         "69\t0\t127"},
        {"musicutil.freq_to_note_num(0), musicutil.freq_to_note_num(-10)", "0\t127"},
        {"musicutil.interval_to_ratio(12), musicutil.ratio_to_interval(4)", "2.0\t24.0"},
        {"list(musicutil.intervals_to_ratios({0, 12}))", "1.0,2.0"},
    };
    expectAll(std::begin(cases), std::end(cases));
}

TEST_F(EmbeddedModules, UtilMappingsAndHelpers)
{
    // Mappings clamp input outside their range and accept a descending output. round takes halves
    // upward, so -2.5 becomes -2, and a quantum of 0 leaves the value as it is. wrap includes both
    // bounds and takes them in either order: in 1 to 4, -1 becomes 3. trim_string_to_width counts
    // bytes: of width 7 the dots take three, leaving "ab" and one two-byte letter. The last row
    // needs a machine that has /etc/hostname.
    const Expectation cases[] = {
        {"util.linlin(0, 10, 100, 0, 5), util.linlin(0, 1, 0, 100, -1), util.linlin(0, 1, 0, 100, 2)", "50.0\t0\t100"},
        {"string.format('%.3f', util.linexp(0, 1, 20, 20000, 0.5))", "632.456"},
        {"string.format('%.3f', util.explin(20, 20000, 0, 1, 632.456))", "0.500"},
        {"string.format('%.1f', util.expexp(1, 100, 1, 10000, 10))", "100.0"},
        {"util.clamp(5, 0, 3), util.clamp(-1, 0, 3), util.clamp(2, 5, 1)", "3\t0\t1"},
        {"util.round(2.5), util.round(-2.5), util.round(7, 5), util.round(1.3, 0)", "3\t-2\t5\t1.3"},
        {"util.round_up(7, 5), util.round_up(-2.1), util.round_up(3, 0)", "10\t-2\t3"},
        {"util.wrap(5, 1, 4), util.wrap(0, 1, 4), util.wrap(-1, 4, 1), util.wrap(4.5, 1, 4)", "1\t4\t3\t4.5"},
        {"util.wrap_max(0, 1, 4), util.wrap_max(-7, 1, 4), util.wrap_max(5, 1, 4)", "1\t1\t1"},
        {"util.dbamp(0), util.dbamp(-81), util.dbamp(-80) > 0, string.format('%.4f', util.dbamp(-6))",
         "1.0\t0\ttrue\t0.5012"},
        {"util.s_to_hms(3725), util.s_to_hms(59)", "1:02:05\t0:00:59"},
        {"pcall(util.s_to_hms, 1.5)", nullptr},
        {"util.acronym('hello world'), util.acronym('MIDI clock out'), util.acronym('foo-bar baz'), "
         "util.acronym('abc123 X9')",
         "hw\tMIDIco\tf-bb\taX"},
        {"util.string_starts('hello', 'he'), util.string_starts(nil, 'x'), util.string_starts('x', '')",
         "true\tfalse\ttrue"},
        {"util.trim_string_to_width('abcdefgh', 6), util.trim_string_to_width('abc', 6)", "abc...\tabc"},
        {"util.trim_string_to_width('ab\\u{E9}\\u{E9}xyz', 7)", "ab\u00e9..."},
        {"string.format('%.4f', util.degs_to_rads(180)), util.rads_to_degs(math.pi)", "3.1416\t180.0"},
        {"type(util.time())", "number"},
        {"util.file_exists('/nonexistent/file'), util.file_exists('/etc/hostname')", "false\ttrue"},
    };
    // s_to_hms refuses a fractional number of seconds, so its row has no text and only pcall's
    // false is compared.
    for (const Expectation& e : cases) {
        if (e.printed == nullptr)
            EXPECT_EQ(eval(e.expression).substr(0, 5), "false") << e.expression;
        else
            EXPECT_EQ(eval(e.expression), e.printed) << e.expression;
    }
}

} // namespace EmbeddedModules_test
} // namespace vova::test

// The footer's value arithmetic and texts without an editor: steps and
// ladders per parameter near their limits and through zero, the drag curves,
// quantisation, the note form of the tape bass, the model's tables and
// conversions, labels and value texts.
#include "editor/footer/FooterParameterModel.h"
#include "editor/footer/ParameterSteps.h"
#include "editor/footer/ParameterTexts.h"
#include "processor/control/ValueFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace footer_values_test {

using namespace yemt;

const double kSemi = std::pow(2.0, 1.0 / 12.0);
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FooterSteps, SemitoneAndKeepFilterStepsHoldTheirRangeAndTheOffState)
{
    struct Case {
        double value, direction, expected;
    } semitone[] = {
        {0.0, 1, 20 * kSemi},        // not above 0 starts at the minimum
        {-5.0, 0, 20.0},             // no direction: only clamped
        {1000.0, 3.7, 1000 * kSemi}, // one semitone whatever the count
        {1000.0, -1, 1000 / kSemi},
        {17990.0, 1, 18000.0}, // clamped at the top
        {20.5, -1, 20.0},
        {kNaN, 1, 20 * kSemi},
    };
    for (const auto& c : semitone)
        EXPECT_NEAR(stepBySemitone(c.value, c.direction, 20, 18000), c.expected, 1e-9) << c.value << " " << c.direction;

    struct KeepCase {
        double value, delta, expected;
    } keep[] = {
        {0, -1, 20000},                    // down from off: the top
        {0, -2, 20000 / kSemi},            // two steps: one semitone below it
        {20000, 1, 0},                     // up at the top: off
        {20000 / kSemi, 1, 0},             // a semitone below the top: one step turns it off
        {0, 3, 0},                         // up from off stays off
        {kInf, -1, 20000},                 // not finite counts as off
        {1000, 0, 1000},                   // no step
        {1000, 2.9, 1000 * kSemi * kSemi}, // two steps (floor of 2.9)
        {20, -5, 20},                      // never below the minimum
    };
    for (const auto& c : keep)
        EXPECT_NEAR(keepFilterCutoffStep(c.value, c.delta, 0, 20, 20000), c.expected, 1e-6)
            << c.value << " " << c.delta;
}

TEST(FooterSteps, RateStepsByTenthsOfASemitoneAndLinearlyThroughZero)
{
    struct Case {
        double rate, delta, expected;
    } cases[] = {
        {1, 1, std::pow(2.0, 0.1 / 12)},
        {1, -2, std::pow(2.0, -0.2 / 12)},
        {0.1, -1, 0.09},
        {0.0, -1, -0.01},
        {-0.01, 1, 0.0},
        {0.12, 1, 0.13},   // linear up to 0.125, then the ladder
        {0.125, -1, 0.12}, // at the edge heading for zero: linear
        {4, 1, 4},         // stays at the top
        {-4, -1, -4},
        {9, 0, 4},                          // no step: only clamped
        {-1, 1, -std::pow(2.0, -0.1 / 12)}, // UP raises a negative rate toward zero
    };
    for (const auto& c : cases)
        EXPECT_NEAR(stepRateByTenthSemitone(c.rate, c.delta), c.expected, 1e-9) << c.rate << " " << c.delta;
    EXPECT_GT(stepRateByTenthSemitone(-0.13, 1), -0.13);
    EXPECT_LT(std::abs(stepRateByTenthSemitone(-0.13, 1)), 0.13);
    // Through zero and back in hundredths, never skipping zero.
    double r = 0.05;
    for (int i = 0; i < 10; ++i)
        r = stepRateByTenthSemitone(r, -1);
    EXPECT_NEAR(r, -0.05, 1e-12);
}

TEST(FooterSteps, RateStepsThroughMusicalScales)
{
    EXPECT_NEAR(stepRateInScale(1, 1, 1), std::pow(2.0, 2.0 / 12), 1e-12);   // major: whole tone up
    EXPECT_NEAR(stepRateInScale(1, -1, 3), std::pow(2.0, -1.0 / 12), 1e-12); // intervals: down to the 7th below
    EXPECT_NEAR(stepRateInScale(1, 1, 3), std::pow(2.0, 4.0 / 12), 1e-12);
    EXPECT_NEAR(stepRateInScale(1, 2, 2), std::pow(2.0, 3.0 / 12), 1e-12);    // minor: two degrees
    EXPECT_NEAR(stepRateInScale(0.12, 1, 2), 0.13, 1e-12);                    // near zero: hundredths
    EXPECT_NEAR(stepRateInScale(-1, -1, 1), -std::pow(2.0, 2.0 / 12), 1e-12); // DOWN on a negative rate grows it
    EXPECT_NEAR(stepRateInScale(4, 1, 1), 4.0, 1e-12);
    // Off a degree: snapped to the nearest, then one degree on.
    EXPECT_NEAR(stepRateInScale(std::pow(2.0, 1.2 / 12), 1, 1), std::pow(2.0, 4.0 / 12), 1e-12);
    EXPECT_EQ(stepRateInScale(2, 1, 0), stepRateByTenthSemitone(2, 1));
    EXPECT_EQ(rateScaleDegrees(9), rateScaleDegrees(1));
}

TEST(FooterSteps, DragCurvesHaveTheirDetentsAndKnees)
{
    EXPECT_EQ(dragValueToRate(0.375), 1.0);
    EXPECT_EQ(dragValueToRate(0.5), 0.0); // 0.25 away from the nearest detent
    EXPECT_EQ(dragValueToRate(0.0), 4.0);
    EXPECT_EQ(dragValueToRate(1.0), -4.0);
    EXPECT_EQ(dragValueToRate(-3.0), 4.0);
    EXPECT_EQ(dragValueToRate(0.375 + 0.02 / 8), 1.0);      // inside the snap
    const double pulled = dragValueToRate(0.375 - 0.1 / 8); // 1.1: pulled toward 1
    EXPECT_GT(pulled, 1.0);
    EXPECT_LT(pulled, 1.1);

    struct Case {
        double d, db;
    } volume[] = {{0, 12}, {0.25, 6}, {0.5, 0}, {0.75, 20 * std::log10(0.5)}, {1, -160}, {2, -160}};
    for (const auto& c : volume)
        EXPECT_NEAR(dragValueToVolumeDb(c.d), c.db, 1e-9) << c.d;

    // An 80 s buffer with the window at 10 s: 70 s down to 2 s over the top
    // 70 %, then 2 s down to 5 ms in whole milliseconds.
    EXPECT_NEAR(dragValueToLoopLength(0, 0.005, 70), 70, 1e-12);
    EXPECT_NEAR(dragValueToLoopLength(0.35, 0.005, 70), 36, 1e-9);
    EXPECT_NEAR(dragValueToLoopLength(0.7, 0.005, 70), 2, 1e-12);
    EXPECT_NEAR(dragValueToLoopLength(1, 0.005, 70), 0.005, 1e-12);
    const double small = dragValueToLoopLength(0.85, 0.005, 70);
    EXPECT_NEAR(small * 1000, std::round(small * 1000), 1e-9);
    EXPECT_NEAR(dragValueToLoopLength(0.5, 0.005, 1.5), 0.005 + 0.5 * 1.495, 1e-3); // no room for a knee
}

TEST(FooterSteps, LengthLadderMovesInMillisecondsBelowTwoSecondsAndNeverJumpsAcross)
{
    struct Case {
        double current;
        int dir, n;
        double expected;
    } cases[] = {
        {1.999, 1, 1, 2.0},  {2.0, 1, 1, 2.1},      {2.05, -1, 1, 2.0},
        {2.0, -1, 1, 1.999}, {0.005, -1, 3, 0.005}, {79.95, 1, 1, 80.0}, // the room of an 80 s buffer with start 0
        {1.5, 1, 4, 1.504},  {0.0, 1, 1, 0.006},                         // a value below the minimum starts there
    };
    for (const auto& c : cases)
        EXPECT_NEAR(stepLoopLengthLadder(c.current, 80, 0, c.dir, c.n), c.expected, 1e-9) << c.current;
    EXPECT_NEAR(stepLoopLengthLadder(5, 80, 78, 1, 1), 2.0, 1e-12); // the window ends at the buffer's end
}

TEST(FooterSteps, QuantisationSnapsAndStepsOnTheBarGrid)
{
    const double bar = quantizedLengthStep(6, 120); // one bar at 120 BPM
    EXPECT_DOUBLE_EQ(bar, 2.0);
    EXPECT_DOUBLE_EQ(quantizedLengthStep(1, 120), 2.0 / 32);
    EXPECT_DOUBLE_EQ(quantizedLengthStep(0, 120), 0.0);
    EXPECT_DOUBLE_EQ(quantizedLengthStep(6, 1e9), 60.0 / 300 * 4);
    EXPECT_DOUBLE_EQ(quantizedLengthStep(6, kNaN), 2.0);
    EXPECT_DOUBLE_EQ(snapLengthToQuantize(5, bar), 6); // halves away from zero
    EXPECT_DOUBLE_EQ(snapLengthToQuantize(0.5, bar), 2);
    EXPECT_DOUBLE_EQ(snapLengthToQuantize(1e9, bar), 600);
    EXPECT_DOUBLE_EQ(snapLengthToQuantize(-3, 0), 0);
    EXPECT_DOUBLE_EQ(snapResetEveryToQuantize(0.9, bar), 0);
    EXPECT_DOUBLE_EQ(snapResetEveryToQuantize(1.1, bar), 2);
    EXPECT_DOUBLE_EQ(snapResetEveryToQuantize(99, bar), 60);
    EXPECT_DOUBLE_EQ(stepQuantizedLength(6, bar, 1, 1), 8);
    EXPECT_DOUBLE_EQ(stepQuantizedLength(6, bar, -1, 1), 4);
    EXPECT_DOUBLE_EQ(stepQuantizedLength(2, bar, -1, 1), 2);
    EXPECT_DOUBLE_EQ(stepQuantizedLength(599, bar, 1, 3), 600);
    EXPECT_DOUBLE_EQ(stepQuantizedResetEvery(0, bar, 1, 1), 2);
    EXPECT_DOUBLE_EQ(stepQuantizedResetEvery(2, bar, -1, 1), 0);
    EXPECT_DOUBLE_EQ(stepQuantizedResetEvery(58, bar, 1, 2), 60);
}

TEST(FooterSteps, TapeBassNotesStayInTheBassRange)
{
    EXPECT_EQ(frequencyToNoteNumber(65.40639132514966), 36);
    EXPECT_EQ(frequencyToNoteNumber(1000), 60);
    EXPECT_EQ(frequencyToNoteNumber(10), 24);
    EXPECT_EQ(frequencyToNoteNumber(0), 36);
    EXPECT_EQ(frequencyToNoteNumber(kNaN), 36);
    EXPECT_EQ(frequencyToNoteNumber(kInf), 60);
    EXPECT_NEAR(noteNumberToFrequency(36), 65.40639132514966, 1e-9);
    // Note 127 would be 12543.85 Hz: the bass never goes there.
    EXPECT_NEAR(noteNumberToFrequency(127), noteNumberToFrequency(60), 1e-9);
    EXPECT_NEAR(noteNumberToFrequency(-1000), noteNumberToFrequency(24), 1e-9);
    // The editor's notes are the processor's to the bit: a bass the footer
    // set comes back published as the same frequency, not as a change.
    for (int note = -1; note <= 128; ++note)
        EXPECT_EQ(noteNumberToFrequency(note), bassNoteToHz(note)) << note;
}

TEST(FooterModel, TablesCursorsAndRanges)
{
    // Every kind appears once in the loop order; the footer order by id.
    std::array<int, kLoopParameterCount> seen{};
    for (const int kind : kLoopParameterOrder)
        ++seen[static_cast<std::size_t>(kind)];
    for (const int count : seen)
        EXPECT_EQ(count, 1);
    const int firstIds[] = {1, 0, 6, 5, 4, 7, 3, 2, 45, 43, 44, 8, 9};
    for (std::size_t i = 0; i < std::size(firstIds); ++i)
        EXPECT_EQ(loopParameterKindToControlParamId(kLoopParameterOrder[i]), firstIds[i]) << i;
    EXPECT_EQ(loopParameterKindToControlParamId(-3), 1);
    EXPECT_EQ(globalParameterIdAt(-1), 47);
    EXPECT_EQ(globalParameterIdAt(99), 65);
    EXPECT_EQ(globalParameterIdAt(kQuantizeBpmGlobalIndex), 51);

    // Cursor numbers from outside: clamped in double, NaN falls back.
    EXPECT_EQ(loopParameterCursorFromNumber(1e300, 0), 46);
    EXPECT_EQ(loopParameterCursorFromNumber(-7, 3), 0);
    EXPECT_EQ(loopParameterCursorFromNumber(kNaN, 3), 3);
    EXPECT_EQ(globalParameterCursorFromNumber(18.4, 0), 18);
    EXPECT_EQ(globalParameterCursorFromNumber(kInf, 2), 2);

    struct Range {
        int id;
        double min, max, step;
    } ranges[] = {{0, -1, 1, 0.05},    {1, -160, 12, 1},   {12, 24, 60, 1},   {15, 20, 18000, 100},
                  {25, 0, 17, 1},      {30, 0, 100, 1},    {43, 0, 60, 0.01}, {45, 0, 20000, 100},
                  {57, 1, 20000, 100}, {60, 0.01, 4, 0.1}, {61, 0, 10, 0.25}, {99, 0, 1, 0.01}};
    for (const auto& r : ranges) {
        EXPECT_EQ(parameterRangeMin(r.id), r.min) << r.id;
        EXPECT_EQ(parameterRangeMax(r.id), r.max) << r.id;
        EXPECT_EQ(parameterStep(r.id), r.step) << r.id;
    }
    EXPECT_DOUBLE_EQ(loopLengthLimit(80, 10), 70);
    EXPECT_DOUBLE_EQ(loopLengthLimit(80, 200), 0.005);
    EXPECT_DOUBLE_EQ(loopStartLimit(80, 60), 20);
    EXPECT_FALSE(parameterSupportsLfo(12));
    EXPECT_TRUE(parameterSupportsNumericEntry(12));
    EXPECT_FALSE(parameterSupportsLfo(62));
    EXPECT_TRUE(parameterSupportsLfo(65));
}

TEST(FooterModel, IntegerFieldsAreClampedInDoubleAndTheBassConvertsBothWays)
{
    EditorLoopControlState e;
    const struct {
        int id;
        double value, expected;
    } writes[] = {{25, 1e300, 17}, {25, -1e300, 0}, {9, 2.5, 2}, {26, 0.5, 0}, {27, 7, 1},   {12, 1e9, 60},
                  {24, 0.49, 0},   {24, 0.5, 1},    {45, 5, 20}, {45, -1, 0},  {45, kInf, 0}};
    for (const auto& w : writes) {
        writeLoopField(e, w.id, w.value);
        EXPECT_EQ(*readLoopField(e, w.id), w.expected) << w.id << " " << w.value;
    }
    writeLoopField(e, 25, 5);
    writeLoopField(e, 25, kNaN); // a NaN leaves an integer field as it was
    EXPECT_EQ(static_cast<int>(e.midiChannelMode), 5);

    LoopControlState p = makeDefaultLoopControlState({});
    p.tapeBassFrequency = 12543.85;
    p.midiChannelMode = static_cast<yemt::MidiChannelMode>(99);
    p.lfos[3].enabled = true;
    p.lfos[3].initialized = true;
    EditorLoopControlState fromProcessor;
    bool changed = false;
    copyProcessorLoopControls(p, fromProcessor, &changed);
    EXPECT_EQ(fromProcessor.tapeBassNote(), 60);
    EXPECT_DOUBLE_EQ(fromProcessor.tapeBassFrequency, noteNumberToFrequency(60)); // the bass sits on its note
    EXPECT_EQ(static_cast<int>(fromProcessor.midiChannelMode), 17);
    EXPECT_TRUE(changed);
    fromProcessor.tapeBassFrequency = 70.0; // set around the footer: the processor still gets a note
    fromProcessor.recordMode = static_cast<yemt::RecordMode>(5);
    EXPECT_DOUBLE_EQ(makeProcessorLoopControls(fromProcessor).tapeBassFrequency, noteNumberToFrequency(37));
    EXPECT_EQ(static_cast<int>(makeProcessorLoopControls(fromProcessor).recordMode), 1);
    EXPECT_FALSE(makeProcessorLoopControls(fromProcessor).lfos[3].enabled); // LFOs keep the defaults
    EXPECT_TRUE(toProcessorLoopControlState(fromProcessor).lfos[3].enabled);
}

TEST(FooterModel, AWholeEntryComparesAsItsLoopIdsRead)
{
    // The sync's test of whether an entry changed compares the fields
    // directly; it must answer what reading every loop id would.
    const auto readsSame = [](const EditorLoopControlState& a, const EditorLoopControlState& b) {
        for (int id = 0; id < ControlParamId::loopIdCount; ++id) {
            const auto x = readLoopField(a, id), y = readLoopField(b, id);
            if (x && !(*x == *y || (std::isnan(*x) && std::isnan(*y))))
                return false;
        }
        return true;
    };
    const EditorLoopControlState base;
    for (int id = 0; id < ControlParamId::loopIdCount; ++id) {
        const auto value = readLoopField(base, id);
        if (!value)
            continue;
        for (const double step : {-1.0, 1.0}) {
            auto moved = base;
            writeLoopField(moved, id, *value + step);
            EXPECT_EQ(sameLoopFieldValues(base, moved), readsSame(base, moved)) << id << " " << step;
        }
    }

    const struct {
        const char* what;
        void (*change)(EditorLoopControlState&, EditorLoopControlState&);
        bool same;
    } cases[] = {
        {"the bass moved within its note",
         [](EditorLoopControlState& a, EditorLoopControlState& b) {
             a.tapeBassFrequency = noteNumberToFrequency(40);
             b.tapeBassFrequency = a.tapeBassFrequency * 1.01;
         },
         true},
        {"the bass a note up", [](EditorLoopControlState&, EditorLoopControlState& b) { b.tapeBassFrequency *= kSemi; },
         false},
        {"no bass frequency and the note it falls back to",
         [](EditorLoopControlState& a, EditorLoopControlState& b) {
             a.tapeBassFrequency = kNaN;
             b.tapeBassFrequency = noteNumberToFrequency(36);
         },
         true},
        {"a NaN in both",
         [](EditorLoopControlState& a, EditorLoopControlState& b) { a.playbackRate = b.playbackRate = kNaN; }, true},
        {"a NaN in one", [](EditorLoopControlState&, EditorLoopControlState& b) { b.sendBus1 = kNaN; }, false},
        {"zero and minus zero",
         [](EditorLoopControlState& a, EditorLoopControlState& b) {
             a.pan = 0.0;
             b.pan = -0.0;
         },
         true},
        {"a mode out of its range in both alike",
         [](EditorLoopControlState& a, EditorLoopControlState& b) { a.tapeStopMode = b.tapeStopMode = 9; }, true},
        {"the DAW sync switch", [](EditorLoopControlState&, EditorLoopControlState& b) { b.dawSyncEnabled = true; },
         false},
        {"the input routing (not a field)",
         [](EditorLoopControlState&, EditorLoopControlState& b) { b.loopInputPercentByLoopNumber[3] = 50.0; }, true},
        {"the window flags and LFOs (not fields)",
         [](EditorLoopControlState&, EditorLoopControlState& b) {
             b.lengthChanged = true;
             b.lfos[0].enabled = true;
         },
         true},
    };
    for (const auto& c : cases) {
        EditorLoopControlState a, b;
        c.change(a, b);
        EXPECT_EQ(readsSame(a, b), c.same) << c.what;
        EXPECT_EQ(sameLoopFieldValues(a, b), c.same) << c.what;
    }
}

TEST(FooterModel, LfoRangesStartAroundTheValueAndWidenWhileIdle)
{
    LfoState volume;
    initialiseLfoRange(volume, 1, -6, -160, 12, 0.5, 0.25);
    EXPECT_DOUBLE_EQ(volume.min, -9.6);
    EXPECT_DOUBLE_EQ(volume.max, -2.4);
    EXPECT_DOUBLE_EQ(volume.period, 30);
    EXPECT_NEAR(volume.phase, 3.141592653589793 / 2, 1e-12);
    EXPECT_TRUE(volume.initialized);
    EXPECT_FALSE(volume.enabled);
    const auto kept = volume;
    initialiseLfoRange(volume, 1, 0, -160, 12, 0, 0); // only once
    EXPECT_EQ(volume.min, kept.min);

    LfoState rate;
    initialiseLfoRange(rate, 6, -1, -4, 4, 0, 0);
    EXPECT_LT(rate.min, rate.max);
    EXPECT_NEAR(rate.max, -1 / std::pow(2.0, 1.0 / 120), 1e-12);
    LfoState length;
    initialiseLfoRange(length, 4, 0.5, 0.005, 70, 0, 0);
    EXPECT_EQ(length.min, 1.0);
    EXPECT_EQ(length.max, 70.0);
    LfoState pan;
    initialiseLfoRange(pan, 0, 0.95, -1, 1, 0, 0);
    EXPECT_DOUBLE_EQ(pan.min, 0.75);
    EXPECT_DOUBLE_EQ(pan.max, 1.0);

    widenIdleLfoRange(volume, 1, -30, -160, 12);
    EXPECT_EQ(volume.min, -30);
    volume.enabled = true;
    widenIdleLfoRange(volume, 1, 10, -160, 12); // a running LFO is not widened
    EXPECT_DOUBLE_EQ(volume.max, -2.4);
    LfoState bass;
    bass.initialized = true;
    widenIdleLfoRange(bass, 12, 50, 24, 60); // no LFO on the bass note
    EXPECT_EQ(bass.max, 1.0);
}

TEST(FooterTexts, LabelsAndValueTexts)
{
    EXPECT_EQ(parameterLabel(30, 5), "Input Loop 5");
    EXPECT_EQ(parameterLabel(30, std::nullopt), "Input Loop 3");
    EXPECT_EQ(parameterLabel(47, std::nullopt), "Preset (hold z to save)");
    EXPECT_EQ(parameterLabel(23, std::nullopt), "Note Start %");
    EXPECT_EQ(parameterLabel(46, std::nullopt), "Input Live");
    EXPECT_EQ(parameterLabel(66, std::nullopt), "PARAM");
    EXPECT_EQ(parameterLabel(-1, std::nullopt), "PARAM");

    ValueTextContext plain, quantized;
    quantized.lengthQuantizeMode = 6;
    quantized.quantizeBpm = 120;
    quantized.presetName = "Preset 03";
    const struct {
        int id;
        double value;
        const ValueTextContext& context;
        const char* text;
    } cases[] = {
        {1, -160, plain, "-inf dB"},
        {1, -kInf, plain, "-inf dB"},
        {1, -6, plain, "-6.0dB"},
        {4, 1.5, plain, "1500 ms"},
        {4, 2.5, plain, "2.5s"},
        {4, 2, quantized, "4.000 beats"},
        {43, 0, quantized, "Off"},
        {43, 1.25, plain, "1.250s"},
        {43, 1, quantized, "2.000 beats"},
        {11, 0, plain, "x1.00"},
        {12, 36, plain, "65.41Hz"},
        {12, 127, plain, "261.63Hz"},
        {45, 0, plain, "All"},
        {45, 1500, plain, "1.5k"},
        {45, 880, plain, "880Hz"},
        {6, 2, plain, "2.00 (+12.0 st)"},
        {6, -0.5, plain, "-0.50 (-12.0 st)"},
        {6, 1.0001, plain, "1.00 (+0.0 st)"},
        {6, 0, plain, "0.00 (+0.0 st)"},
        {25, 18, plain, "CH 16"},
        {25, 1, plain, "ANY"},
        {25, 1e300, plain, "CH 16"},
        {9, -1, plain, "None"},
        {9, 3, plain, "Start+Stop"},
        {2, 0.5, plain, "50%"},
        {2, 0.125, plain, "12%"},
        {30, 42.5, plain, "42%"},
        {13, 6, plain, "+6.0dB"},
        {24, 0.5, plain, "ON"},
        {62, 0, plain, "OFF"},
        {26, 1, plain, "One-shot"},
        {27, 0, plain, "Continuous"},
        {47, 0, quantized, "Preset 03"},
        {48, 3, quantized, "1"},
        {48, 3, plain, "UNQUANTIZED"},
        {50, -120, plain, "OFF"},
        {50, -20, plain, "-20.0 dBFS"},
        {51, 120.4, plain, "120 BPM"},
        {57, 18000, plain, "18000.0Hz"},
        {60, 0.7, plain, "0.70Hz"},
        {61, 8, plain, "8.00ms"},
        {63, 2, plain, "Minor scale"},
        {63, 99, plain, "Music Interval"},
        {0, -0.25, plain, "-0.25"},
        {23, 1e300, plain, "1000000000000000%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatParameterValue(c.id, c.value, c.context), juce::String(c.text)) << c.id << " " << c.value;
}

TEST(FooterTexts, DroppedTextHelpers)
{
    EXPECT_EQ(stripMatchingQuotes("  \" /tmp/a b.wav \"  "), "/tmp/a b.wav");
    EXPECT_EQ(stripMatchingQuotes("'x'"), "x");
    EXPECT_EQ(stripMatchingQuotes("'x\""), "'x\"");
    EXPECT_EQ(stripMatchingQuotes("\""), "\"");
    EXPECT_EQ(dropPreviewText(" a\tb\nc "), "a b c");
    EXPECT_EQ(dropPreviewText(juce::String::repeatedString("x", 200)), juce::String::repeatedString("x", 180) + "...");
    EXPECT_EQ(fileUrlToLocalPath("FILE:///tmp/take.wav").value_or(""), "/tmp/take.wav");
    EXPECT_FALSE(fileUrlToLocalPath("http://example.org/a.wav").has_value());
    EXPECT_FALSE(fileUrlToLocalPath("/tmp/a.wav").has_value());
}

TEST(FooterSteps, KeyRepeatGrowsByAQuarterUpToEightTimesAndResets)
{
    yemt::KeyRepeat repeat;
    double t = 1000.0;
    EXPECT_EQ(repeat.accelerate(1, 1, t), 1.0);
    EXPECT_EQ(repeat.accelerate(1, 1, t += 100), 1.25);
    EXPECT_EQ(repeat.accelerate(1, 1, t += 159), 1.5);
    for (int i = 0; i < 40; ++i)
        repeat.accelerate(1, 1, t += 50);
    EXPECT_EQ(repeat.accelerate(2, 1, t += 50), 16.0);   // 8 x the base step at most
    EXPECT_EQ(repeat.accelerate(-1, -1, t += 50), -1.0); // a change of direction starts again
    EXPECT_EQ(repeat.accelerate(-1, -1, t += 50), -1.25);
    EXPECT_EQ(repeat.accelerate(-1, -1, t += 160), -1.0); // so does a pause of 160 ms
}

} // namespace footer_values_test

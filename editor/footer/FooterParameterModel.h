#pragma once
// The footer's parameter model: which parameters the footer offers in which
// order, their ranges and steps, the editor's form of a loop's control state
// and its conversion to and from the processor's form, and the LFO range
// helpers. Parameters are ControlParamIds (0..46 a loop's, 47..65 global).
//
// Data and pure functions; the editor's message thread uses them.
//
// The two cursors are stored by session archives as numbers: the loop cursor
// is a kind of kLoopParameterOrder (not a position in it), the global cursor an
// index into kGlobalParameterIds (not a position in kGlobalParameterOrder).

#include "processor/Looper.h"

#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <optional>

namespace yemt {

constexpr int kLoopParameterCount = 47;
constexpr int kGlobalParameterCount = 19;
// The Quantize BPM entry of kGlobalParameterIds, skipped while quantisation is off.
constexpr int kQuantizeBpmGlobalIndex = 5;
constexpr int kQuantizeResolutionGlobalIndex = 1;

// Loop kinds in footer order (LEFT/RIGHT).
extern const std::array<int, kLoopParameterCount> kLoopParameterOrder;
// The global ids, indexed by the global cursor.
extern const std::array<int, kGlobalParameterCount> kGlobalParameterIds;
// LEFT/RIGHT order of the global cursor, as indices into kGlobalParameterIds.
extern const std::array<int, kGlobalParameterCount> kGlobalParameterOrder;

int loopParameterKindToControlParamId(int kind);
int globalParameterIdAt(int index);
inline int globalParameterCount()
{
    return kGlobalParameterCount;
}

// A cursor number read from outside (a session archive, a script): clamped in
// double, then rounded; a NaN gives the fallback.
int loopParameterCursorFromNumber(double number, int fallback);
int globalParameterCursorFromNumber(double number, int fallback);

bool parameterSupportsLfo(int id);
bool parameterSupportsNumericEntry(int id);
bool isLoopControlParamId(int id);
std::optional<int> inputSlotOfControlParamId(int id);
// The step of one UP/DOWN press (and of the LFO range keys).
double parameterStep(int id);
// The fixed range of an id (loop window ids: see loopWindowMinimum and the
// editor's window limit); unknown ids 0..1.
double parameterRangeMin(int id);
double parameterRangeMax(int id);
double loopWindowMinimum(int id);
// The upper bound of Loop Length (4) and Loop Start (5) in a buffer of
// bufferSeconds with the other window value given.
double loopLengthLimit(double bufferSeconds, double startSeconds);
double loopStartLimit(double bufferSeconds, double lengthSeconds);

// The editor's form of a loop's control state: the processor's values, with
// the tape bass always on a note (24..60, the footer steps it by semitones)
// and the mode numbers in their ranges, plus the window flags, the LFO slots
// and the push bookkeeping of the editor's cache.
struct EditorLoopControlState : LoopControlValues {
    bool lengthChanged = false;
    bool startChanged = false;
    std::array<LfoState, ControlParamId::loopIdCount> lfos{};
    // The processor's queue sequence of this entry's last push; the published
    // state is folded back only once it has taken that push in.
    // kEditNotPushed: the entry holds an edit that has not been pushed yet.
    std::uint64_t pushedSequence = 0;
    // What the editor changed in pushes the published state has not taken in
    // yet (a value by its loop id, the routing as one), and the values of its
    // last push: the stored values of the other fields may be taken in
    // meanwhile, these the editor's pushes still carry.
    std::bitset<ControlParamId::loopIdCount> editedInFlight;
    bool routingEditedInFlight = false;
    LoopControlValues lastPushedValues{};

    // The bass as the footer shows it: the MIDI note of tapeBassFrequency.
    std::int32_t tapeBassNote() const;
};
constexpr std::uint64_t kEditNotPushed = ~std::uint64_t{0};

// The value of a loop id (0..27, 43..46) in an entry; none for the input slots
// and unknown ids. Integers and switches as doubles.
std::optional<double> readLoopField(const EditorLoopControlState& e, int id);
// True when every loop id (0..27, 43..46) reads the same in a and b as
// readLoopField reads it (a NaN the same as a NaN).
bool sameLoopFieldValues(const LoopControlValues& a, const LoopControlValues& b);
// Writes a loop id's value with the field's own rounding and clamping (modes
// rounded and clamped in double, DAW sync at 0.5, the keep filter's off rule);
// the caller clamps to the range first. Input slots are not handled here.
void writeLoopField(EditorLoopControlState& e, int id, double value);

// Copies every value of the processor's form into e (the bass moved to its
// nearest note); LFO slots only where they differ, setting *changed for such a copy.
void copyProcessorLoopControls(const LoopControlState& p, EditorLoopControlState& e, bool* changed);
// The values of a loop's stored parameters (pan to routing) into e.
void copyLoopParameters(const LoopParameters& p, EditorLoopControlState& e);
// A push of e: marks what differs from its last push as in flight and keeps its values.
void notePushedValues(EditorLoopControlState& e);
// The published state took e's pushes in: nothing is in flight any more.
void clearEditsInFlight(EditorLoopControlState& e);
// A loop's values (stored or queued) into e, except for the values e's pushes
// in flight still carry.
void copyLoopValuesNotInFlight(const LoopControlValues& values, EditorLoopControlState& e);
// The processor's form with its defaults, then every value of e; flags and LFOs default.
LoopControlState makeProcessorLoopControls(const EditorLoopControlState& e);
// makeProcessorLoopControls plus the window flags and the 47 LFO slots.
LoopControlState toProcessorLoopControlState(const EditorLoopControlState& e);
// True when a slot differs in a flag or by more than 1e-9 in a number.
// Inline: the sync compares every slot of every loop each tick.
inline bool lfoSlotDiffers(const LfoState& a, const LfoState& b)
{
    const auto far = [](double x, double y) { return !(std::abs(x - y) <= 1e-9); };
    return a.enabled != b.enabled || a.initialized != b.initialized || far(a.min, b.min) || far(a.max, b.max)
           || far(a.period, b.period) || far(a.phase, b.phase);
}

// An LFO slot's first range around value (only while uninitialised); period
// 20..40 s and phase 0..2 pi from the random numbers r1, r2 in 0..1.
void initialiseLfoRange(LfoState& slot, int id, double value, double lo, double hi, double r1, double r2);
// An idle slot (off, initialised) of an LFO-capable id widened to include value.
void widenIdleLfoRange(LfoState& slot, int id, double value, double lo, double hi);

} // namespace yemt

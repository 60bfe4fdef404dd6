/*
 * Maps parameter numbers to the fields of a loop's control values, and copies those values between
 * the processor's form and the editor's. One table, built from the processor's parameter list,
 * drives reading, writing and comparing, so those three agree on where an id's value lives. Copies
 * into the editor's form snap the values to what the editor can hold. notePushedValues marks the
 * fields that differ from the last push, copyLoopValuesNotInFlight then lets incoming values
 * replace only the unmarked ones, and clearEditsInFlight ends that protection. The remaining
 * functions derive window limits and LFO ranges from the values they are given.
 */
#include "editor/footer/FooterParameterModel.h"

#include "editor/footer/ParameterSteps.h"
#include "engine/Clamp.h"
#include "processor/control/ValueFunctions.h"
#include "processor/control/ValueRanges.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace yemt {

// Holds each number from 0 to 46 once, so a number added to the range needs its place here too.
const std::array<int, kLoopParameterCount> kLoopParameterOrder{
    0,  1,  2,  3,  4,  5,  6,  7,  45, 43, 44, 8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 26, 19,
    20, 21, 22, 23, 24, 25, 27, 46, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42};

const std::array<int, kGlobalParameterCount> kGlobalParameterIds{47, 48, 62, 49, 50, 51, 52, 53, 54, 55,
                                                                 56, 57, 58, 59, 60, 61, 63, 64, 65};

// A permutation of 0..18, the valid indices of kGlobalParameterIds, not of the ids themselves: the
// third entry, 5, is the index of id 51.
const std::array<int, kGlobalParameterCount> kGlobalParameterOrder{0, 1,  5,  2,  3,  17, 4,  6,  7, 8,
                                                                   9, 10, 11, 12, 13, 14, 15, 18, 16};

namespace {

// A number from outside as an index of 0..count-1: clamped in double first.
int indexFromNumber(double number, int count, int fallback)
{
    return roundHalfToEvenClamped(number, 0, count - 1, fallback);
}

// What the editor's form holds of a loop's values: the bass on its nearest
// note, the mode numbers in their ranges.
void normaliseEditorValues(LoopControlValues& v)
{
    // The round trip through the note number moves a frequency lying between two notes onto the
    // nearer one, so the stored value may differ from the one that came in.
    v.tapeBassFrequency = noteNumberToFrequency(frequencyToNoteNumber(v.tapeBassFrequency));
    v.tapeStopMode = clampTapeStopMode(v.tapeStopMode);
    v.midiChannelMode = clampMidiChannelMode(v.midiChannelMode);
    v.noteMode = clampTwoStateMode(v.noteMode);
    v.recordMode = clampTwoStateMode(v.recordMode);
}

void copyValues(const LoopControlValues& p, EditorLoopControlState& e)
{
    // The cast assigns only the shared base part: the LFOs, the changed flags and the marks of
    // edits in flight in e stay as they were.
    static_cast<LoopControlValues&>(e) = p;
    normaliseEditorValues(e);
}

// Where each loop id's value lives: a real field, an integer field with its
// range, or one of the three ids with rules of their own (the bass note, the
// DAW sync switch, the keep filter's cutoff with its off value).
struct LoopField {
    // An entry left at none makes readLoopField return nothing, writeLoopField store nothing and
    // sameLoopFieldValues skip the id.
    enum class Kind { none, real, integer, bassNote, flag, keepCutoff };
    Kind kind = Kind::none;
    double LoopControlValues::*real = nullptr;
    ModeField integer{};
    int lo = 0, hi = 0;
};

constexpr LoopField realField(double LoopControlValues::*member)
{
    return {LoopField::Kind::real, member, {}, 0, 0};
}

constexpr LoopField integerField(ModeField field, int lo, int hi)
{
    return {LoopField::Kind::integer, nullptr, field, lo, hi};
}

// Indexed by ControlParamId, from the processor's table of parameters; the
// input slots 28..42 have no field here.
const std::array<LoopField, ControlParamId::loopIdCount> kLoopFields = [] {
    std::array<LoopField, ControlParamId::loopIdCount> f{};
    for (const auto& p : kLoopParameters) {
        auto& field = f[static_cast<std::size_t>(p.id)];
        const int lo = static_cast<int>(p.range.min), hi = static_cast<int>(p.range.max);
        switch (p.kind) {
        case StoredKind::number: field = realField(p.number); break;
        case StoredKind::mode: field = integerField(p.mode, lo, hi); break;
        case StoredKind::flag: field = {LoopField::Kind::flag, nullptr, {}, lo, hi}; break;
        }
        // These two ids replace what the switch has just stored, so the test must come after it.
        // The bass entry keeps lo and hi because writeLoopField clamps a note number to them,
        // while the cutoff entry keeps only the member, its limits being applied by
        // clampKeepFilterCutoffHz.
        if (p.id == ControlParamId::tapeBassFrequency)
            field = {LoopField::Kind::bassNote, nullptr, {}, lo, hi};
        else if (p.id == ControlParamId::bufferKeepFilterCutoffHz)
            field = {LoopField::Kind::keepCutoff, p.number, {}, 0, 0};
    }
    return f;
}();

const LoopField& loopFieldOf(int id)
{
    static const LoopField none{};
    return isLoopControlParamId(id) ? kLoopFields[static_cast<std::size_t>(id)] : none;
}

} // namespace

int loopParameterKindToControlParamId(int kind)
{
    // Kinds 1 to 7 are shuffled against the ids and 8 to 46 equal them. Kind 0 reaches id 1
    // through the default, as does a number outside 0..46, so the result is a loop id whatever
    // comes in.
    switch (kind) {
    case 1: return 0;
    case 2: return 6;
    case 3: return 5;
    case 4: return 4;
    case 5: return 7;
    case 6: return 3;
    case 7: return 2;
    default: return kind >= 8 && kind <= 46 ? kind : 1;
    }
}

int globalParameterIdAt(int index)
{
    // An index past the end stops at the last entry, id 65. In between the table decides: index 2
    // gives id 62, not 49.
    if (index < 0)
        return ControlParamId::preset;
    return kGlobalParameterIds[static_cast<std::size_t>(std::min(index, kGlobalParameterCount - 1))];
}

int loopParameterCursorFromNumber(double number, int fallback)
{
    return indexFromNumber(number, kLoopParameterCount, fallback);
}

int globalParameterCursorFromNumber(double number, int fallback)
{
    return indexFromNumber(number, kGlobalParameterCount, fallback);
}

bool parameterSupportsLfo(int id)
{
    return lfoUseOf(id) == LfoUse::offered;
}

bool parameterSupportsNumericEntry(int id)
{
    return isNumberParameter(id);
}

bool isLoopControlParamId(int id)
{
    // A negative id becomes a very large unsigned number, so the single comparison rejects both
    // ends of the range.
    return static_cast<unsigned>(id) < static_cast<unsigned>(ControlParamId::loopIdCount);
}

std::optional<int> inputSlotOfControlParamId(int id)
{
    const int slot = id - ControlParamId::firstInputSlot;
    if (slot >= 0 && slot < 15)
        return slot;
    return std::nullopt;
}

double parameterStep(int id)
{
    return controlParamRange(id).step;
}

double parameterRangeMin(int id)
{
    return controlParamRange(id).min;
}

double parameterRangeMax(int id)
{
    return controlParamRange(id).max;
}

double loopWindowMinimum(int id)
{
    if (id == ControlParamId::loopLengthSeconds)
        return 0.005;
    if (id == ControlParamId::loopStartSeconds)
        return 0.0;
    return parameterRangeMin(id);
}

double loopLengthLimit(double bufferSeconds, double startSeconds)
{
    // A NaN start counts as 0. bufferSeconds must not be negative, since std::clamp needs its
    // bounds in order. With a 10 s buffer a start of 4 leaves 6 s, and a start of 10 still leaves
    // the 0.005 s minimum length.
    const double start = std::isnan(startSeconds) ? 0.0 : std::clamp(startSeconds, 0.0, bufferSeconds);
    return std::max(bufferSeconds - start, 0.005);
}

double loopStartLimit(double bufferSeconds, double lengthSeconds)
{
    // The inner maximum keeps the clamp's bounds in order for a buffer shorter than 0.005 s. An
    // empty buffer then gives 0 - 0.005, which the return raises to 0.
    const double length =
        std::isnan(lengthSeconds) ? 0.005 : std::clamp(lengthSeconds, 0.005, std::max(bufferSeconds, 0.005));
    return std::max(bufferSeconds - length, 0.0);
}

std::int32_t EditorLoopControlState::tapeBassNote() const
{
    return frequencyToNoteNumber(tapeBassFrequency);
}

std::optional<double> readLoopField(const EditorLoopControlState& e, int id)
{
    const auto& field = loopFieldOf(id);
    switch (field.kind) {
    case LoopField::Kind::real:
    case LoopField::Kind::keepCutoff: return e.*field.real;
    case LoopField::Kind::integer: return field.integer.read(e);
    case LoopField::Kind::bassNote: return e.tapeBassNote();
    case LoopField::Kind::flag: return e.dawSyncEnabled ? 1.0 : 0.0;
    case LoopField::Kind::none: break;
    }
    return std::nullopt;
}

void writeLoopField(EditorLoopControlState& e, int id, double x)
{
    const auto& field = loopFieldOf(id);
    switch (field.kind) {
    case LoopField::Kind::real: e.*field.real = x; break;
    case LoopField::Kind::keepCutoff: e.*field.real = clampKeepFilterCutoffHz(x); break;
    case LoopField::Kind::integer:
        // The value held now goes in as the fallback for an x that gives no usable number.
        field.integer.write(e, roundHalfToEvenClamped(x, field.lo, field.hi, field.integer.read(e)));
        break;
    case LoopField::Kind::bassNote:
        e.tapeBassFrequency = noteNumberToFrequency(roundHalfToEvenClamped(x, field.lo, field.hi, e.tapeBassNote()));
        break;
    case LoopField::Kind::flag: e.dawSyncEnabled = x >= 0.5; break;
    case LoopField::Kind::none: break;
    }
    // Set on every write of these two ids, even when the value stays the same. Nothing here clears
    // the flags; copyProcessorLoopControls overwrites them with the processor's.
    if (id == ControlParamId::loopLengthSeconds)
        e.lengthChanged = true;
    else if (id == ControlParamId::loopStartSeconds)
        e.startChanged = true;
}

bool sameLoopFieldValues(const LoopControlValues& a, const LoopControlValues& b)
{
    // NaN never equals itself, so without the second test two states both holding NaN in a field
    // would differ forever.
    const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    // The input slots have no entry in the table, so a difference in loopInputPercentByLoopNumber
    // alone still counts as the same.
    for (const auto& field : kLoopFields) {
        switch (field.kind) {
        case LoopField::Kind::real:
        case LoopField::Kind::keepCutoff:
            if (!same(a.*field.real, b.*field.real))
                return false;
            break;
        case LoopField::Kind::integer:
            if (field.integer.read(a) != field.integer.read(b))
                return false;
            break;
        case LoopField::Kind::bassNote:
            // The same frequency is the same note: the logarithm only for two that differ.
            if (std::memcmp(&a.tapeBassFrequency, &b.tapeBassFrequency, sizeof(double)) != 0
                && frequencyToNoteNumber(a.tapeBassFrequency) != frequencyToNoteNumber(b.tapeBassFrequency))
                return false;
            break;
        case LoopField::Kind::flag:
            if (a.dawSyncEnabled != b.dawSyncEnabled)
                return false;
            break;
        case LoopField::Kind::none: break;
        }
    }
    return true;
}

// changed reports LFO differences only, not changed values, and is never set to false here, so the
// caller must initialise it.
void copyProcessorLoopControls(const LoopControlState& p, EditorLoopControlState& e, bool* changed)
{
    copyValues(p, e);
    e.lengthChanged = p.lengthChanged;
    e.startChanged = p.startChanged;
    for (std::size_t k = 0; k < e.lfos.size(); ++k) {
        if (!lfoSlotDiffers(p.lfos[k], e.lfos[k]))
            continue;
        e.lfos[k] = p.lfos[k];
        if (changed != nullptr)
            *changed = true;
    }
}

void copyLoopParameters(const LoopParameters& p, EditorLoopControlState& e)
{
    copyValues(p.controlValues(), e);
}

void notePushedValues(EditorLoopControlState& e)
{
    EditorLoopControlState last;
    static_cast<LoopControlValues&>(last) = e.lastPushedValues;
    // Marks only accumulate: a value pushed from 1 to 2 and then back to 1 stays marked until
    // clearEditsInFlight. The bass is compared as a note number, because that is what
    // readLoopField returns for it.
    for (int id = 0; id < ControlParamId::loopIdCount; ++id) {
        const auto now = readLoopField(e, id), before = readLoopField(last, id);
        if (now && !(*now == *before || (std::isnan(*now) && std::isnan(*before))))
            e.editedInFlight.set(static_cast<std::size_t>(id));
    }
    if (e.loopInputPercentByLoopNumber != e.lastPushedValues.loopInputPercentByLoopNumber)
        e.routingEditedInFlight = true;
    // Must follow both comparisons, which need the values of the previous push.
    e.lastPushedValues = e;
}

void clearEditsInFlight(EditorLoopControlState& e)
{
    e.editedInFlight.reset();
    e.routingEditedInFlight = false;
}

void copyLoopValuesNotInFlight(const LoopControlValues& values, EditorLoopControlState& e)
{
    // The copy is needed because copyValues overwrites every value, edited ones included. If
    // volume is in flight at -6 and the incoming values hold volume 0 and rate 2, the result is -6
    // and 2. Writing back a length or start in flight also sets its changed flag.
    const EditorLoopControlState mine = e;
    copyValues(values, e);
    for (int id = 0; id < ControlParamId::loopIdCount; ++id)
        if (e.editedInFlight.test(static_cast<std::size_t>(id)))
            if (const auto value = readLoopField(mine, id))
                writeLoopField(e, id, *value);
    if (e.routingEditedInFlight)
        e.loopInputPercentByLoopNumber = mine.loopInputPercentByLoopNumber;
    // The other fields now hold the loop's values, no edit of the editor's;
    // the fields in flight hold what its last push carried.
    e.lastPushedValues = e;
}

LoopControlState makeProcessorLoopControls(const EditorLoopControlState& e)
{
    // Normalises a copy, so the caller's entry stays untouched. LFOs and changed flags are not
    // carried over here; toProcessorLoopControlState adds them.
    LoopControlValues v = e;
    normaliseEditorValues(v);
    return makeDefaultLoopControlState(v);
}

LoopControlState toProcessorLoopControlState(const EditorLoopControlState& e)
{
    auto state = makeProcessorLoopControls(e);
    state.lengthChanged = e.lengthChanged;
    state.startChanged = e.startChanged;
    state.lfos = e.lfos;
    return state;
}

void initialiseLfoRange(LfoState& slot, int id, double value, double lo, double hi, double r1, double r2)
{
    // A slot gets its range once; later calls leave the range, period and phase alone.
    if (slot.initialized)
        return;
    const double v = std::isnan(value) ? lo : std::clamp(value, lo, hi);
    double min, max;
    if (id == ControlParamId::loopLengthSeconds) {
        // The range runs from the current length, but at least 1 s, up to the limit: with hi at
        // 10, a length of 4 gives 4..10 and 0.3 gives 1..10. The outer minimum covers a limit
        // below 1 s.
        min = std::min(std::max(v, std::max(1.0, lo)), hi);
        max = hi;
    } else if (id == ControlParamId::playbackRate && std::abs(v) > 1e-12) {
        // One semitone is a factor of 2^(1/12), so a tenth of it is 2^(1/120), and a rate of 1
        // swings between about 0.994 and 1.006. A negative rate yields the bounds reversed, which
        // the swap below puts right. A rate near 0 takes the general case, as scaling would leave
        // it no width.
        const double tenthOfSemitone = std::pow(2.0, 1.0 / 120.0);
        min = std::clamp(v / tenthOfSemitone, lo, hi);
        max = std::clamp(v * tenthOfSemitone, lo, hi);
    } else if (id == ControlParamId::volumeDb) {
        min = std::clamp(v - 3.6, lo, hi);
        max = std::clamp(v + 3.6, lo, hi);
    } else {
        // A tenth of the span to each side, but at least one step: in 0..100 a value of 50 gives
        // 40..60, and 95 gives 85..100 after the clamp.
        const double h = std::max(0.1 * std::max(hi - lo, 1e-6), parameterStep(id));
        min = std::clamp(v - h, lo, hi);
        max = std::clamp(v + h, lo, hi);
    }
    if (min > max)
        std::swap(min, max);
    slot.min = min;
    slot.max = max;
    // r1 and r2 are fractions from 0 to 1, spreading the period over 20 to 40 s and the phase over
    // one full turn.
    slot.period = 20.0 + 20.0 * std::clamp(r1, 0.0, 1.0);
    slot.phase = 2.0 * 3.141592653589793 * std::clamp(r2, 0.0, 1.0);
    slot.initialized = true;
}

void widenIdleLfoRange(LfoState& slot, int id, double value, double lo, double hi)
{
    if (slot.enabled || !slot.initialized || !parameterSupportsLfo(id) || std::isnan(value))
        return;
    // Stretches the range just far enough to include the value: 40..60 with a value of 75 becomes
    // 40..75. It shrinks only where the old range lies outside lo..hi. An enabled LFO is left
    // alone by the test above.
    double min = std::clamp(std::min(value, slot.min), lo, hi);
    double max = std::clamp(std::max(value, slot.max), lo, hi);
    if (min > max)
        std::swap(min, max);
    slot.min = min;
    slot.max = max;
}

} // namespace yemt

#include "editor/footer/FooterParameterModel.h"

#include "editor/footer/ParameterSteps.h"
#include "engine/Clamp.h"
#include "processor/modulation/ValueFunctions.h"

#include <algorithm>
#include <cmath>

namespace yemt {

const std::array<int, kLoopParameterCount> kLoopParameterOrder{
    0,  1,  2,  3,  4,  5,  6,  7,  45, 43, 44, 8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 26, 19,
    20, 21, 22, 23, 24, 25, 27, 46, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42};

const std::array<int, kGlobalParameterCount> kGlobalParameterIds{47, 48, 62, 49, 50, 51, 52, 53, 54, 55,
                                                                 56, 57, 58, 59, 60, 61, 63, 64, 65};

const std::array<int, kGlobalParameterCount> kGlobalParameterOrder{0, 1,  5,  2,  3,  17, 4,  6,  7, 8,
                                                                   9, 10, 11, 12, 13, 14, 15, 18, 16};

const std::array<GlobalParameterDescriptor, kGlobalParameterCount> kGlobalParameterDescriptors{{
    {47, 0, 15, 1, "Preset (hold z to save)"},
    {48, 0, 6, 1, "Quantize Resolution"},
    {62, 0, 1, 1, "Global LFO"},
    {49, 0, 1, 1, "Record Chain"},
    {64, 0, 1, 1, "Record Truncation"},
    {50, -120, 0, 1, "Record Threshold"},
    {51, 1, 300, 1, "Quantize BPM"},
    {52, -60, 24, 1, "Input"},
    {53, -60, 24, 1, "Dry"},
    {54, -60, 24, 1, "Wet"},
    {55, 0, 300, 1, "Reverb Predelay"},
    {56, 0, 100, 1, "Reverb Input"},
    {57, 1, 20000, 100, "Reverb In LPF"},
    {58, 1, 1000, 100, "Reverb In HPF"},
    {59, 10, 20000, 100, "Reverb Damping"},
    {60, 0.01, 4, 0.1, "Reverb Mod Freq"},
    {61, 0, 10, 0.25, "Reverb Mod Depth"},
    {65, 0, 200, 1, "Reverb Shimmer"},
    {63, 0, 3, 1, "Rate Scale"},
}};

namespace {

struct LoopRange {
    double min, max, step;
};

// Ranges of the loop ids; the window ids' maxima depend on the buffer and are
// the editor's (loopLengthLimit, loopStartLimit).
LoopRange loopRange(int id)
{
    switch (id) {
    case 0: return {-1, 1, 0.05};
    case 1: return {-160, 12, 1};
    case 2:
    case 3:
    case 8:
    case 16:
    case 18:
    case 21: return {0, 1, 0.05};
    case 4: return {0.005, 600, 0.1};
    case 5: return {0, 600, 0.1};
    case 6: return {-4, 4, 0.05};
    case 7: return {0, 10, 0.01};
    case 9: return {0, 3, 1};
    case 10: return {-2, 2, 0.05};
    case 11: return {0, 16, 0.05};
    case 12: return {24, 60, 1};
    case 13: return {0, 24, 1};
    case 14: return {0.25, 4, 0.05};
    case 15:
    case 17: return {20, 18000, 100};
    case 19:
    case 20:
    case 22: return {0, 20, 0.05};
    case 23:
    case 44:
    case 46: return {0, 100, 1};
    case 24:
    case 26:
    case 27: return {0, 1, 1};
    case 25: return {0, 17, 1};
    case 43: return {0, 60, 0.01};
    case 45: return {0, 20000, 100};
    default:
        if (id >= ControlParamId::firstInputSlot && id <= ControlParamId::lastInputSlot)
            return {0, 100, 1};
        return {0, 1, 0.01};
    }
}

// A number from outside as an index of 0..count-1: clamped in double first.
int indexFromNumber(double number, int count, int fallback)
{
    return roundHalfToEvenClamped(number, 0, count - 1, fallback);
}

void copyValues(const LoopControlValues& p, EditorLoopControlState& e)
{
    e.pan = p.pan;
    e.volumeDb = p.volumeDb;
    e.bufferKeepGain = p.bufferKeepGain;
    e.bufferKeepFilterCutoffHz = p.bufferKeepFilterCutoffHz;
    e.inputWriteGain = p.inputWriteGain;
    e.loopLengthSeconds = p.loopLengthSeconds;
    e.loopStartSeconds = p.loopStartSeconds;
    e.playbackRate = p.playbackRate;
    e.fadeTimeSeconds = p.fadeTimeSeconds;
    e.sendBus1 = p.sendBus1;
    e.tapeBias = p.tapeBias;
    e.tapePregain = p.tapePregain;
    e.tapeBassNote = frequencyToNoteNumber(p.tapeBassFrequency);
    e.tapeBassBoost = p.tapeBassBoost;
    e.tapeBassQ = p.tapeBassQ;
    e.tapeStopMode = clampTapeStopMode(p.tapeStopMode);
    e.postLowpassFrequencyHz = p.postLowpassFrequencyHz;
    e.postLowpassQ = p.postLowpassQ;
    e.postHighpassFrequencyHz = p.postHighpassFrequencyHz;
    e.postHighpassQ = p.postHighpassQ;
    e.noteAttackSeconds = p.noteAttackSeconds;
    e.noteDecaySeconds = p.noteDecaySeconds;
    e.noteSustainLevel = p.noteSustainLevel;
    e.noteReleaseSeconds = p.noteReleaseSeconds;
    e.noteStartPercent = p.noteStartPercent;
    e.resetEverySeconds = p.resetEverySeconds;
    e.resetToPercent = p.resetToPercent;
    e.midiChannelMode = clampMidiChannelMode(p.midiChannelMode);
    e.noteMode = clampTwoStateMode(p.noteMode);
    e.recordMode = clampTwoStateMode(p.recordMode);
    e.inputLivePercent = p.inputLivePercent;
    e.dawSyncEnabled = p.dawSyncEnabled;
    e.loopInputPercentByLoopNumber = p.loopInputPercentByLoopNumber;
}

} // namespace

const GlobalParameterDescriptor* findGlobalParameterDescriptor(int id)
{
    for (const auto& descriptor : kGlobalParameterDescriptors)
        if (descriptor.id == id)
            return &descriptor;
    return nullptr;
}

int loopParameterKindToControlParamId(int kind)
{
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
    return !(id == 9 || id == 12 || (id >= 24 && id <= 27) || (id >= 47 && id <= 49) || (id >= 62 && id <= 64));
}

bool parameterSupportsNumericEntry(int id)
{
    return !(id == 9 || (id >= 24 && id <= 27) || (id >= 47 && id <= 49) || (id >= 62 && id <= 64));
}

bool isLoopControlParamId(int id)
{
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
    if (const auto* descriptor = findGlobalParameterDescriptor(id))
        return descriptor->step;
    return loopRange(id).step;
}

double parameterRangeMin(int id)
{
    if (const auto* descriptor = findGlobalParameterDescriptor(id))
        return descriptor->min;
    return loopRange(id).min;
}

double parameterRangeMax(int id)
{
    if (const auto* descriptor = findGlobalParameterDescriptor(id))
        return descriptor->max;
    return loopRange(id).max;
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
    const double start = std::isnan(startSeconds) ? 0.0 : std::clamp(startSeconds, 0.0, bufferSeconds);
    return std::max(bufferSeconds - start, 0.005);
}

double loopStartLimit(double bufferSeconds, double lengthSeconds)
{
    const double length =
        std::isnan(lengthSeconds) ? 0.005 : std::clamp(lengthSeconds, 0.005, std::max(bufferSeconds, 0.005));
    return std::max(bufferSeconds - length, 0.0);
}

std::optional<double> readLoopField(const EditorLoopControlState& e, int id)
{
    switch (id) {
    case 0: return e.pan;
    case 1: return e.volumeDb;
    case 2: return e.bufferKeepGain;
    case 3: return e.inputWriteGain;
    case 4: return e.loopLengthSeconds;
    case 5: return e.loopStartSeconds;
    case 6: return e.playbackRate;
    case 7: return e.fadeTimeSeconds;
    case 8: return e.sendBus1;
    case 9: return e.tapeStopMode;
    case 10: return e.tapeBias;
    case 11: return e.tapePregain;
    case 12: return e.tapeBassNote;
    case 13: return e.tapeBassBoost;
    case 14: return e.tapeBassQ;
    case 15: return e.postLowpassFrequencyHz;
    case 16: return e.postLowpassQ;
    case 17: return e.postHighpassFrequencyHz;
    case 18: return e.postHighpassQ;
    case 19: return e.noteAttackSeconds;
    case 20: return e.noteDecaySeconds;
    case 21: return e.noteSustainLevel;
    case 22: return e.noteReleaseSeconds;
    case 23: return e.noteStartPercent;
    case 24: return e.dawSyncEnabled ? 1.0 : 0.0;
    case 25: return e.midiChannelMode;
    case 26: return e.noteMode;
    case 27: return e.recordMode;
    case 43: return e.resetEverySeconds;
    case 44: return e.resetToPercent;
    case 45: return e.bufferKeepFilterCutoffHz;
    case 46: return e.inputLivePercent;
    default: return std::nullopt;
    }
}

void writeLoopField(EditorLoopControlState& e, int id, double x)
{
    switch (id) {
    case 0: e.pan = x; break;
    case 1: e.volumeDb = x; break;
    case 2: e.bufferKeepGain = x; break;
    case 3: e.inputWriteGain = x; break;
    case 4:
        e.loopLengthSeconds = x;
        e.lengthChanged = true;
        break;
    case 5:
        e.loopStartSeconds = x;
        e.startChanged = true;
        break;
    case 6: e.playbackRate = x; break;
    case 7: e.fadeTimeSeconds = x; break;
    case 8: e.sendBus1 = x; break;
    case 9: e.tapeStopMode = roundHalfToEvenClamped(x, 0, 3, e.tapeStopMode); break;
    case 10: e.tapeBias = x; break;
    case 11: e.tapePregain = x; break;
    case 12: e.tapeBassNote = roundHalfToEvenClamped(x, 24, 60, e.tapeBassNote); break;
    case 13: e.tapeBassBoost = x; break;
    case 14: e.tapeBassQ = x; break;
    case 15: e.postLowpassFrequencyHz = x; break;
    case 16: e.postLowpassQ = x; break;
    case 17: e.postHighpassFrequencyHz = x; break;
    case 18: e.postHighpassQ = x; break;
    case 19: e.noteAttackSeconds = x; break;
    case 20: e.noteDecaySeconds = x; break;
    case 21: e.noteSustainLevel = x; break;
    case 22: e.noteReleaseSeconds = x; break;
    case 23: e.noteStartPercent = x; break;
    case 24: e.dawSyncEnabled = x >= 0.5; break;
    case 25: e.midiChannelMode = roundHalfToEvenClamped(x, 0, 17, e.midiChannelMode); break;
    case 26: e.noteMode = roundHalfToEvenClamped(x, 0, 1, e.noteMode); break;
    case 27: e.recordMode = roundHalfToEvenClamped(x, 0, 1, e.recordMode); break;
    case 43: e.resetEverySeconds = x; break;
    case 44: e.resetToPercent = x; break;
    case 45: e.bufferKeepFilterCutoffHz = clampKeepFilterCutoffHz(x); break;
    case 46: e.inputLivePercent = x; break;
    default: break;
    }
}

bool lfoSlotDiffers(const LfoState& a, const LfoState& b)
{
    const auto far = [](double x, double y) { return !(std::abs(x - y) <= 1e-9); };
    return a.enabled != b.enabled || a.initialized != b.initialized || far(a.min, b.min) || far(a.max, b.max)
           || far(a.period, b.period) || far(a.phase, b.phase);
}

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

LoopControlState makeProcessorLoopControls(const EditorLoopControlState& e)
{
    LoopControlValues v;
    v.pan = e.pan;
    v.volumeDb = e.volumeDb;
    v.inputWriteGain = e.inputWriteGain;
    v.bufferKeepGain = e.bufferKeepGain;
    v.bufferKeepFilterCutoffHz = e.bufferKeepFilterCutoffHz;
    v.loopStartSeconds = e.loopStartSeconds;
    v.loopLengthSeconds = e.loopLengthSeconds;
    v.playbackRate = e.playbackRate;
    v.fadeTimeSeconds = e.fadeTimeSeconds;
    v.sendBus1 = e.sendBus1;
    v.tapeBias = e.tapeBias;
    v.tapePregain = e.tapePregain;
    v.tapeBassFrequency = noteNumberToFrequency(e.tapeBassNote);
    v.tapeBassBoost = e.tapeBassBoost;
    v.tapeBassQ = e.tapeBassQ;
    v.tapeStopMode = clampTapeStopMode(e.tapeStopMode);
    v.postLowpassFrequencyHz = e.postLowpassFrequencyHz;
    v.postLowpassQ = e.postLowpassQ;
    v.postHighpassFrequencyHz = e.postHighpassFrequencyHz;
    v.postHighpassQ = e.postHighpassQ;
    v.noteAttackSeconds = e.noteAttackSeconds;
    v.noteDecaySeconds = e.noteDecaySeconds;
    v.noteSustainLevel = e.noteSustainLevel;
    v.noteReleaseSeconds = e.noteReleaseSeconds;
    v.noteStartPercent = e.noteStartPercent;
    v.resetEverySeconds = e.resetEverySeconds;
    v.resetToPercent = e.resetToPercent;
    v.midiChannelMode = clampMidiChannelMode(e.midiChannelMode);
    v.noteMode = clampTwoStateMode(e.noteMode);
    v.recordMode = clampTwoStateMode(e.recordMode);
    v.inputLivePercent = e.inputLivePercent;
    v.dawSyncEnabled = e.dawSyncEnabled;
    v.loopInputPercentByLoopNumber = e.loopInputPercentByLoopNumber;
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
    if (slot.initialized)
        return;
    const double v = std::isnan(value) ? lo : std::clamp(value, lo, hi);
    double min, max;
    if (id == ControlParamId::loopLengthSeconds) {
        min = std::min(std::max(v, std::max(1.0, lo)), hi);
        max = hi;
    } else if (id == ControlParamId::playbackRate && std::abs(v) > 1e-12) {
        const double tenthOfSemitone = std::pow(2.0, 1.0 / 120.0);
        min = std::clamp(v / tenthOfSemitone, lo, hi);
        max = std::clamp(v * tenthOfSemitone, lo, hi);
    } else if (id == ControlParamId::volumeDb) {
        min = std::clamp(v - 3.6, lo, hi);
        max = std::clamp(v + 3.6, lo, hi);
    } else {
        const double h = std::max(0.1 * std::max(hi - lo, 1e-6), parameterStep(id));
        min = std::clamp(v - h, lo, hi);
        max = std::clamp(v + h, lo, hi);
    }
    if (min > max)
        std::swap(min, max);
    slot.min = min;
    slot.max = max;
    slot.period = 20.0 + 20.0 * std::clamp(r1, 0.0, 1.0);
    slot.phase = 2.0 * 3.141592653589793 * std::clamp(r2, 0.0, 1.0);
    slot.initialized = true;
}

void widenIdleLfoRange(LfoState& slot, int id, double value, double lo, double hi)
{
    if (slot.enabled || !slot.initialized || !parameterSupportsLfo(id) || std::isnan(value))
        return;
    double min = std::clamp(std::min(value, slot.min), lo, hi);
    double max = std::clamp(std::max(value, slot.max), lo, hi);
    if (min > max)
        std::swap(min, max);
    slot.min = min;
    slot.max = max;
}

} // namespace yemt

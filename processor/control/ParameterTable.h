#pragma once
// Every stored value of a loop, described once: its number, the field it reads and writes, its key in each file
// that keeps it (the state JSON, "presets.json" and a session archive's "ui" objects), the range the footer offers
// and how the footer writes, steps and drags it, and the host parameter that sets it. The readers and writers of those
// files walk this table in its order, which is the order they write keys in, so a value added here is saved and
// restored everywhere at once. Constant data; any thread.

#include "processor/control/ControlState.h"

#include <array>
#include <cstdint>

namespace yemt {

struct ParameterRange {
    double min;
    double max;
    double step;
};

class LoopEngine;

// How a value reaches the engine: in the voice's parameter update (levels,
// ramps, the note envelope, the tape stop), through the window, the input
// routing, its own setter, or as the fade (which also sets the record tail).
enum class EngineRoute : std::uint8_t { update, window, routing, setter, fade, none };
using EngineSetter = EngineStatus (LoopEngine::*)(VoiceHandle, double);

// Whether an LFO may drive a value: none may drive a mode, a switch or the
// editor's own entries; the tape bass takes one in the processor (a script may
// set it up) though the footer, which steps it by semitones, offers none.
enum class LfoUse : std::uint8_t { none, processorOnly, offered };

// How the footer writes a value (the editor's formatParameterValue); each
// names its form, the rounding and unit included.
enum class ValueText : std::uint8_t {
    decimal,                // two decimals
    gainDb,                 // one decimal and "dB"; "-inf dB" at the bottom of the range
    decibels,               // one decimal and "dB"
    boostDb,                // "+", one decimal and "dB"
    thresholdDbfs,          // one decimal and " dBFS"; "OFF" at the bottom of the range
    shareOfOne,             // 0..1 as a whole percentage
    percent,                // a whole percentage
    percentTenths,          // a percentage with one decimal
    loopLength,             // milliseconds up to 2 s, then seconds; beats while lengths are quantized
    resetEvery,             // "Off" at 0; seconds with three decimals, or beats while lengths are quantized
    seconds,                // one decimal and "s"
    secondsHundredths,      // two decimals and "s"
    milliseconds,           // one decimal and "ms"
    millisecondsHundredths, // two decimals and "ms"
    hertz,                  // one decimal and "Hz"
    hertzHundredths,        // two decimals and "Hz"
    keepFrequency,          // "All" while the keep filter is off; "k" above 999 Hz
    bassNote,               // a note number as its frequency
    rate,                   // the ratio and its semitones
    drive,                  // "x" and the gain the tape applies (the value + 1)
    bpm,                    // a whole number and " BPM"
    onOff,                  // "ON" or "OFF"
    tapeStop,               // the modes by name
    midiChannel,
    noteMode,
    recordMode,
    lengthQuantize,
    rateScale,
    presetName, // the editor's preset entry: the name of the preset
};

// How the footer steps a value (UP, DOWN) and drags it (outside the rings)
// where not by its range's step and across its range.
enum class StepLadder : std::uint8_t {
    linear,
    gainDb,     // steps linearly; the drag follows the gain (+12 dB at the top, silence at the bottom)
    loopLength, // milliseconds below 2 s and tenths above, or quantization units while quantizing
    resetEvery, // linear, or quantization units while quantizing
    rate,       // tenths of a semitone or the rate scale's degrees; the drag has detents
    wholeNote,  // a note number a step (the tape bass)
    semitone,   // a semitone of frequency a step
    keepFilter, // a semitone a step; past the top the filter is off ("All")
};

// How a value is kept: a real number, a mode (an integer 0..range.max) or a
// switch (a JSON boolean).
enum class StoredKind : std::uint8_t { number, mode, flag };

// A mode's field as its stored number, whichever enumeration the field is.
struct ModeField {
    std::int32_t (*read)(const LoopControlValues&) = nullptr;
    void (*write)(LoopControlValues&, std::int32_t) = nullptr;
};

// A host parameter as hosts and stored sessions know it (registered with
// version 1): they keep its id, range and default, so these never change.
struct HostParameterSpec {
    const char* id;   // e.g. "loop_pan"
    const char* name; // e.g. "Pan"
    float minimum;
    float maximum;
    float interval;
    float defaultValue; // as given, also where it lies outside the range
};

struct LoopParameterDescriptor {
    int id; // ControlParamId
    StoredKind kind;
    const char* stateKey;   // the state JSON
    const char* presetKey;  // "presets.json"
    const char* archiveKey; // a session archive's "ui" object
    double LoopControlValues::*number;
    ModeField mode;
    bool LoopControlValues::*flag;
    ParameterRange range;
    EngineRoute route = EngineRoute::update;
    EngineSetter setter = nullptr;
    double engineOffset = 0.0; // the engine counts the tape drive from 1
    const char* logName = "";  // in the applier's status line
    // What the stored copy keeps of a number (none: the value as given).
    double (*limit)(double) = nullptr;
    const char* label = ""; // the footer's
    LfoUse lfo = LfoUse::none;
    ValueText text = ValueText::decimal;
    StepLadder steps = StepLadder::linear;
    // The host parameter that sets it on the active loop, and its place in the
    // hosts' order (HostParameterTable.h).
    HostParameterSpec host{};
    int hostIndex = -1;
};

// In the order the files write them; the loop's input percentages by loop
// number (one array, "loopInputPercentByLoopNumber") follow them.
extern const std::array<LoopParameterDescriptor, 32> kLoopParameters;

// The engine calls the setters and the fade make, one per setter and two for the fade.
constexpr std::size_t kEngineSetterCalls = 13;

// The row of a loop id; null for the input slots and the globals.
const LoopParameterDescriptor* findLoopParameter(int id);

// Where a global belongs: each file keeps the groups in an order of its own.
enum class GlobalGroup : std::uint8_t { level, tempo, reverb, record };
using GlobalEngineSetter = EngineStatus (LoopEngine::*)(double);

using GlobalEngineGetter = ScalarResult (*)(const LoopEngine&);

// Where a global starts. The processor stores its start and the engine runs
// it from bring-up on; the editor shows its first view until the processor's
// values arrive, and a fresh preset holds that view (the reverb fed fully and
// brighter than the processor's own start).
struct GlobalStart {
    double processor;
    double editorFirstView;
};

// A global value: the field of the control block that may set it and of the
// applied settings that hold it (one of each pair, by kind), its keys, range,
// starts and, for the levels and the reverb, the engine's setter and getter
// and the script's key.
struct GlobalSettingDescriptor {
    int id; // ControlParamId
    StoredKind kind;
    GlobalGroup group;
    const char* stateKey;
    const char* presetKey;
    const char* archiveKey;
    std::optional<double> GlobalControlValues::*number;
    std::optional<std::uint8_t> GlobalControlValues::*mode;
    std::optional<bool> GlobalControlValues::*flag;
    double GlobalSettings::*appliedNumber;
    std::uint8_t GlobalSettings::*appliedMode;
    bool GlobalSettings::*appliedFlag;
    ParameterRange range;
    bool whole = false; // kept as a whole number (the tempo)
    GlobalEngineSetter setter = nullptr;
    GlobalStart start{};
    // The applied settings hold it inside its range whoever sets it (the
    // tempo, the threshold); the others are held there by their writers.
    bool heldToRange = false;
    GlobalEngineGetter getter = nullptr;
    const char* scriptKey = nullptr; // the live-coding host's ("rv_lpf"); its ramp time's adds "_slew"
    GlobalEngineSetter rampSetter = nullptr;
    const char* label = ""; // the footer's
    LfoUse lfo = LfoUse::none;
    ValueText text = ValueText::decimal;
    StepLadder steps = StepLadder::linear;
};

// In the state JSON's order.
extern const std::array<GlobalSettingDescriptor, 17> kGlobalSettings;

// The row of a global id; null for the preset and global LFO entries and the loop ids.
const GlobalSettingDescriptor* findGlobalSetting(int id);

// Every global's value as a number (a mode its number, a switch 0 or 1), read
// from and written to the applied settings and the control block by its row.
double globalValue(const GlobalSettingDescriptor& row, const GlobalSettings& settings);
void setGlobalValue(const GlobalSettingDescriptor& row, GlobalSettings& settings, double value);
std::optional<double> globalValue(const GlobalSettingDescriptor& row, const GlobalControlValues& values);
void setGlobalValue(const GlobalSettingDescriptor& row, GlobalControlValues& values, double value);

// The value as the applied settings keep it: the tempo limited and rounded
// (halves to even), the threshold limited; any other value as given.
double heldGlobalValue(const GlobalSettingDescriptor& row, double value);

// settings with every value that values sets put over it.
void overlayGlobalValues(GlobalSettings& settings, const GlobalControlValues& values);

// The tempo lengths are quantised to: a whole number of beats a minute inside
// its range, the processor's start when it is not a number.
double wholeQuantizeBpm(double bpm);
double quantizeBpmOf(const GlobalSettings& settings);

// What the footer, the host and the LFOs share of any id (unknown ids: none,
// no label, no number).
LfoUse lfoUseOf(int id);
// Null for an input slot (its label names its loop) and unknown ids.
const char* parameterLabelOf(int id);
// How the footer writes a stored value (decimal for ids no row holds).
ValueText valueTextOf(int id);
// How the footer steps and drags it (linear for ids no row holds).
StepLadder stepLadderOf(int id);
// A value typed as a number (not a mode, a switch or an editor entry).
bool isNumberParameter(int id);

} // namespace yemt

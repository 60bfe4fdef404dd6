#pragma once
// Every stored value of a loop, described once: its number, the field it
// reads and writes, its key in each file that keeps it (the state JSON,
// "presets.json" and a session archive's "ui" objects) and the range the
// footer offers. The readers and writers of those files walk this table in
// its order, which is the order they write keys in, so a value added here is
// saved and restored everywhere at once.
// Constant data; any thread.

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

// How a value is kept: a real number, a mode (an integer 0..range.max) or a
// switch (a JSON boolean).
enum class StoredKind : std::uint8_t { number, mode, flag };

// A mode's field as its stored number, whichever enumeration the field is.
struct ModeField {
    std::int32_t (*read)(const LoopControlValues&) = nullptr;
    void (*write)(LoopControlValues&, std::int32_t) = nullptr;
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

// A global value: the field of the control block that may set it and of the
// applied settings that hold it (one of each pair, by kind), its keys, range
// and, for the levels and the reverb, the engine's setter.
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
    const char* label = ""; // the footer's
    LfoUse lfo = LfoUse::none;
};

// In the state JSON's order.
extern const std::array<GlobalSettingDescriptor, 17> kGlobalSettings;

// The row of a global id; null for the preset and global LFO entries and the loop ids.
const GlobalSettingDescriptor* findGlobalSetting(int id);

// What the footer, the host and the LFOs share of any id (unknown ids: none,
// no label, no number).
LfoUse lfoUseOf(int id);
// Null for an input slot (its label names its loop) and unknown ids.
const char* parameterLabelOf(int id);
// A value typed as a number (not a mode, a switch or an editor entry).
bool isNumberParameter(int id);

} // namespace yemt

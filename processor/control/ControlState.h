#pragma once
// The control state: every value of a loop or of the globals that the user, the
// host, MIDI, the grid and scripts can change and that LFOs can modulate.
// Plain, fixed-size records (no heap memory), so the audio thread can copy them.

#include "engine/EngineTypes.h"
#include "processor/control/LoopModes.h"

#include <array>
#include <cstdint>
#include <optional>

namespace yemt {

// Numbers of every controllable quantity: 0..46 belong to a loop, 47..65 are global.
namespace ControlParamId {
constexpr int pan = 0;
constexpr int volumeDb = 1;
constexpr int bufferKeepGain = 2;
constexpr int inputWriteGain = 3;
constexpr int loopLengthSeconds = 4;
constexpr int loopStartSeconds = 5;
constexpr int playbackRate = 6;
constexpr int fadeTimeSeconds = 7;
constexpr int sendBus1 = 8;
constexpr int tapeStopMode = 9;
constexpr int tapeBias = 10;
constexpr int tapePregain = 11;
constexpr int tapeBassFrequency = 12;
constexpr int tapeBassBoost = 13;
constexpr int tapeBassQ = 14;
constexpr int postLowpassFrequencyHz = 15;
constexpr int postLowpassQ = 16;
constexpr int postHighpassFrequencyHz = 17;
constexpr int postHighpassQ = 18;
constexpr int noteAttackSeconds = 19;
constexpr int noteDecaySeconds = 20;
constexpr int noteSustainLevel = 21;
constexpr int noteReleaseSeconds = 22;
constexpr int noteStartPercent = 23;
constexpr int dawSyncEnabled = 24;
constexpr int midiChannelMode = 25;
constexpr int noteMode = 26;
constexpr int recordMode = 27;
constexpr int firstInputSlot = 28;
constexpr int lastInputSlot = 42;
constexpr int resetEverySeconds = 43;
constexpr int resetToPercent = 44;
constexpr int bufferKeepFilterCutoffHz = 45;
constexpr int inputLivePercent = 46;
constexpr int preset = 47;
constexpr int lengthQuantizeMode = 48;
constexpr int recordChainEnabled = 49;
constexpr int recordThresholdDb = 50;
constexpr int lengthQuantizeBpm = 51;
constexpr int inputDb = 52;
constexpr int dryDb = 53;
constexpr int wetDb = 54;
constexpr int reverbPredelayMs = 55;
constexpr int reverbInputAmountPercent = 56;
constexpr int reverbInputLowpassHz = 57;
constexpr int reverbInputHighpassHz = 58;
constexpr int reverbDampingHz = 59;
constexpr int reverbModFrequencyHz = 60;
constexpr int reverbModDepthMs = 61;
constexpr int globalLfo = 62;
constexpr int rateScaleMode = 63;
constexpr int autoTruncationEnabled = 64;
constexpr int reverbShimmerPercent = 65;

constexpr int loopIdCount = 47;
constexpr int count = 66;

// Whether the processor lets an LFO drive the id (the table of parameters says).
bool acceptsLfo(int id);
} // namespace ControlParamId

struct LfoState {
    bool enabled = false;
    bool initialized = false;
    double min = 0.0;
    double max = 1.0;
    double period = 2.0; // seconds
    double phase = 0.0;  // radians

    double valueAt(double seconds) const;
};

// Which part of a loop's window a push sets; the rest stays as the engine has it.
enum class WindowChange : std::uint8_t { none = 0, start = 1, length = 2, startAndLength = 3 };

constexpr bool setsWindowStart(WindowChange change)
{
    return change == WindowChange::start || change == WindowChange::startAndLength;
}

constexpr bool setsWindowLength(WindowChange change)
{
    return change == WindowChange::length || change == WindowChange::startAndLength;
}

// The stored tape-stop mode is a TapeStopMode number, 0..this.
constexpr std::int32_t kLastTapeStopMode = static_cast<std::int32_t>(TapeStopMode::StartAndStop);

struct LoopControlValues {
    double pan = 0.0;
    double volumeDb = 0.0;
    double inputWriteGain = 1.0;
    double bufferKeepGain = 1.0;
    double bufferKeepFilterCutoffHz = 0.0;
    double loopStartSeconds = 0.0;
    double loopLengthSeconds = 60.0;
    double playbackRate = 1.0;
    double fadeTimeSeconds = 0.1;
    double sendBus1 = 0.0;
    double tapeBias = 0.0;
    double tapePregain = 0.0;
    double tapeBassFrequency = 65.40639132514966; // C2
    double tapeBassBoost = 0.0;
    double tapeBassQ = 0.7071067811865476;
    std::int32_t tapeStopMode = 0;
    double postLowpassFrequencyHz = 18000.0;
    double postLowpassQ = 0.7071067811865476;
    double postHighpassFrequencyHz = 10.0;
    double postHighpassQ = 0.7071067811865476;
    double noteAttackSeconds = 2.0;
    double noteDecaySeconds = 0.05;
    double noteSustainLevel = 1.0;
    double noteReleaseSeconds = 2.0;
    double noteStartPercent = 0.0;
    double resetEverySeconds = 0.0;
    double resetToPercent = 0.0;
    MidiChannelMode midiChannelMode = MidiChannelMode::none;
    NoteMode noteMode = NoteMode::fromPlayPosition;
    RecordMode recordMode = RecordMode::continuous;
    double inputLivePercent = 100.0;
    bool dawSyncEnabled = false;
    std::array<double, 16> loopInputPercentByLoopNumber{}; // index = loop number - 1
};

struct LoopControlState : LoopControlValues {
    bool lengthChanged = false;
    bool startChanged = false;
    bool dirty = false;
    std::array<LfoState, ControlParamId::loopIdCount> lfos{};

    LoopControlValues& values() { return *this; }
    const LoopControlValues& values() const { return *this; }
};

LoopControlState makeDefaultLoopControlState(const LoopControlValues& values);

// The 17 global values, each empty until someone sets it.
struct GlobalControlValues {
    std::optional<double> inputDb;
    std::optional<double> dryDb;
    std::optional<double> wetDb;
    std::optional<std::uint8_t> lengthQuantizeMode;
    std::optional<std::uint8_t> rateScaleMode;
    std::optional<double> lengthQuantizeBpm;
    std::optional<double> reverbPredelayMs;
    std::optional<double> reverbInputAmountPercent;
    std::optional<double> reverbInputLowpassHz;
    std::optional<double> reverbInputHighpassHz;
    std::optional<double> reverbDampingHz;
    std::optional<double> reverbModFrequencyHz;
    std::optional<double> reverbModDepthMs;
    std::optional<double> reverbShimmerPercent;
    std::optional<bool> recordChainEnabled;
    std::optional<bool> autoTruncationEnabled;
    std::optional<double> recordThresholdDb;
};

using GlobalSettingsPatch = GlobalControlValues;

struct ControlBlock : GlobalControlValues {
    bool globalsDirty = false;
    std::array<LfoState, ControlParamId::count> lfos{};
};

// The applied global values, all set. Each field starts where the table of
// global settings (ParameterTable.h) says: the processor's start, or the
// editor's first view, which a fresh preset also holds.
struct GlobalSettings {
    enum class Start : std::uint8_t { processor, editorFirstView };

    GlobalSettings() : GlobalSettings(Start::processor) {}
    explicit GlobalSettings(Start start);

    double inputDb;
    double dryDb;
    double wetDb;
    std::uint8_t lengthQuantizeMode;
    std::uint8_t rateScaleMode;
    double lengthQuantizeBpm;
    double reverbPredelayMs;
    double reverbInputAmountPercent;
    double reverbInputLowpassHz;
    double reverbInputHighpassHz;
    double reverbDampingHz;
    double reverbModFrequencyHz;
    double reverbModDepthMs;
    double reverbShimmerPercent;
    bool recordChainEnabled;
    bool autoTruncationEnabled;
    double recordThresholdDb;
};

// The globals the editor shows before the processor's arrive (at its first
// timer tick) and a fresh preset holds.
inline GlobalSettings editorStartGlobals()
{
    return GlobalSettings(GlobalSettings::Start::editorFirstView);
}

} // namespace yemt

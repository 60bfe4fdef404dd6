#include "processor/control/ParameterTable.h"

#include "engine/Clamp.h"
#include "engine/LoopEngine.h"

namespace yemt {

namespace {

namespace Id = ControlParamId;
using V = LoopControlValues;

constexpr LoopParameterDescriptor number(int id, const char* stateKey, const char* presetKey, const char* archiveKey,
                                         double V::*field, ParameterRange range)
{
    return {id, StoredKind::number, stateKey, presetKey, archiveKey, field, nullptr, nullptr, range};
}

// A number the engine takes through its own setter.
constexpr LoopParameterDescriptor set(LoopParameterDescriptor p, EngineSetter setter, const char* logName,
                                      double offset = 0.0)
{
    p.route = EngineRoute::setter;
    p.setter = setter;
    p.logName = logName;
    p.engineOffset = offset;
    return p;
}

constexpr LoopParameterDescriptor routed(LoopParameterDescriptor p, EngineRoute route)
{
    p.route = route;
    return p;
}

constexpr LoopParameterDescriptor limited(LoopParameterDescriptor p, double (*limit)(double))
{
    p.limit = limit;
    return p;
}

// A live input percentage out of range is the nearest bound; one that is not a
// number stays so (the applier leaves such a value alone).
double clampPercent(double v)
{
    return v < 0.0 ? 0.0 : (v > 100.0 ? 100.0 : v);
}

constexpr LoopParameterDescriptor mode(int id, const char* stateKey, const char* presetKey, std::int32_t V::*field,
                                       int last)
{
    return {id,        StoredKind::mode, stateKey,
            presetKey, stateKey,         nullptr,
            field,     nullptr,          {0.0, static_cast<double>(last), 1.0}};
}

constexpr ParameterRange kUnit{0, 1, 0.05};
constexpr ParameterRange kNoteSeconds{0, 20, 0.05};
constexpr ParameterRange kPercent{0, 100, 1};
constexpr ParameterRange kFilterHz{20, 18000, 100};

} // namespace

// The window's maxima are the editor's fallback for a 600-second buffer; the
// real limit is the loop's buffer. The bass is ranged in note numbers, as the
// footer and the host count it, and kept in hertz.
constexpr std::array<LoopParameterDescriptor, 32> kLoopParameters = {{
    number(Id::pan, "pan", "pan", "pan", &V::pan, {-1, 1, 0.05}),
    number(Id::volumeDb, "volumeDb", "volume_db", "volumeDb", &V::volumeDb, {-160, 12, 1}),
    number(Id::inputWriteGain, "inputWriteGain", "input_write_gain", "inputWriteGain", &V::inputWriteGain, kUnit),
    number(Id::bufferKeepGain, "bufferKeepGain", "buffer_keep_gain", "bufferKeepGain", &V::bufferKeepGain, kUnit),
    limited(number(Id::bufferKeepFilterCutoffHz, "bufferKeepFilterCutoffHz", "buffer_keep_filter_cutoff_hz",
                   "bufferKeepFilterCutoffHz", &V::bufferKeepFilterCutoffHz, {0, 20000, 100}),
            &clampKeepFilterCutoffHz),
    routed(number(Id::loopStartSeconds, "loopStartSeconds", "loop_start_seconds", "loopStartSeconds",
                  &V::loopStartSeconds, {0, 600, 0.1}),
           EngineRoute::window),
    routed(number(Id::loopLengthSeconds, "loopLengthSeconds", "loop_length_seconds", "loopLengthSeconds",
                  &V::loopLengthSeconds, {0.005, 600, 0.1}),
           EngineRoute::window),
    set(number(Id::playbackRate, "playbackRate", "playback_rate", "playbackRate", &V::playbackRate, {-4, 4, 0.05}),
        &LoopEngine::setRate, " rate="),
    routed(number(Id::fadeTimeSeconds, "fadeTimeSeconds", "fade_time_seconds", "fadeTimeSeconds", &V::fadeTimeSeconds,
                  {0, 10, 0.01}),
           EngineRoute::fade),
    set(number(Id::sendBus1, "sendBus1", "send_bus1", "sendBus1", &V::sendBus1, kUnit), &LoopEngine::setReverbSend,
        " send1="),
    set(number(Id::tapeBias, "tapeBias", "tape_bias", "tapeBias", &V::tapeBias, {-2, 2, 0.05}),
        &LoopEngine::setTapeBias, " tapeBias="),
    set(number(Id::tapePregain, "tapePregain", "tape_pregain", "tapePregain", &V::tapePregain, {0, 16, 0.05}),
        &LoopEngine::setTapePregain, " tapePregain=", 1.0),
    set(number(Id::tapeBassFrequency, "tapeBassFrequency", "tape_bass_frequency_hz", "tapeBassFrequencyHz",
               &V::tapeBassFrequency, {24, 60, 1}),
        &LoopEngine::setTapeBassFrequencyHz, " tapeBassFrequency="),
    set(number(Id::tapeBassBoost, "tapeBassBoost", "tape_bass_boost_db", "tapeBassBoostDb", &V::tapeBassBoost,
               {0, 24, 1}),
        &LoopEngine::setTapeBassBoostDb, " tapeBassBoost="),
    set(number(Id::tapeBassQ, "tapeBassQ", "tape_bass_q", "tapeBassQ", &V::tapeBassQ, {0.25, 4, 0.05}),
        &LoopEngine::setTapeBassQ, " tapeBassQ="),
    mode(Id::tapeStopMode, "tapeStopMode", "tape_stop_mode", &V::tapeStopMode, kLastTapeStopMode),
    set(number(Id::postLowpassFrequencyHz, "postLowpassFrequencyHz", "post_lowpass_hz", "postLowpassHz",
               &V::postLowpassFrequencyHz, kFilterHz),
        &LoopEngine::setPostLowpassHz, " postLpfHz="),
    set(number(Id::postLowpassQ, "postLowpassQ", "post_lowpass_q", "postLowpassQ", &V::postLowpassQ, kUnit),
        &LoopEngine::setPostLowpassQ, " postLpfQ="),
    set(number(Id::postHighpassFrequencyHz, "postHighpassFrequencyHz", "post_highpass_hz", "postHighpassHz",
               &V::postHighpassFrequencyHz, kFilterHz),
        &LoopEngine::setPostHighpassHz, " postHpfHz="),
    set(number(Id::postHighpassQ, "postHighpassQ", "post_highpass_q", "postHighpassQ", &V::postHighpassQ, kUnit),
        &LoopEngine::setPostHighpassQ, " postHpfQ="),
    number(Id::noteAttackSeconds, "noteAttackSeconds", "note_attack_seconds", "noteAttackSeconds",
           &V::noteAttackSeconds, kNoteSeconds),
    number(Id::noteDecaySeconds, "noteDecaySeconds", "note_decay_seconds", "noteDecaySeconds", &V::noteDecaySeconds,
           kNoteSeconds),
    number(Id::noteSustainLevel, "noteSustainLevel", "note_sustain_level", "noteSustainLevel", &V::noteSustainLevel,
           kUnit),
    number(Id::noteReleaseSeconds, "noteReleaseSeconds", "note_release_seconds", "noteReleaseSeconds",
           &V::noteReleaseSeconds, kNoteSeconds),
    number(Id::noteStartPercent, "noteStartPercent", "note_start_percent", "noteStartPercent", &V::noteStartPercent,
           kPercent),
    number(Id::resetEverySeconds, "resetEverySeconds", "reset_every_seconds", "resetEverySeconds",
           &V::resetEverySeconds, {0, 60, 0.01}),
    number(Id::resetToPercent, "resetToPercent", "reset_to_percent", "resetToPercent", &V::resetToPercent, kPercent),
    mode(Id::midiChannelMode, "midiChannelMode", "midi_channel_mode", &V::midiChannelMode, MidiChannelMode::channel16),
    mode(Id::noteMode, "noteMode", "note_mode", &V::noteMode, NoteMode::fromWindowStart),
    mode(Id::recordMode, "recordMode", "record_mode", &V::recordMode, RecordMode::fixedLength),
    limited(routed(number(Id::inputLivePercent, "inputLivePercent", "input_live_percent", "inputLivePercent",
                          &V::inputLivePercent, kPercent),
                   EngineRoute::routing),
            &clampPercent),
    {Id::dawSyncEnabled,
     StoredKind::flag,
     "dawSyncEnabled",
     "daw_sync_enabled",
     "dawSyncEnabled",
     nullptr,
     nullptr,
     &V::dawSyncEnabled,
     {0, 1, 1},
     EngineRoute::none},
}};

namespace {

constexpr std::size_t engineSetterCalls()
{
    std::size_t n = 0;
    for (const auto& p : kLoopParameters)
        n += p.route == EngineRoute::setter ? 1 : p.route == EngineRoute::fade ? 2 : 0;
    return n;
}
static_assert(engineSetterCalls() == kEngineSetterCalls);

// Row by id, so the audio thread's lookups per value cost one index.
constexpr std::array<std::int8_t, ControlParamId::loopIdCount> kRowOfId = [] {
    std::array<std::int8_t, ControlParamId::loopIdCount> rows{};
    for (auto& row : rows)
        row = -1;
    for (std::size_t row = 0; row < kLoopParameters.size(); ++row)
        rows[static_cast<std::size_t>(kLoopParameters[row].id)] = static_cast<std::int8_t>(row);
    return rows;
}();

} // namespace

const LoopParameterDescriptor* findLoopParameter(int id)
{
    if (id < 0 || id >= ControlParamId::loopIdCount)
        return nullptr;
    const int row = kRowOfId[static_cast<std::size_t>(id)];
    return row < 0 ? nullptr : &kLoopParameters[static_cast<std::size_t>(row)];
}

} // namespace yemt

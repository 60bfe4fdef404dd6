/*
 * Describes every loop parameter and global setting as one constant row, and answers questions
 * about an id from those rows. Small constexpr helpers build a row from the inside out: a maker
 * fills in keys, field and range, and each wrapper around it sets a few more members. Two index
 * arrays, computed at compile time, turn an id into its row; the find functions use them, and the
 * label, text, step and LFO queries build on those. Global values are read and written as doubles
 * through member pointers, whatever type the field has.
 */
#include "processor/control/ParameterTable.h"

#include "engine/Clamp.h"
#include "engine/LoopEngine.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace yemt {

namespace {

namespace Id = ControlParamId;
using V = LoopControlValues;

// The initialisers go by position, so their order must follow the descriptor's members. The empty
// pair and the null pointer stand for the mode and flag access that a number does not have; code
// that uses a row has to look at kind before it follows any of these pointers.
constexpr LoopParameterDescriptor number(int id, const char* stateKey, const char* presetKey, const char* archiveKey,
                                         double V::*field, ParameterRange range)
{
    LoopParameterDescriptor p{id, StoredKind::number, stateKey, presetKey, archiveKey, field, {}, nullptr, range};
    // Each loop number starts out as offered. Mode rows and the flag row do not come through here
    // and keep the descriptor's own default.
    p.lfo = LfoUse::offered;
    return p;
}

// Works for loop and global rows alike. This form leaves the text format at the descriptor's
// default, which is what Pan, Tape Bias and the three Q rows use; the overload with a ValueText
// sets both.
template <typename Descriptor>
constexpr Descriptor labelled(const char* label, Descriptor p)
{
    p.label = label;
    return p;
}

template <typename Descriptor>
constexpr Descriptor labelled(const char* label, ValueText text, Descriptor p)
{
    p.label = label;
    p.text = text;
    return p;
}

// Rows that are not wrapped in this keep the descriptor's default ladder.
template <typename Descriptor>
constexpr Descriptor stepped(StepLadder steps, Descriptor p)
{
    p.steps = steps;
    return p;
}

// Has to stand outside number(), which sets the LFO use itself; the outer call runs last and wins.
// Bass Freq is the one row that uses it.
template <typename Descriptor>
constexpr Descriptor lfoInProcessorOnly(Descriptor p)
{
    p.lfo = LfoUse::processorOnly;
    return p;
}

// A number the engine takes through its own setter.
constexpr LoopParameterDescriptor set(LoopParameterDescriptor p, EngineSetter setter, const char* logName,
                                      double offset = 0.0)
{
    // The setter is kept only where the route says so, and engineSetterCalls counts rows by that
    // route, so both are set together here. Tape Gain is the one row that passes an offset: its
    // stored range begins at 0 and it carries 1.0 beside it.
    p.route = EngineRoute::setter;
    p.setter = setter;
    p.logName = logName;
    p.engineOffset = offset;
    return p;
}

// For values that do not reach the engine through one setter of their own: the loop start and
// length share the window route, the fade time has the fade route and the live input the routing
// route.
constexpr LoopParameterDescriptor routed(LoopParameterDescriptor p, EngineRoute route)
{
    p.route = route;
    return p;
}

// The host's range is written out separately from the row's own and may differ from it. Loop Start
// runs to 600 in the row but to 60 at the host, so changing one does not change the other.
// hostIndex is the fixed position the host knows the parameter by, and it is independent of where
// the row stands in the table: Record Keep Freq is the fifth row and has host index 45.
constexpr LoopParameterDescriptor hosted(int hostIndex, HostParameterSpec host, LoopParameterDescriptor p)
{
    p.hostIndex = hostIndex;
    p.host = host;
    return p;
}

// The limit is applied when a value is copied into the stored parameters, and only for number
// rows. A row without one has a null pointer there and its value is copied as it is, even when it
// lies outside the row's range.
constexpr LoopParameterDescriptor limited(LoopParameterDescriptor p, double (*limit)(double))
{
    p.limit = limit;
    return p;
}

// A live input percentage out of range is the nearest bound; one that is not a
// number stays so (the applier leaves such a value alone).
double clampPercent(double v)
{
    // -3 gives 0 and 130 gives 100. NaN fails both comparisons and so reaches the final v, which
    // is how it stays unchanged.
    return v < 0.0 ? 0.0 : (v > 100.0 ? 100.0 : v);
}

// The mode fields have different enum types, so a single member pointer type cannot cover them.
// Making the field a template argument gives each one a plain function with the same signature,
// and the descriptor can hold its address.
template <auto Field>
std::int32_t modeNumber(const V& v)
{
    return static_cast<std::int32_t>(v.*Field);
}

template <auto Field>
void setModeNumber(V& v, std::int32_t number)
{
    using Mode = std::remove_reference_t<decltype(v.*Field)>;
    // Nothing is checked here; copyLimited clamps the number before it writes to the stored copy.
    // Numbers without a named enumerator are normal: 5 becomes the MIDI channel mode for channel
    // 4, since channel 1 is 2.
    v.*Field = static_cast<Mode>(number);
}

// `last` is the highest enumerator and becomes the top of the range, which is also the bound
// copyLimited clamps to. A mode added behind it would be pulled back to the old last one until the
// argument in the row is changed, and the host maximum in the same row has to follow. The state
// key serves as the archive key as well.
template <auto Field, typename Mode>
constexpr LoopParameterDescriptor mode(int id, const char* stateKey, const char* presetKey, Mode last)
{
    return {id,
            StoredKind::mode,
            stateKey,
            presetKey,
            stateKey,
            nullptr,
            {&modeNumber<Field>, &setModeNumber<Field>},
            nullptr,
            {0.0, static_cast<double>(last), 1.0}};
}

// One divided by the square root of two, the host default of the three Q rows.
constexpr float kRootHalf = 0.70710677f;
// These ranges are shared, so a change reaches several rows at once: kUnit serves both record
// gains, the reverb send, both post filter Qs and the sustain level, kNoteSeconds serves attack,
// decay and release, kPercent three percentages and kFilterHz both post filters. The host limits
// in those rows are literals and do not follow.
constexpr ParameterRange kUnit{0, 1, 0.05};
constexpr ParameterRange kNoteSeconds{0, 20, 0.05};
constexpr ParameterRange kPercent{0, 100, 1};
constexpr ParameterRange kFilterHz{20, 18000, 100};

} // namespace

// The window's maxima are the editor's fallback for a 600-second buffer; the
// real limit is the loop's buffer. The bass is ranged in note numbers, as the
// footer and the host count it, and kept in hertz.
constexpr std::array<LoopParameterDescriptor, 32> kLoopParameters = {{
    hosted(0, {"loop_pan", "Pan", -1.0f, 1.0f, 0.001f, 0.0f},
           labelled("Pan", number(Id::pan, "pan", "pan", "pan", &V::pan, {-1, 1, 0.05}))),
    hosted(1, {"loop_volume_db", "Volume", -160.0f, 12.0f, 0.01f, 0.0f},
           stepped(StepLadder::gainDb,
                   labelled("Volume", ValueText::gainDb,
                            number(Id::volumeDb, "volumeDb", "volume_db", "volumeDb", &V::volumeDb, {-160, 12, 1})))),
    hosted(4, {"loop_record_new", "Record New", 0.0f, 1.0f, 0.001f, 1.0f},
           labelled("Record New", ValueText::shareOfOne,
                    number(Id::inputWriteGain, "inputWriteGain", "input_write_gain", "inputWriteGain",
                           &V::inputWriteGain, kUnit))),
    hosted(5, {"loop_record_keep", "Record Keep", 0.0f, 1.0f, 0.001f, 1.0f},
           labelled("Record Keep", ValueText::shareOfOne,
                    number(Id::bufferKeepGain, "bufferKeepGain", "buffer_keep_gain", "bufferKeepGain",
                           &V::bufferKeepGain, kUnit))),
    hosted(45, {"loop_record_keep_freq", "Record Keep Freq", 0.0f, 20000.0f, 0.1f, 0.0f},
           stepped(StepLadder::keepFilter,
                   labelled("Record Keep Freq", ValueText::keepFrequency,
                            limited(number(Id::bufferKeepFilterCutoffHz, "bufferKeepFilterCutoffHz",
                                           "buffer_keep_filter_cutoff_hz", "bufferKeepFilterCutoffHz",
                                           &V::bufferKeepFilterCutoffHz, {0, 20000, 100}),
                                    &clampKeepFilterCutoffHz)))),
    hosted(2, {"loop_start_seconds", "Start", 0.0f, 60.0f, 0.0001f, 0.0f},
           labelled("Loop Start", ValueText::seconds,
                    routed(number(Id::loopStartSeconds, "loopStartSeconds", "loop_start_seconds", "loopStartSeconds",
                                  &V::loopStartSeconds, {0, 600, 0.1}),
                           EngineRoute::window))),
    hosted(3, {"loop_length_seconds", "Length", 0.005f, 60.0f, 0.0001f, 60.0f},
           stepped(StepLadder::loopLength,
                   labelled("Loop Length", ValueText::loopLength,
                            routed(number(Id::loopLengthSeconds, "loopLengthSeconds", "loop_length_seconds",
                                          "loopLengthSeconds", &V::loopLengthSeconds, {0.005, 600, 0.1}),
                                   EngineRoute::window)))),
    hosted(7, {"loop_rate", "Rate", -4.0f, 4.0f, 0.0001f, 1.0f},
           stepped(StepLadder::rate, labelled("Rate", ValueText::rate,
                                              set(number(Id::playbackRate, "playbackRate", "playback_rate",
                                                         "playbackRate", &V::playbackRate, {-4, 4, 0.05}),
                                                  &LoopEngine::setRate, " rate=")))),
    hosted(22, {"loop_fade_time_seconds", "Fade Time", 0.0f, 10.0f, 0.001f, 0.1f},
           labelled("Fade Time", ValueText::secondsHundredths,
                    routed(number(Id::fadeTimeSeconds, "fadeTimeSeconds", "fade_time_seconds", "fadeTimeSeconds",
                                  &V::fadeTimeSeconds, {0, 10, 0.01}),
                           EngineRoute::fade))),
    hosted(6, {"loop_reverb_send", "Reverb", 0.0f, 1.0f, 0.001f, 0.0f},
           labelled("Reverb", ValueText::shareOfOne,
                    set(number(Id::sendBus1, "sendBus1", "send_bus1", "sendBus1", &V::sendBus1, kUnit),
                        &LoopEngine::setReverbSend, " send1="))),
    hosted(8, {"loop_tape_bias", "Tape Bias", -2.0f, 2.0f, 0.001f, 0.0f},
           labelled("Tape Bias",
                    set(number(Id::tapeBias, "tapeBias", "tape_bias", "tapeBias", &V::tapeBias, {-2, 2, 0.05}),
                        &LoopEngine::setTapeBias, " tapeBias="))),
    hosted(9, {"loop_tape_gain", "Tape Gain", 0.0f, 16.0f, 0.001f, 0.0f},
           labelled("Tape Gain", ValueText::drive,
                    set(number(Id::tapePregain, "tapePregain", "tape_pregain", "tapePregain", &V::tapePregain,
                               {0, 16, 0.05}),
                        &LoopEngine::setTapePregain, " tapePregain=", 1.0))),
    hosted(10, {"loop_bass_freq", "Bass Freq", 24.0f, 60.0f, 1.0f, 36.0f},
           lfoInProcessorOnly(
               stepped(StepLadder::wholeNote,
                       labelled("Bass Freq", ValueText::bassNote,
                                set(number(Id::tapeBassFrequency, "tapeBassFrequency", "tape_bass_frequency_hz",
                                           "tapeBassFrequencyHz", &V::tapeBassFrequency, {24, 60, 1}),
                                    &LoopEngine::setTapeBassFrequencyHz, " tapeBassFrequency="))))),
    hosted(11, {"loop_bass_boost", "Bass Boost", 0.0f, 24.0f, 0.01f, 0.0f},
           labelled("Bass Boost", ValueText::boostDb,
                    set(number(Id::tapeBassBoost, "tapeBassBoost", "tape_bass_boost_db", "tapeBassBoostDb",
                               &V::tapeBassBoost, {0, 24, 1}),
                        &LoopEngine::setTapeBassBoostDb, " tapeBassBoost="))),
    hosted(12, {"loop_bass_q", "Bass Q", 0.25f, 4.0f, 0.001f, kRootHalf},
           labelled("Bass Q",
                    set(number(Id::tapeBassQ, "tapeBassQ", "tape_bass_q", "tapeBassQ", &V::tapeBassQ, {0.25, 4, 0.05}),
                        &LoopEngine::setTapeBassQ, " tapeBassQ="))),
    hosted(23, {"loop_tape_stop_mode", "Tape Stop", 0.0f, 3.0f, 1.0f, 0.0f},
           labelled("Tape Stop", ValueText::tapeStop,
                    mode<&V::tapeStopMode>(Id::tapeStopMode, "tapeStopMode", "tape_stop_mode", kLastTapeStopMode))),
    hosted(13, {"loop_post_lpf_hz", "Post LPF", 20.0f, 18000.0f, 0.1f, 18000.0f},
           stepped(StepLadder::semitone,
                   labelled("Post LPF", ValueText::hertz,
                            set(number(Id::postLowpassFrequencyHz, "postLowpassFrequencyHz", "post_lowpass_hz",
                                       "postLowpassHz", &V::postLowpassFrequencyHz, kFilterHz),
                                &LoopEngine::setPostLowpassHz, " postLpfHz=")))),
    hosted(14, {"loop_post_lpf_q", "Post LPF Q", 0.0f, 1.0f, 0.001f, kRootHalf},
           labelled("Post LPF Q", set(number(Id::postLowpassQ, "postLowpassQ", "post_lowpass_q", "postLowpassQ",
                                             &V::postLowpassQ, kUnit),
                                      &LoopEngine::setPostLowpassQ, " postLpfQ="))),
    // The host default lies below the range on purpose: stored sessions and
    // hosts know this parameter with default 10.
    hosted(15, {"loop_post_hpf_hz", "Post HPF", 20.0f, 18000.0f, 0.1f, 10.0f},
           stepped(StepLadder::semitone,
                   labelled("Post HPF", ValueText::hertz,
                            set(number(Id::postHighpassFrequencyHz, "postHighpassFrequencyHz", "post_highpass_hz",
                                       "postHighpassHz", &V::postHighpassFrequencyHz, kFilterHz),
                                &LoopEngine::setPostHighpassHz, " postHpfHz=")))),
    hosted(16, {"loop_post_hpf_q", "Post HPF Q", 0.0f, 1.0f, 0.001f, kRootHalf},
           labelled("Post HPF Q", set(number(Id::postHighpassQ, "postHighpassQ", "post_highpass_q", "postHighpassQ",
                                             &V::postHighpassQ, kUnit),
                                      &LoopEngine::setPostHighpassQ, " postHpfQ="))),
    hosted(17, {"loop_note_attack", "Note Attack", 0.0f, 20.0f, 0.001f, 2.0f},
           labelled("Note Attack", ValueText::secondsHundredths,
                    number(Id::noteAttackSeconds, "noteAttackSeconds", "note_attack_seconds", "noteAttackSeconds",
                           &V::noteAttackSeconds, kNoteSeconds))),
    hosted(18, {"loop_note_decay", "Note Decay", 0.0f, 20.0f, 0.001f, 0.05f},
           labelled("Note Decay", ValueText::secondsHundredths,
                    number(Id::noteDecaySeconds, "noteDecaySeconds", "note_decay_seconds", "noteDecaySeconds",
                           &V::noteDecaySeconds, kNoteSeconds))),
    hosted(19, {"loop_note_sustain", "Note Sustain", 0.0f, 1.0f, 0.001f, 1.0f},
           labelled("Note Sustain", ValueText::shareOfOne,
                    number(Id::noteSustainLevel, "noteSustainLevel", "note_sustain_level", "noteSustainLevel",
                           &V::noteSustainLevel, kUnit))),
    hosted(20, {"loop_note_release", "Note Release", 0.0f, 20.0f, 0.001f, 2.0f},
           labelled("Note Release", ValueText::secondsHundredths,
                    number(Id::noteReleaseSeconds, "noteReleaseSeconds", "note_release_seconds", "noteReleaseSeconds",
                           &V::noteReleaseSeconds, kNoteSeconds))),
    hosted(21, {"loop_note_start_percent", "Note Start %", 0.0f, 100.0f, 0.01f, 0.0f},
           labelled("Note Start %", ValueText::percent,
                    number(Id::noteStartPercent, "noteStartPercent", "note_start_percent", "noteStartPercent",
                           &V::noteStartPercent, kPercent))),
    hosted(43, {"loop_reset_every_seconds", "Reset Every", 0.0f, 60.0f, 0.0001f, 0.0f},
           stepped(StepLadder::resetEvery,
                   labelled("Reset Every", ValueText::resetEvery,
                            number(Id::resetEverySeconds, "resetEverySeconds", "reset_every_seconds",
                                   "resetEverySeconds", &V::resetEverySeconds, {0, 60, 0.01})))),
    hosted(44, {"loop_reset_to_percent", "Reset To", 0.0f, 100.0f, 0.01f, 0.0f},
           labelled("Reset To", ValueText::percent,
                    number(Id::resetToPercent, "resetToPercent", "reset_to_percent", "resetToPercent",
                           &V::resetToPercent, kPercent))),
    hosted(25, {"loop_midi_channel_mode", "MIDI CH", 0.0f, 17.0f, 1.0f, 0.0f},
           labelled("MIDI CH", ValueText::midiChannel,
                    mode<&V::midiChannelMode>(Id::midiChannelMode, "midiChannelMode", "midi_channel_mode",
                                              MidiChannelMode::channel16))),
    hosted(26, {"loop_note_mode", "Note Mode", 0.0f, 1.0f, 1.0f, 0.0f},
           labelled("Note Mode", ValueText::noteMode,
                    mode<&V::noteMode>(Id::noteMode, "noteMode", "note_mode", NoteMode::fromWindowStart))),
    hosted(27, {"loop_record_mode", "Record Mode", 0.0f, 1.0f, 1.0f, 0.0f},
           labelled("Record Mode", ValueText::recordMode,
                    mode<&V::recordMode>(Id::recordMode, "recordMode", "record_mode", RecordMode::fixedLength))),
    hosted(46, {"loop_input_live", "Input Live", 0.0f, 100.0f, 0.01f, 100.0f},
           labelled("Input Live", ValueText::percent,
                    limited(routed(number(Id::inputLivePercent, "inputLivePercent", "input_live_percent",
                                          "inputLivePercent", &V::inputLivePercent, kPercent),
                                   EngineRoute::routing),
                            &clampPercent))),
    hosted(24, {"loop_daw_sync_enabled", "DAW Sync", 0.0f, 1.0f, 1.0f, 0.0f},
           labelled("DAW Sync", ValueText::onOff,
                    LoopParameterDescriptor{Id::dawSyncEnabled,
                                            StoredKind::flag,
                                            "dawSyncEnabled",
                                            "daw_sync_enabled",
                                            "dawSyncEnabled",
                                            nullptr,
                                            {},
                                            &V::dawSyncEnabled,
                                            {0, 1, 1},
                                            EngineRoute::none})),
}};

namespace {

// Adds up how many engine setter calls one pass over the rows stands for. Eleven rows have the
// setter route and count one each, and the fade row counts two, which makes 13; window, routing
// and all other rows count nothing.
constexpr std::size_t engineSetterCalls()
{
    std::size_t n = 0;
    for (const auto& p : kLoopParameters)
        n += p.route == EngineRoute::setter ? 1 : p.route == EngineRoute::fade ? 2 : 0;
    return n;
}
// Ties the constant to the table: a row that gains or loses the setter or fade route stops the
// build until kEngineSetterCalls is adjusted.
static_assert(engineSetterCalls() == kEngineSetterCalls);

// Row by id, so the audio thread's lookups per value cost one index.
constexpr std::array<std::int8_t, ControlParamId::loopIdCount> kRowOfId = [] {
    // Zero would be a valid answer, namely the first row, Pan, so ids without a row need the -1
    // written below. An int8_t holds row numbers up to 127, far above the 32 rows here.
    std::array<std::int8_t, ControlParamId::loopIdCount> rows{};
    for (auto& row : rows)
        row = -1;
    // Runs at compile time, so a row whose id lies outside the loop ids fails the build instead of
    // writing past the array. Two rows with the same id would not be noticed: the later one would
    // take the entry.
    for (std::size_t row = 0; row < kLoopParameters.size(); ++row)
        rows[static_cast<std::size_t>(kLoopParameters[row].id)] = static_cast<std::int8_t>(row);
    return rows;
}();

} // namespace

namespace {

using G = GlobalControlValues;
using S = GlobalSettings;

// A global value lives in two places, and the row points to both: `field` is the optional in
// GlobalControlValues, which may be unset, and `applied` is the plain member of GlobalSettings,
// which always has a value. The setter stays null for numbers with no engine call of their own,
// which are the quantize tempo and the record threshold.
constexpr GlobalSettingDescriptor globalNumber(int id, GlobalGroup group, const char* stateKey, const char* presetKey,
                                               const char* archiveKey, std::optional<double> G::*field,
                                               double S::*applied, ParameterRange range,
                                               GlobalEngineSetter setter = nullptr)
{
    // The six pointers come as two groups of three, the optional fields and then the applied ones,
    // each in the order number, mode, flag. Exactly one of each group is set, and it must match
    // the kind, because the accessors below follow the pointer that kind selects without testing
    // it for null.
    GlobalSettingDescriptor g{id,        StoredKind::number,
                              group,     stateKey,
                              presetKey, archiveKey,
                              field,     nullptr,
                              nullptr,   applied,
                              nullptr,   nullptr,
                              range,     false,
                              setter};
    g.lfo = LfoUse::offered; // every global number, as every loop number
    return g;
}

// `last` is inclusive, so the quantize row with 6 has seven modes, 0 to 6, and the rate scale row
// with 3 has four. The fields are single bytes, so a mode number must fit in 0 to 255.
constexpr GlobalSettingDescriptor globalMode(int id, GlobalGroup group, const char* stateKey, const char* presetKey,
                                             std::optional<std::uint8_t> G::*field, std::uint8_t S::*applied, int last)
{
    return {id,
            StoredKind::mode,
            group,
            stateKey,
            presetKey,
            stateKey,
            nullptr,
            field,
            nullptr,
            nullptr,
            applied,
            nullptr,
            {0.0, static_cast<double>(last), 1.0}};
}

// The range of 0 to 1 in whole steps fits the way globalValue reports a flag, as 0.0 or 1.0.
constexpr GlobalSettingDescriptor globalFlag(int id, GlobalGroup group, const char* stateKey, const char* presetKey,
                                             std::optional<bool> G::*field, bool S::*applied)
{
    return {id,    StoredKind::flag, group,   stateKey, presetKey, stateKey, nullptr, nullptr,
            field, nullptr,          nullptr, applied,  {0, 1, 1}};
}

// Has an effect only together with heldToItsRange, since heldGlobalValue returns early for rows
// that are not held and never looks at this member.
constexpr GlobalSettingDescriptor wholeNumber(GlobalSettingDescriptor p)
{
    p.whole = true;
    return p;
}

// A setting has two starting values, and the Start argument of the GlobalSettings constructor
// picks between them. They often agree, but Reverb Input starts at 0 in the processor and at 100
// in the editor's first view, and the reverb lowpass at 15000 and 18000.
constexpr GlobalSettingDescriptor startsAt(double processor, double editorFirstView, GlobalSettingDescriptor p)
{
    p.start = {processor, editorFirstView};
    return p;
}

// Used by the quantize tempo and the record threshold. For all other rows the range does not
// restrict what heldGlobalValue returns: an input level of 30 comes back as 30 although its range
// ends at 24.
constexpr GlobalSettingDescriptor heldToItsRange(GlobalSettingDescriptor p)
{
    p.heldToRange = true;
    return p;
}

// A value the engine holds, which a script also sets with its ramp time.
constexpr GlobalSettingDescriptor scripted(const char* scriptKey, GlobalEngineGetter getter,
                                           GlobalEngineSetter rampSetter, GlobalSettingDescriptor p)
{
    // The three members belong together: the key names the value for scripts, the getter reads it
    // from the engine and the setter changes it over a ramp. The eleven rows wrapped in this are
    // also the ones that pass a plain engine setter to globalNumber.
    p.scriptKey = scriptKey;
    p.getter = getter;
    p.rampSetter = rampSetter;
    return p;
}

// The three level readers are free functions so that they share one pointer type with the reverb
// getters and can stand in the same column of the table.
ScalarResult inputLevel(const LoopEngine& engine)
{
    return engine.inputGainDb();
}

ScalarResult dryLevel(const LoopEngine& engine)
{
    return engine.dryGainDb();
}

ScalarResult wetLevel(const LoopEngine& engine)
{
    return engine.wetGainDb();
}

// The getter receives nothing but the engine, so the parameter to read has to be part of the
// function itself; each ReverbParameter named in the table gets its own instance.
template <ReverbParameter Parameter>
ScalarResult reverbTargetOf(const LoopEngine& engine)
{
    return engine.reverbTarget(Parameter);
}

constexpr GlobalGroup kLevel = GlobalGroup::level;
constexpr GlobalGroup kReverb = GlobalGroup::reverb;

} // namespace

// Thirteen numbers, two modes and two flags. The count is part of the type: an eighteenth row does
// not compile until it is raised, while a count that is too high would leave trailing rows with no
// usable pointers. Each wrapper sets members of its own, so their order among themselves does not
// matter as long as the maker is innermost. Lookups go by id, so rows can be moved without
// changing any answer.
constexpr std::array<GlobalSettingDescriptor, 17> kGlobalSettings = {{
    scripted("in_db", &inputLevel, &LoopEngine::setInputGainRampSeconds,
             startsAt(-6, -6,
                      labelled("Input", ValueText::decibels,
                               globalNumber(Id::inputDb, kLevel, "inputDb", "input_db", "inputDb", &G::inputDb,
                                            &S::inputDb, {-60, 24, 1}, &LoopEngine::setInputGainDb)))),
    scripted("dry_db", &dryLevel, &LoopEngine::setDryGainRampSeconds,
             startsAt(-6, -6,
                      labelled("Dry", ValueText::decibels,
                               globalNumber(Id::dryDb, kLevel, "dryDb", "dry_db", "dryDb", &G::dryDb, &S::dryDb,
                                            {-60, 24, 1}, &LoopEngine::setDryGainDb)))),
    scripted("wet_db", &wetLevel, &LoopEngine::setWetGainRampSeconds,
             startsAt(-6, -6,
                      labelled("Wet", ValueText::decibels,
                               globalNumber(Id::wetDb, kLevel, "wetDb", "wet_db", "wetDb", &G::wetDb, &S::wetDb,
                                            {-60, 24, 1}, &LoopEngine::setWetGainDb)))),
    startsAt(0, 0,
             labelled("Quantize Resolution", ValueText::lengthQuantize,
                      globalMode(Id::lengthQuantizeMode, GlobalGroup::tempo, "lengthQuantizeMode",
                                 "length_quantize_mode", &G::lengthQuantizeMode, &S::lengthQuantizeMode, 6))),
    startsAt(0, 0,
             labelled("Rate Scale", ValueText::rateScale,
                      globalMode(Id::rateScaleMode, GlobalGroup::tempo, "rateScaleMode", "rate_scale_mode",
                                 &G::rateScaleMode, &S::rateScaleMode, 3))),
    startsAt(120, 120,
             heldToItsRange(labelled("Quantize BPM", ValueText::bpm,
                                     wholeNumber(globalNumber(
                                         Id::lengthQuantizeBpm, GlobalGroup::tempo, "lengthQuantizeBpm", "quantize_bpm",
                                         "quantizeBpm", &G::lengthQuantizeBpm, &S::lengthQuantizeBpm, {1, 300, 1}))))),
    scripted("rv_predelay", &reverbTargetOf<ReverbParameter::Predelay>, &LoopEngine::setReverbPredelayRampSeconds,
             startsAt(0, 0,
                      labelled("Reverb Predelay", ValueText::milliseconds,
                               globalNumber(Id::reverbPredelayMs, kReverb, "reverbPredelayMs", "reverb_predelay_ms",
                                            "reverbPredelayMs", &G::reverbPredelayMs, &S::reverbPredelayMs, {0, 300, 1},
                                            &LoopEngine::setReverbPredelayMs)))),
    scripted("rv_in", &reverbTargetOf<ReverbParameter::InputAmount>, &LoopEngine::setReverbInputAmountRampSeconds,
             startsAt(0, 100,
                      labelled("Reverb Input", ValueText::percentTenths,
                               globalNumber(Id::reverbInputAmountPercent, kReverb, "reverbInputAmountPercent",
                                            "reverb_input_amount_percent", "reverbInputAmountPercent",
                                            &G::reverbInputAmountPercent, &S::reverbInputAmountPercent, {0, 100, 1},
                                            &LoopEngine::setReverbInputAmountPercent)))),
    scripted("rv_lpf", &reverbTargetOf<ReverbParameter::InputLowpass>, &LoopEngine::setReverbInputLowpassRampSeconds,
             startsAt(15000, 18000,
                      stepped(StepLadder::semitone,
                              labelled("Reverb In LPF", ValueText::hertz,
                                       globalNumber(Id::reverbInputLowpassHz, kReverb, "reverbInputLowpassHz",
                                                    "reverb_input_lowpass_hz", "reverbInputLowpassHz",
                                                    &G::reverbInputLowpassHz, &S::reverbInputLowpassHz, {1, 20000, 100},
                                                    &LoopEngine::setReverbInputLowpassHz))))),
    scripted("rv_hpf", &reverbTargetOf<ReverbParameter::InputHighpass>, &LoopEngine::setReverbInputHighpassRampSeconds,
             startsAt(40, 20,
                      stepped(StepLadder::semitone,
                              labelled("Reverb In HPF", ValueText::hertz,
                                       globalNumber(Id::reverbInputHighpassHz, kReverb, "reverbInputHighpassHz",
                                                    "reverb_input_highpass_hz", "reverbInputHighpassHz",
                                                    &G::reverbInputHighpassHz, &S::reverbInputHighpassHz,
                                                    {1, 1000, 100}, &LoopEngine::setReverbInputHighpassHz))))),
    scripted(
        "rv_damp", &reverbTargetOf<ReverbParameter::Damping>, &LoopEngine::setReverbDampingRampSeconds,
        startsAt(6000, 6000,
                 stepped(StepLadder::semitone,
                         labelled("Reverb Damping", ValueText::hertz,
                                  globalNumber(Id::reverbDampingHz, kReverb, "reverbDampingHz", "reverb_damping_hz",
                                               "reverbDampingHz", &G::reverbDampingHz, &S::reverbDampingHz,
                                               {10, 20000, 100}, &LoopEngine::setReverbDampingHz))))),
    scripted("rv_mod_freq", &reverbTargetOf<ReverbParameter::ModFrequency>,
             &LoopEngine::setReverbModFrequencyRampSeconds,
             startsAt(0.3, 0.7,
                      stepped(StepLadder::semitone,
                              labelled("Reverb Mod Freq", ValueText::hertzHundredths,
                                       globalNumber(Id::reverbModFrequencyHz, kReverb, "reverbModFrequencyHz",
                                                    "reverb_mod_frequency_hz", "reverbModFrequencyHz",
                                                    &G::reverbModFrequencyHz, &S::reverbModFrequencyHz, {0.01, 4, 0.1},
                                                    &LoopEngine::setReverbModFrequencyHz))))),
    scripted("rv_mod_depth", &reverbTargetOf<ReverbParameter::ModDepth>, &LoopEngine::setReverbModDepthRampSeconds,
             startsAt(4, 8,
                      labelled("Reverb Mod Depth", ValueText::millisecondsHundredths,
                               globalNumber(Id::reverbModDepthMs, kReverb, "reverbModDepthMs", "reverb_mod_depth_ms",
                                            "reverbModDepthMs", &G::reverbModDepthMs, &S::reverbModDepthMs,
                                            {0, 10, 0.25}, &LoopEngine::setReverbModDepthMs)))),
    scripted(
        "rv_shimmer", &reverbTargetOf<ReverbParameter::Shimmer>, &LoopEngine::setReverbShimmerRampSeconds,
        startsAt(0, 0,
                 labelled("Reverb Shimmer", ValueText::percentTenths,
                          globalNumber(Id::reverbShimmerPercent, kReverb, "reverbShimmerPercent",
                                       "reverb_shimmer_percent", "reverbShimmerPercent", &G::reverbShimmerPercent,
                                       &S::reverbShimmerPercent, {0, 200, 1}, &LoopEngine::setReverbShimmerPercent)))),
    startsAt(0, 0,
             labelled("Record Chain", ValueText::onOff,
                      globalFlag(Id::recordChainEnabled, GlobalGroup::record, "recordChainEnabled",
                                 "record_chain_enabled", &G::recordChainEnabled, &S::recordChainEnabled))),
    startsAt(0, 0,
             labelled("Record Truncation", ValueText::onOff,
                      globalFlag(Id::autoTruncationEnabled, GlobalGroup::record, "autoTruncationEnabled",
                                 "auto_truncation_enabled", &G::autoTruncationEnabled, &S::autoTruncationEnabled))),
    startsAt(-120, -120,
             heldToItsRange(labelled("Record Threshold", ValueText::thresholdDbfs,
                                     globalNumber(Id::recordThresholdDb, GlobalGroup::record, "recordThresholdDb",
                                                  "record_threshold_db", "recordThresholdDb", &G::recordThresholdDb,
                                                  &S::recordThresholdDb, {-120, 0, 1})))),
}};

namespace {

// The counterpart of kRowOfId for the ids from loopIdCount up to count, shifted down so that the
// first global id uses entry 0. Ids with no stored value, such as the preset and the global LFO,
// keep -1. An id below loopIdCount in the global table would give an index far out of bounds and
// stop the build.
constexpr std::array<std::int8_t, ControlParamId::count - ControlParamId::loopIdCount> kGlobalRowOfId = [] {
    std::array<std::int8_t, ControlParamId::count - ControlParamId::loopIdCount> rows{};
    for (auto& row : rows)
        row = -1;
    for (std::size_t row = 0; row < kGlobalSettings.size(); ++row)
        rows[static_cast<std::size_t>(kGlobalSettings[row].id - ControlParamId::loopIdCount)] =
            static_cast<std::int8_t>(row);
    return rows;
}();

} // namespace

// Start values are doubles in the table and pass through setGlobalValue, so 0 becomes mode 0 or an
// off switch where the row asks for it. A member that has no row is not touched here and keeps its
// own initialiser.
GlobalSettings::GlobalSettings(Start start)
{
    for (const auto& row : kGlobalSettings)
        setGlobalValue(row, *this, start == Start::processor ? row.start.processor : row.start.editorFirstView);
}

// Gives every kind as a double, so callers can treat settings alike: mode 3 reads as 3.0 and a
// switch that is on as 1.0.
double globalValue(const GlobalSettingDescriptor& row, const GlobalSettings& settings)
{
    switch (row.kind) {
    case StoredKind::number: return settings.*(row.appliedNumber);
    case StoredKind::mode: return settings.*(row.appliedMode);
    case StoredKind::flag: return settings.*(row.appliedFlag) ? 1.0 : 0.0;
    }
    // Reached only if kind holds a number that is none of its enumerators.
    return 0.0;
}

// Writes the value without limiting it. A mode loses its fraction, so 2.9 becomes 2, and the
// truncated number must fit in a byte, because the conversion is undefined otherwise. For a flag
// everything except zero counts as on, 0.5 included.
void setGlobalValue(const GlobalSettingDescriptor& row, GlobalSettings& settings, double value)
{
    switch (row.kind) {
    case StoredKind::number: settings.*(row.appliedNumber) = value; break;
    case StoredKind::mode: settings.*(row.appliedMode) = static_cast<std::uint8_t>(value); break;
    case StoredKind::flag: settings.*(row.appliedFlag) = value != 0.0; break;
    }
}

// Unlike the overload for GlobalSettings, this one can answer that nothing was given. A switch set
// to off yields 0.0 and an unset one yields nullopt; overlayGlobalValues depends on that
// difference. A number is already an optional double and is returned directly.
std::optional<double> globalValue(const GlobalSettingDescriptor& row, const GlobalControlValues& values)
{
    switch (row.kind) {
    case StoredKind::number: return values.*(row.number);
    case StoredKind::mode:
        if (const auto& mode = values.*(row.mode))
            return static_cast<double>(*mode);
        break;
    case StoredKind::flag:
        if (const auto& flag = values.*(row.flag))
            return *flag ? 1.0 : 0.0;
        break;
    }
    return std::nullopt;
}

// Storing a value also marks it as given, since each field is an optional. Nothing can be unset
// through this function, and the conversions follow the same rules as for GlobalSettings.
void setGlobalValue(const GlobalSettingDescriptor& row, GlobalControlValues& values, double value)
{
    switch (row.kind) {
    case StoredKind::number: values.*(row.number) = value; break;
    case StoredKind::mode: values.*(row.mode) = static_cast<std::uint8_t>(value); break;
    case StoredKind::flag: values.*(row.flag) = value != 0.0; break;
    }
}

double heldGlobalValue(const GlobalSettingDescriptor& row, double value)
{
    if (!row.heldToRange)
        return value;
    // Written as two comparisons that NaN fails, so NaN comes through unchanged. For the quantize
    // tempo 350 becomes 300 and 0 becomes 1.
    const double held = value < row.range.min ? row.range.min : (row.range.max < value ? row.range.max : value);
    // Rounding comes after the limits and cannot leave them, because the bounds of the
    // whole-number row, 1 and 300, are whole themselves. nearbyint follows the current rounding
    // mode, which by default takes a tie to the even neighbour: 120.5 gives 120.
    return row.whole ? std::nearbyint(held) : held;
}

// Copies only what was given. If nothing but the dry level is present, that one member changes and
// the other sixteen settings stay as they were. Values go across as they are; holding them to a
// range is the separate job of heldGlobalValue.
void overlayGlobalValues(GlobalSettings& settings, const GlobalControlValues& values)
{
    for (const auto& row : kGlobalSettings)
        if (const auto value = globalValue(row, values))
            setGlobalValue(row, settings, *value);
}

double wholeQuantizeBpm(double bpm)
{
    // Dereferenced without a test, so the tempo row must stay in kGlobalSettings.
    const auto& row = *findGlobalSetting(ControlParamId::lengthQuantizeBpm);
    // NaN is caught first because clamp needs values that can be ordered; it becomes the
    // processor's start value, 120. Otherwise the tempo is clamped and then rounded with halves
    // going away from zero: 72.5 gives 73, and infinity gives 300.
    return std::isnan(bpm) ? row.start.processor : std::round(std::clamp(bpm, row.range.min, row.range.max));
}

// For readers that need a whole tempo within range, whatever number the settings hold; the
// settings themselves are not changed.
double quantizeBpmOf(const GlobalSettings& settings)
{
    return wholeQuantizeBpm(settings.lengthQuantizeBpm);
}

// Global ids begin where the loop ids end, so an id can have a row in one of the two tables at
// most. The bounds test must come before the subtraction, which would turn a loop id into a
// negative index. The pointer refers to a constant table and stays valid for the life of the
// program.
const GlobalSettingDescriptor* findGlobalSetting(int id)
{
    if (id < ControlParamId::loopIdCount || id >= ControlParamId::count)
        return nullptr;
    const int row = kGlobalRowOfId[static_cast<std::size_t>(id - ControlParamId::loopIdCount)];
    return row < 0 ? nullptr : &kGlobalSettings[static_cast<std::size_t>(row)];
}

// Accepts any int, so the -1 that hostParameterToControlParamId returns for a bad index simply
// finds nothing. An id inside the range can also give nullptr, when its entry holds -1.
const LoopParameterDescriptor* findLoopParameter(int id)
{
    if (id < 0 || id >= ControlParamId::loopIdCount)
        return nullptr;
    const int row = kRowOfId[static_cast<std::size_t>(id)];
    return row < 0 ? nullptr : &kLoopParameters[static_cast<std::size_t>(row)];
}

} // namespace yemt

namespace yemt {

namespace {

// The footer's two global entries that are no stored value.
constexpr struct {
    // These ids are found in neither table, and only parameterLabelOf and valueTextOf search this
    // list. The other queries give them their fallbacks: no LFO, linear steps and not a number.
    int id;
    const char* label;
    ValueText text;
} kEditorEntries[] = {{ControlParamId::preset, "Preset (hold z to save)", ValueText::presetName},
                      {ControlParamId::globalLfo, "Global LFO", ValueText::onOff}};

// Both bounds are included. The slots have no row in either table, so the queries below need this
// test wherever a slot must get a different answer from an unknown id.
bool isInputSlot(int id)
{
    return id >= ControlParamId::firstInputSlot && id <= ControlParamId::lastInputSlot;
}

} // namespace

// The same pattern serves the queries that follow: the loop table first, then the global one, then
// a fallback. Bass Freq answers processorOnly here, where the other loop numbers answer offered.
LfoUse lfoUseOf(int id)
{
    if (const auto* p = findLoopParameter(id))
        return p->lfo;
    if (const auto* g = findGlobalSetting(id))
        return g->lfo;
    return isInputSlot(id) ? LfoUse::offered : LfoUse::none;
}

// Returns nullptr for an id that has no row and no editor entry. The input slots are among these,
// so a caller that may pass one has to handle the null.
const char* parameterLabelOf(int id)
{
    if (const auto* p = findLoopParameter(id))
        return p->label;
    if (const auto* g = findGlobalSetting(id))
        return g->label;
    for (const auto& entry : kEditorEntries)
        if (entry.id == id)
            return entry.label;
    return nullptr;
}

ValueText valueTextOf(int id)
{
    if (const auto* p = findLoopParameter(id))
        return p->text;
    if (const auto* g = findGlobalSetting(id))
        return g->text;
    for (const auto& entry : kEditorEntries)
        if (entry.id == id)
            return entry.text;
    // Input slots and unknown ids end up here and are shown as plain decimals.
    return ValueText::decimal;
}

// Input slots, the two editor entries and unknown ids all get linear steps.
StepLadder stepLadderOf(int id)
{
    if (const auto* p = findLoopParameter(id))
        return p->steps;
    if (const auto* g = findGlobalSetting(id))
        return g->steps;
    return StepLadder::linear;
}

// Modes and flags answer false although their values can be read as doubles too. Input slots
// answer true, because they hold percentages even though no row says so.
bool isNumberParameter(int id)
{
    if (const auto* p = findLoopParameter(id))
        return p->kind == StoredKind::number;
    if (const auto* g = findGlobalSetting(id))
        return g->kind == StoredKind::number;
    return isInputSlot(id);
}

// True for processorOnly as well, so Bass Freq accepts an LFO by this test. Code that has to tell
// the two uses apart must ask lfoUseOf.
bool ControlParamId::acceptsLfo(int id)
{
    return lfoUseOf(id) != LfoUse::none;
}

} // namespace yemt

#include "processor/control/HostParameterTable.h"

namespace yemt {

namespace {

constexpr float kRootHalf = 0.70710677f;

// The input-slot parameters spelled out, so every entry is a literal.
constexpr std::array<HostParameterSpec, kHostParameterCount> kTable = {{
    {"loop_pan", "Pan", -1.0f, 1.0f, 0.001f, 0.0f},
    {"loop_volume_db", "Volume", -160.0f, 12.0f, 0.01f, 0.0f},
    {"loop_start_seconds", "Start", 0.0f, 60.0f, 0.0001f, 0.0f},
    {"loop_length_seconds", "Length", 0.005f, 60.0f, 0.0001f, 60.0f},
    {"loop_record_new", "Record New", 0.0f, 1.0f, 0.001f, 1.0f},
    {"loop_record_keep", "Record Keep", 0.0f, 1.0f, 0.001f, 1.0f},
    {"loop_reverb_send", "Reverb", 0.0f, 1.0f, 0.001f, 0.0f},
    {"loop_rate", "Rate", -4.0f, 4.0f, 0.0001f, 1.0f},
    {"loop_tape_bias", "Tape Bias", -2.0f, 2.0f, 0.001f, 0.0f},
    {"loop_tape_gain", "Tape Gain", 0.0f, 16.0f, 0.001f, 0.0f},
    {"loop_bass_freq", "Bass Freq", 24.0f, 60.0f, 1.0f, 36.0f},
    {"loop_bass_boost", "Bass Boost", 0.0f, 24.0f, 0.01f, 0.0f},
    {"loop_bass_q", "Bass Q", 0.25f, 4.0f, 0.001f, kRootHalf},
    {"loop_post_lpf_hz", "Post LPF", 20.0f, 18000.0f, 0.1f, 18000.0f},
    {"loop_post_lpf_q", "Post LPF Q", 0.0f, 1.0f, 0.001f, kRootHalf},
    // The default lies below the range on purpose: stored sessions and hosts
    // know this parameter with default 10.
    {"loop_post_hpf_hz", "Post HPF", 20.0f, 18000.0f, 0.1f, 10.0f},
    {"loop_post_hpf_q", "Post HPF Q", 0.0f, 1.0f, 0.001f, kRootHalf},
    {"loop_note_attack", "Note Attack", 0.0f, 20.0f, 0.001f, 2.0f},
    {"loop_note_decay", "Note Decay", 0.0f, 20.0f, 0.001f, 0.05f},
    {"loop_note_sustain", "Note Sustain", 0.0f, 1.0f, 0.001f, 1.0f},
    {"loop_note_release", "Note Release", 0.0f, 20.0f, 0.001f, 2.0f},
    {"loop_note_start_percent", "Note Start %", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_fade_time_seconds", "Fade Time", 0.0f, 10.0f, 0.001f, 0.1f},
    {"loop_tape_stop_mode", "Tape Stop", 0.0f, 3.0f, 1.0f, 0.0f},
    {"loop_daw_sync_enabled", "DAW Sync", 0.0f, 1.0f, 1.0f, 0.0f},
    {"loop_midi_channel_mode", "MIDI CH", 0.0f, 17.0f, 1.0f, 0.0f},
    {"loop_note_mode", "Note Mode", 0.0f, 1.0f, 1.0f, 0.0f},
    {"loop_record_mode", "Record Mode", 0.0f, 1.0f, 1.0f, 0.0f},
    {"loop_input_slot_1", "Input Loop 1", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_2", "Input Loop 2", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_3", "Input Loop 3", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_4", "Input Loop 4", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_5", "Input Loop 5", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_6", "Input Loop 6", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_7", "Input Loop 7", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_8", "Input Loop 8", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_9", "Input Loop 9", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_10", "Input Loop 10", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_11", "Input Loop 11", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_12", "Input Loop 12", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_13", "Input Loop 13", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_14", "Input Loop 14", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_input_slot_15", "Input Loop 15", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_reset_every_seconds", "Reset Every", 0.0f, 60.0f, 0.0001f, 0.0f},
    {"loop_reset_to_percent", "Reset To", 0.0f, 100.0f, 0.01f, 0.0f},
    {"loop_record_keep_freq", "Record Keep Freq", 0.0f, 20000.0f, 0.1f, 0.0f},
    {"loop_input_live", "Input Live", 0.0f, 100.0f, 0.01f, 100.0f},
}};

// Host indices 0..23 differ from the control ids; 24..46 are the same number.
constexpr int kFirstTwentyFour[24] = {0,  1,  5,  4,  3,  2,  8,  6,  10, 11, 12, 13,
                                      14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 7,  9};

} // namespace

const std::array<HostParameterSpec, kHostParameterCount>& hostParameterTable()
{
    return kTable;
}

int hostParameterToControlParamId(int hostIndex)
{
    if (hostIndex < 0 || hostIndex >= kHostParameterCount)
        return -1;
    return hostIndex < 24 ? kFirstTwentyFour[hostIndex] : hostIndex;
}

} // namespace yemt

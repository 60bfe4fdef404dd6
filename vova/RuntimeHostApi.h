#pragma once
// What the live-coding runtime may do to whatever hosts it: loops, tempo and
// engine-wide settings. The script functions of the table `o` fill these
// records, call one operation and turn the result back into Lua values.
//
// Threads: every call comes from the runtime's worker thread, never two at
// once. An implementation that must act elsewhere arranges that itself and
// returns only when the work is done. Failures are values: nothing throws.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vova {

struct LfoSettings {
    double period = 2.0; // seconds per cycle
    double min = 0.0;
    double max = 0.0;
    bool active = false;
};

struct LfoPatch {
    std::optional<double> period;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<bool> active;
};

// Defaults are the values `o.create` uses for keys a script leaves out.
struct LoopCreateOptions {
    double seconds = 10.0;
    double fade = 0.0;
    double pre = 1.0;
    double pre_slew = 0.0;
    double rec = 1.0;
    double rec_slew = 0.0;
    double db = 0.0;
    double db_slew = 0.0;
    double pan = 0.0;
    double pan_slew = 0.0;
    double rv_send = 0.0;
    LfoSettings pan_lfo;
    LfoSettings db_lfo;
    LfoSettings length_lfo;
    LfoSettings start_lfo;
    double rate = 1.0;
    LfoSettings rate_lfo{2.0, 1.0, 1.0, false};
};

// Absent fields leave the loop's setting unchanged.
struct LoopPatch {
    std::optional<double> seconds;
    std::optional<double> fade;
    std::optional<double> pre;
    std::optional<double> pre_slew;
    std::optional<double> rec;
    std::optional<double> rec_slew;
    std::optional<double> db;
    std::optional<double> db_slew;
    std::optional<double> pan;
    std::optional<double> pan_slew;
    std::optional<double> rv_send;
    LfoPatch pan_lfo;
    LfoPatch db_lfo;
    LfoPatch length_lfo;
    LfoPatch start_lfo;
    std::optional<double> rate;
    LfoPatch rate_lfo;
};

struct LoopState {
    std::int32_t loop_id = 0;
    bool playing = false;
    bool recording = false;
    double pos = 0.0;      // seconds
    double pos_norm = 0.0; // fraction of the loop length
    double seconds = 0.0;
    double alloc_seconds = 0.0;
    double fade = 0.0;
    double pre = 0.0;
    double pre_slew = 0.0;
    double rec = 0.0;
    double rec_slew = 0.0;
    double db = 0.0;
    double db_slew = 0.0;
    double pan = 0.0;
    double pan_slew = 0.0;
    double rv_send = 0.0;
    LfoSettings pan_lfo;
    LfoSettings db_lfo;
    LfoSettings length_lfo;
    LfoSettings start_lfo;
    double rate = 0.0;
    LfoSettings rate_lfo;
};

// The 22 engine values in their fixed order; the same order is used by
// EngineState and by the Lua keys of `o.set` / `o.get`.
struct EnginePatch {
    std::optional<double> in_db;
    std::optional<double> dry_db;
    std::optional<double> wet_db;
    std::optional<double> in_db_slew;
    std::optional<double> dry_db_slew;
    std::optional<double> wet_db_slew;
    std::optional<double> rv_predelay;
    std::optional<double> rv_predelay_slew;
    std::optional<double> rv_in;
    std::optional<double> rv_in_slew;
    std::optional<double> rv_lpf;
    std::optional<double> rv_lpf_slew;
    std::optional<double> rv_hpf;
    std::optional<double> rv_hpf_slew;
    std::optional<double> rv_damp;
    std::optional<double> rv_damp_slew;
    std::optional<double> rv_mod_freq;
    std::optional<double> rv_mod_freq_slew;
    std::optional<double> rv_mod_depth;
    std::optional<double> rv_mod_depth_slew;
    std::optional<double> rv_shimmer;
    std::optional<double> rv_shimmer_slew;
};

struct EngineState {
    double bpm = 0.0;
    double in_db = 0.0;
    double dry_db = 0.0;
    double wet_db = 0.0;
    double in_db_slew = 0.0;
    double dry_db_slew = 0.0;
    double wet_db_slew = 0.0;
    double rv_predelay = 0.0;
    double rv_predelay_slew = 0.0;
    double rv_in = 0.0;
    double rv_in_slew = 0.0;
    double rv_lpf = 0.0;
    double rv_lpf_slew = 0.0;
    double rv_hpf = 0.0;
    double rv_hpf_slew = 0.0;
    double rv_damp = 0.0;
    double rv_damp_slew = 0.0;
    double rv_mod_freq = 0.0;
    double rv_mod_freq_slew = 0.0;
    double rv_mod_depth = 0.0;
    double rv_mod_depth_slew = 0.0;
    double rv_shimmer = 0.0;
    double rv_shimmer_slew = 0.0;
};

// The engine values by their Lua keys (`o.set` / `o.get`), in the order
// above; whoever reads or writes them walks this table. A value's ramp time
// has its key and "_slew".
struct EngineValueField {
    const char* key;
    std::optional<double> EnginePatch::*patch;
    double EngineState::*state;
};

inline constexpr EngineValueField kEngineValueFields[] = {
    {"in_db", &EnginePatch::in_db, &EngineState::in_db},
    {"dry_db", &EnginePatch::dry_db, &EngineState::dry_db},
    {"wet_db", &EnginePatch::wet_db, &EngineState::wet_db},
    {"in_db_slew", &EnginePatch::in_db_slew, &EngineState::in_db_slew},
    {"dry_db_slew", &EnginePatch::dry_db_slew, &EngineState::dry_db_slew},
    {"wet_db_slew", &EnginePatch::wet_db_slew, &EngineState::wet_db_slew},
    {"rv_predelay", &EnginePatch::rv_predelay, &EngineState::rv_predelay},
    {"rv_predelay_slew", &EnginePatch::rv_predelay_slew, &EngineState::rv_predelay_slew},
    {"rv_in", &EnginePatch::rv_in, &EngineState::rv_in},
    {"rv_in_slew", &EnginePatch::rv_in_slew, &EngineState::rv_in_slew},
    {"rv_lpf", &EnginePatch::rv_lpf, &EngineState::rv_lpf},
    {"rv_lpf_slew", &EnginePatch::rv_lpf_slew, &EngineState::rv_lpf_slew},
    {"rv_hpf", &EnginePatch::rv_hpf, &EngineState::rv_hpf},
    {"rv_hpf_slew", &EnginePatch::rv_hpf_slew, &EngineState::rv_hpf_slew},
    {"rv_damp", &EnginePatch::rv_damp, &EngineState::rv_damp},
    {"rv_damp_slew", &EnginePatch::rv_damp_slew, &EngineState::rv_damp_slew},
    {"rv_mod_freq", &EnginePatch::rv_mod_freq, &EngineState::rv_mod_freq},
    {"rv_mod_freq_slew", &EnginePatch::rv_mod_freq_slew, &EngineState::rv_mod_freq_slew},
    {"rv_mod_depth", &EnginePatch::rv_mod_depth, &EngineState::rv_mod_depth},
    {"rv_mod_depth_slew", &EnginePatch::rv_mod_depth_slew, &EngineState::rv_mod_depth_slew},
    {"rv_shimmer", &EnginePatch::rv_shimmer, &EngineState::rv_shimmer},
    {"rv_shimmer_slew", &EnginePatch::rv_shimmer_slew, &EngineState::rv_shimmer_slew},
};

// When ok is false, error holds a short text and the payload is zero.
struct HostResult {
    bool ok = false;
    std::string error;
};

struct LoopIdResult {
    bool ok = false;
    std::int32_t loopId = 0;
    std::string error;
};

struct LoopListResult {
    bool ok = false;
    std::vector<std::int32_t> loopIds;
    std::string error;
};

struct LoopStateResult {
    bool ok = false;
    LoopState state;
    std::string error;
};

struct BpmResult {
    bool ok = false;
    double bpm = 0.0;
    std::string error;
};

struct EngineStateResult {
    bool ok = false;
    EngineState state;
    std::string error;
};

// Error texts that both implementations give.
inline constexpr const char* kInvalidLoopIdError = "invalid loop_id";
inline constexpr const char* kBpmNotPositiveError = "bpm must be > 0";

class RuntimeHostApi {
public:
    virtual ~RuntimeHostApi() = default;

    virtual LoopIdResult createLoop(const LoopCreateOptions& options) = 0;
    virtual LoopIdResult duplicateLoop(std::int32_t loopId) = 0;
    virtual HostResult deleteLoop(std::int32_t loopId) = 0;
    virtual HostResult clearLoop(std::int32_t loopId) = 0;
    virtual LoopListResult listLoops() = 0;
    virtual HostResult setLoop(std::int32_t loopId, const LoopPatch& patch) = 0;
    virtual LoopStateResult getLoop(std::int32_t loopId) = 0;
    virtual HostResult recordLoop(std::int32_t loopId, bool on) = 0;
    virtual HostResult playLoop(std::int32_t loopId, bool on) = 0;
    virtual HostResult jumpLoop(std::int32_t loopId, double seconds) = 0;
    virtual HostResult jumpLoopNormalized(std::int32_t loopId, double fraction) = 0;
    virtual BpmResult setBpm(double bpm) = 0;
    virtual BpmResult getBpm() = 0;
    virtual HostResult setEngine(const EnginePatch& patch) = 0;
    virtual EngineStateResult getEngine() = 0;
};

} // namespace vova

#pragma once
// The live-coding runtime's host API on the real looper: scripts create,
// copy, delete, clear, list, set, read, record, play and seek the processor's
// loops, and set and read the engine's levels, reverb and the script tempo.
//
// Threads: called by the runtime's worker, one call at a time. Every call is
// carried onto the message thread (RuntimeCallCarrier) and its body runs
// there, between the editor's and the processor's own work; the maps, caches
// and tempo below are touched only by bodies. A duplicate copies the loop's
// audio on the worker itself, between the bodies. A call starts as
// "engine_unavailable" and stays so when it cannot be carried (the runtime
// host cancelled during shutdown, a quit was posted) or the processor is
// shutting down.
#include "processor/bridges/RuntimeCallCarrier.h"
#include "processor/bridges/RuntimeLooper.h"
#include "vova/RuntimeHostApi.h"

#include "engine/EngineTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

class JuceRuntimeHostApi final : public vova::RuntimeHostApi {
public:
    JuceRuntimeHostApi(yemt::RuntimeLooper& looper, std::shared_ptr<RuntimeCallCarrier> carrier);
    ~JuceRuntimeHostApi() override;

    vova::LoopIdResult createLoop(const vova::LoopCreateOptions& options) override;
    vova::LoopIdResult duplicateLoop(std::int32_t loopId) override;
    vova::HostResult deleteLoop(std::int32_t loopId) override;
    vova::HostResult clearLoop(std::int32_t loopId) override;
    vova::LoopListResult listLoops() override;
    vova::HostResult setLoop(std::int32_t loopId, const vova::LoopPatch& patch) override;
    vova::LoopStateResult getLoop(std::int32_t loopId) override;
    vova::HostResult recordLoop(std::int32_t loopId, bool on) override;
    vova::HostResult playLoop(std::int32_t loopId, bool on) override;
    vova::HostResult jumpLoop(std::int32_t loopId, double seconds) override;
    vova::HostResult jumpLoopNormalized(std::int32_t loopId, double fraction) override;
    vova::BpmResult setBpm(double bpm) override;
    vova::BpmResult getBpm() override;
    vova::HostResult setEngine(const vova::EnginePatch& patch) override;
    vova::EngineStateResult getEngine() override;

    // The text of an engine status ("ok", "invalid_argument", ...,
    // "unknown_status" for a value the engine never gives).
    static const char* statusCodeName(yemt::EngineStatus status);

    // One loop's settings as scripts see them: a LoopState without id,
    // transport and position.
    struct CachedLoopSettings {
        double seconds = 0.0, alloc_seconds = 0.0, fade = 0.0, pre = 1.0, pre_slew = 0.0, rec = 1.0, rec_slew = 0.0,
               db = 0.0, db_slew = 0.0, pan = 0.0, pan_slew = 0.0, rv_send = 0.0;
        vova::LfoSettings pan_lfo, db_lfo, length_lfo, start_lfo;
        double rate = 1.0;
        vova::LfoSettings rate_lfo{2.0, 1.0, 1.0, false};
    };

private:
    struct HandleHash {
        std::size_t operator()(const yemt::VoiceHandle& handle) const noexcept;
    };
    struct HandleEqual {
        bool operator()(const yemt::VoiceHandle& a, const yemt::VoiceHandle& b) const noexcept;
    };

    // Runs body on the message thread; result starts as `unavailable` and
    // keeps it when the call is refused or the processor shuts down.
    template <typename Result, typename Body>
    Result carry(Result unavailable, Body body);

    void syncLoopIdMaps();
    std::optional<yemt::VoiceHandle> handleOf(std::int32_t loopId) const;
    std::optional<std::int32_t> loopIdOf(yemt::VoiceHandle handle) const;
    CachedLoopSettings& cacheOf(std::int32_t loopId);
    // Reads what the looper holds of the loop into the cache: its stored
    // parameters, the engine's window and buffer and, with oscillators, the
    // published control state's oscillators.
    void refreshFromLooper(yemt::VoiceHandle handle, CachedLoopSettings& cache, bool withOscillators) const;
    vova::HostResult applyLoopPatch(yemt::VoiceHandle handle, std::int32_t loopId, const vova::LoopPatch& patch);
    // Removes a loop this object just made and could not set up.
    void discardLoop(yemt::VoiceHandle handle);

    yemt::RuntimeLooper& looper_;
    std::shared_ptr<RuntimeCallCarrier> carrier_;
    std::int32_t nextLoopId_ = 1;
    double bpm_ = 120.0;
    vova::EngineState engineCache_; // the ramp times scripts set; the values come from the looper
    std::unordered_map<std::int32_t, yemt::VoiceHandle> loopIdToHandle_;
    std::unordered_map<yemt::VoiceHandle, std::int32_t, HandleHash, HandleEqual> handleToLoopId_;
    std::unordered_map<std::int32_t, CachedLoopSettings> loopCache_;
};

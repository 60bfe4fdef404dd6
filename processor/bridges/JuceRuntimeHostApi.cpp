/*
 * Translates script calls on numbered loops into calls on the looper and its engine, and the
 * outcomes back into results with an error text. A loop operation runs its body through carry(),
 * calls syncLoopIdMaps() so that the ids match the loops that exist now, turns the id into a
 * handle and only then acts. Changes to a loop's settings meet in applyLoopPatch(), which sends
 * them to the engine, the stored parameters, the control state and the cache, so that these agree.
 * The cache keeps what the looper is not asked for again, such as the oscillators and some ramp
 * times. Engine-wide values take a similar path, driven by tables of fields and settings instead
 * of loop ids.
 */
#include "processor/bridges/JuceRuntimeHostApi.h"

#include "engine/LoopEngine.h"
#include "processor/control/ParameterTable.h"
#include "processor/control/ValueFunctions.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using vova::HostResult;

// Both texts reach scripts as the error of a result, so changing the wording changes what a script
// can compare against.
constexpr const char* kEngineUnavailable = "engine_unavailable";
constexpr const char* kInvalidLoopId = "invalid loop_id";

// The ranges the window and the host parameters give these values; a script
// gets the same (NaN passes, for the engine to refuse).
double limited(double value, double lowest, double highest)
{
    // For example, a pan of 1.7 with limits -1 and 1 becomes 1. The lowest limit must not exceed
    // the highest, which std::clamp requires.
    return std::isnan(value) ? value : std::clamp(value, lowest, highest);
}
double nonNegative(double seconds)
{
    // Used for ramp times, which get no upper limit here: -0.5 becomes 0 and 90 stays 90.
    return std::isnan(seconds) ? seconds : std::max(seconds, 0.0);
}
constexpr double kMaxFadeSeconds = 10.0;
// The floor for a loop's length and for both ends of its length oscillator, so that neither can
// bring the window down to zero.
constexpr double kMinLoopSeconds = 0.005;

HostResult failure(const std::string& error)
{
    return HostResult{false, error};
}

// The failure of a refused engine call, none when it was accepted.
std::optional<HostResult> refusal(yemt::EngineStatus status)
{
    // Made for the pattern "if refused, return it" in applyLoopPatch(), where an accepted call
    // must let the patch go on. statusResult() is for bodies whose last act is the engine call.
    if (status == yemt::EngineStatus::ok)
        return std::nullopt;
    return failure(JuceRuntimeHostApi::statusCodeName(status));
}

HostResult statusResult(yemt::EngineStatus status)
{
    if (status == yemt::EngineStatus::ok)
        return HostResult{true, {}};
    return failure(JuceRuntimeHostApi::statusCodeName(status));
}

// Works for any result type with ok and error members. The other members keep their defaults,
// which a caller sees along with the failure.
template <typename Result>
Result unavailableResult()
{
    Result result;
    result.ok = false;
    result.error = kEngineUnavailable;
    return result;
}

// A refusal's code, then the processor's reason for the musician when it gave one.
std::string withReason(const std::string& code, const std::string& why)
{
    // With the code "create_loop_failed" and the reason "no room" the script reads
    // "create_loop_failed: no room"; without a reason it reads the bare code, with no trailing
    // colon.
    return why.empty() ? code : code + ": " + why;
}

template <typename Result>
Result failed(const std::string& error)
{
    Result result;
    result.ok = false;
    result.error = error;
    return result;
}

// Writes the given fields to the cache, which getLoop() reports, and to the slot, which goes to
// the audio thread, so the two stay equal. Fields not given keep their values in both. The period
// is passed on as it is, while min and max are limited one by one: a volume oscillator's min of
// -200 with limits -160 and 12 becomes -160.
void patchLfo(vova::LfoSettings& cache, yemt::LfoState& slot, const vova::LfoPatch& patch, double lowest,
              double highest)
{
    // These conditions test whether the optional holds a value, not the value itself, so a zero
    // min or an active of false is applied too.
    if (patch.period) {
        cache.period = *patch.period;
        slot.period = *patch.period;
    }
    if (patch.min) {
        cache.min = limited(*patch.min, lowest, highest);
        slot.min = cache.min;
    }
    if (patch.max) {
        cache.max = limited(*patch.max, lowest, highest);
        slot.max = cache.max;
    }
    if (patch.active) {
        cache.active = *patch.active;
        slot.enabled = *patch.active;
    }
}

bool present(const vova::LfoPatch& patch)
{
    // A patch that only says active = false counts as present, which is how a script switches an
    // oscillator off.
    return patch.period || patch.min || patch.max || patch.active;
}

vova::LfoSettings lfoFromSlot(const yemt::LfoState& slot)
{
    // The order follows the members of LfoSettings: period, min, max, active. The slot's enabled
    // flag becomes active.
    return vova::LfoSettings{slot.period, slot.min, slot.max, slot.enabled};
}

// An oscillator option is passed on only when it differs from o.create's
// default (a NaN counts as different).
void addIfChanged(std::optional<double>& field, double value, double fallback)
{
    // Written as a negated equality because a NaN compares unequal to everything, so it is passed
    // on instead of being taken for the default.
    if (!(value == fallback))
        field = value;
}
// Leaves out what a script did not change, so that a loop created with plain oscillator options
// gives an empty patch. applyLoopPatch() then sees no oscillator and does not need the loop's
// control state for one. For the rate, whose default is 1, a min of 0.5 and a max of 1 pass on
// only the min.
vova::LfoPatch lfoPatchFrom(const vova::LfoSettings& settings, double defaultMinMax)
{
    vova::LfoPatch patch;
    addIfChanged(patch.period, settings.period, 2.0);
    addIfChanged(patch.min, settings.min, defaultMinMax);
    addIfChanged(patch.max, settings.max, defaultMinMax);
    if (settings.active)
        patch.active = true;
    return patch;
}

} // namespace

// The looper is held by reference and must outlive every body that runs. The carrier is shared and
// may be null, in which case carry() runs the body on the calling thread.
JuceRuntimeHostApi::JuceRuntimeHostApi(yemt::RuntimeLooper& looper, std::shared_ptr<RuntimeCallCarrier> carrier)
    : looper_(looper), carrier_(std::move(carrier))
{
    engineCache_.bpm = bpm_;
}

JuceRuntimeHostApi::~JuceRuntimeHostApi() = default;

const char* JuceRuntimeHostApi::statusCodeName(yemt::EngineStatus status)
{
    return yemt::engineStatusName(status);
}

// Handles that compare equal must pack to the same number, or handleToLoopId_ would miss a loop it
// already knows and give it a second id.
std::size_t JuceRuntimeHostApi::HandleHash::operator()(const yemt::VoiceHandle& handle) const noexcept
{
    return std::hash<std::uint64_t>{}(handle.packed());
}

bool JuceRuntimeHostApi::HandleEqual::operator()(const yemt::VoiceHandle& a, const yemt::VoiceHandle& b) const noexcept
{
    return a == b;
}

// Result needs only to be copyable, so a plain bool serves as well as the result structs:
// duplicateLoop() uses one to learn whether a step ran.
template <typename Result, typename Body>
Result JuceRuntimeHostApi::carry(Result unavailable, Body body)
{
    // A cancelled carrier first: once the runtime host stopped, the processor
    // may be gone, and an interpreter left behind may still call.
    if ((carrier_ != nullptr && carrier_->isCancelled()) || looper_.isShuttingDown())
        return unavailable;
    // The lambda below writes to this local by reference. The carrier must therefore be finished
    // with it when call() returns; running it later would write to a stack frame that is gone.
    Result result = unavailable;
    const std::function<void()> run = [&] {
        // Tested again on the thread that does the work, right before it.
        if (!looper_.isShuttingDown())
            result = body();
    };
    if (carrier_ == nullptr) {
        run();
        return result;
    }
    // When the carrier cannot run the body, result is left as it was set above, so the caller gets
    // the unavailable answer without a separate test.
    carrier_->call(run);
    return result;
}

// ------------------------------------------------------------ id mapping

void JuceRuntimeHostApi::syncLoopIdMaps()
{
    // The handles mean nothing once the looper goes away, so every id is dropped and later lookups
    // fail. nextLoopId_ is left alone.
    if (looper_.isShuttingDown()) {
        loopIdToHandle_.clear();
        handleToLoopId_.clear();
        loopCache_.clear();
        return;
    }
    const std::vector<yemt::VoiceHandle> handles = looper_.getVoiceHandles();
    // Loops may also appear outside this class, for instance from the window, so ids are given
    // here to each handle not seen before and not in createLoop().
    for (const yemt::VoiceHandle& handle : handles) {
        if (handleToLoopId_.count(handle) != 0)
            continue;
        // Ids only count up and are never given twice by this object: with loops 1, 2 and 3,
        // deleting 2 and adding a loop gives 1, 3 and 4. A script holding the old 2 gets an error
        // and not another loop.
        const std::int32_t id = nextLoopId_++;
        handleToLoopId_[handle] = id;
        loopIdToHandle_[id] = handle;
        CachedLoopSettings cache;
        // The first sight of a loop is the one time its oscillators are read from the looper; the
        // other callers pass false, as the cache is newer from then on.
        refreshFromLooper(handle, cache, true);
        loopCache_[id] = cache;
    }
    // Collected first and erased afterwards, because erasing from handleToLoopId_ inside the range
    // loop would invalidate the iterator it stands on.
    std::vector<std::int32_t> gone;
    for (const auto& [handle, id] : handleToLoopId_)
        if (std::find(handles.begin(), handles.end(), handle) == handles.end())
            gone.push_back(id);
    for (const std::int32_t id : gone) {
        // The handle is looked up through the id, so this entry has to go before the one in
        // loopIdToHandle_ that leads to it. All three containers lose the loop together, which
        // keeps them in step.
        handleToLoopId_.erase(loopIdToHandle_[id]);
        loopIdToHandle_.erase(id);
        loopCache_.erase(id);
    }
}

// Gives nothing for an id never issued or whose loop is gone. The answer is as fresh as the last
// syncLoopIdMaps(), so bodies call that first.
std::optional<yemt::VoiceHandle> JuceRuntimeHostApi::handleOf(std::int32_t loopId) const
{
    const auto it = loopIdToHandle_.find(loopId);
    if (it == loopIdToHandle_.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::int32_t> JuceRuntimeHostApi::loopIdOf(yemt::VoiceHandle handle) const
{
    const auto it = handleToLoopId_.find(handle);
    if (it == handleToLoopId_.end())
        return std::nullopt;
    return it->second;
}

JuceRuntimeHostApi::CachedLoopSettings& JuceRuntimeHostApi::cacheOf(std::int32_t loopId)
{
    // The reference stays valid while other loops are added, since unordered_map does not move its
    // elements, but not once this loop is erased. It must not be kept across a syncLoopIdMaps().
    return loopCache_[loopId]; // made with the initial values when missing
}

// The sources are read in rising order of authority, each overwriting what the one before it gave:
// published control state, stored parameters, then the engine for the window and buffer lengths. A
// source that has nothing for the loop leaves the cached values standing. The ramp times pre_slew
// and rec_slew are in none of them, so the cache is their only record here.
void JuceRuntimeHostApi::refreshFromLooper(yemt::VoiceHandle handle, CachedLoopSettings& cache,
                                           bool withOscillators) const
{
    // The published control state lags a block behind what was just queued,
    // so the oscillators are read from it only for a loop seen for the first
    // time; after that scripts' own changes are the newer ones.
    if (withOscillators) {
        if (const auto controls = looper_.getPublishedLoopControlState(handle)) {
            cache.pan_lfo = lfoFromSlot(controls->lfos[yemt::ControlParamId::pan]);
            cache.db_lfo = lfoFromSlot(controls->lfos[yemt::ControlParamId::volumeDb]);
            cache.length_lfo = lfoFromSlot(controls->lfos[yemt::ControlParamId::loopLengthSeconds]);
            cache.start_lfo = lfoFromSlot(controls->lfos[yemt::ControlParamId::loopStartSeconds]);
            cache.rate_lfo = lfoFromSlot(controls->lfos[yemt::ControlParamId::playbackRate]);
            cache.rate = controls->playbackRate;
            cache.rv_send = controls->sendBus1;
        }
    }
    // The stored parameters are what the window shows and the state saves,
    // updated at once by every change.
    if (const auto stored = looper_.getLoopParameters(handle)) {
        cache.pan = stored->pan;
        cache.pan_slew = stored->panSmoothingSeconds;
        cache.db = stored->volumeDb;
        cache.db_slew = stored->volumeSmoothingSeconds;
        cache.rec = stored->inputWriteGain;
        cache.pre = stored->bufferKeepGain;
        cache.seconds = stored->loopLengthSeconds;
        cache.rate = stored->playbackRate;
        cache.fade = stored->fadeTimeSeconds;
        cache.rv_send = stored->sendBus1;
    }
    const yemt::LoopState state = looper_.getEngine().loopState(handle);
    if (state.status == yemt::EngineStatus::ok) {
        // The engine's actual window replaces the stored length, so scripts read the length that
        // is in use. The buffer length comes from here alone and later limits the length
        // oscillator.
        cache.seconds = state.windowLengthSeconds;
        cache.alloc_seconds = state.bufferSeconds;
    }
}

// ------------------------------------------------------------ loop patches

vova::HostResult JuceRuntimeHostApi::applyLoopPatch(yemt::VoiceHandle handle, std::int32_t loopId,
                                                    const vova::LoopPatch& patch)
{
    // Steps in a fixed pattern: limit the value, offer it to the engine, and note it in the cache
    // and in the stored patch. A refusal ends the patch at that value with the engine's code as
    // the error. The looper's stored parameters and control state are written at the end, reached
    // only when no engine call was refused.
    if (looper_.isShuttingDown())
        return failure(kEngineUnavailable);
    CachedLoopSettings& cache = cacheOf(loopId);
    // Brings in what the window or a host parameter changed since the last call. The ramp re-sends
    // below use the cached volume and pan, and a stale one would put the loop back to an old
    // value.
    refreshFromLooper(handle, cache, false);
    const bool panLfo = present(patch.pan_lfo), dbLfo = present(patch.db_lfo), lengthLfo = present(patch.length_lfo),
               startLfo = present(patch.start_lfo), rateLfo = present(patch.rate_lfo);
    const bool anyLfo = panLfo || dbLfo || lengthLfo || startLfo || rateLfo;

    // Every value the patch sets goes into the loop's control state too: the
    // audio thread applies that state whole whenever something else changes
    // it (a host parameter, a controller, an editor edit), and a value only
    // stored would be put back to the old one there.
    const bool anyValue = patch.seconds || patch.fade || patch.pre || patch.rec || patch.db || patch.db_slew
                          || patch.pan || patch.pan_slew || patch.rate || patch.rv_send;
    std::optional<yemt::LoopControlState> controls;
    // A state still queued for the loop (an editor edit not yet taken) is the
    // newest: this one replaces it in the queue, so it starts from it.
    bool fromQueued = false;
    if (anyValue || anyLfo) {
        controls = looper_.getQueuedLoopControlState(handle);
        fromQueued = controls.has_value();
        // The published state serves when nothing is queued. fromQueued remembers which one it
        // was, because only the published copy has its values refreshed at the end.
        if (!controls)
            controls = looper_.getPublishedLoopControlState(handle);
        // Plain values can do without a control state, but an oscillator is written nowhere else,
        // so the patch fails here. No engine call has been made yet at this point. The check also
        // lets the oscillator steps below use controls without testing it.
        if (!controls && anyLfo)
            return failure("loop_control_state_unavailable");
    }
    bool controlsChanged = false;
    yemt::LoopParametersPatch stored; // only what the script set
    yemt::LoopEngine& engine = looper_.getEngine();

    if (patch.seconds) {
        // A length of 0.001 becomes 0.005. There is no upper limit here; a length the engine does
        // not accept comes back as its status.
        const double seconds = std::isnan(*patch.seconds) ? *patch.seconds : std::max(*patch.seconds, kMinLoopSeconds);
        if (const auto refused = refusal(engine.setLoopLengthSeconds(handle, seconds)))
            return *refused;
        cache.seconds = seconds;
        stored.set(yemt::ControlParamId::loopLengthSeconds, seconds);
    }
    if (patch.fade) {
        const double fade = limited(*patch.fade, 0.0, kMaxFadeSeconds);
        if (const auto refused = refusal(engine.setRecordTailSeconds(handle, fade)))
            return *refused;
        cache.fade = fade;
        stored.set(yemt::ControlParamId::fadeTimeSeconds, fade);
    }
    if (patch.pre) {
        const double pre = limited(*patch.pre, 0.0, 1.0);
        if (const auto refused = refusal(engine.setKeepGain(handle, pre)))
            return *refused;
        cache.pre = pre;
        stored.set(yemt::ControlParamId::bufferKeepGain, pre);
    }
    if (patch.pre_slew) {
        if (const auto refused = refusal(engine.setKeepGainRampSeconds(handle, nonNegative(*patch.pre_slew))))
            return *refused;
        // The ramp time has no place in the stored parameters patch, so it is kept in the cache,
        // from which getLoop() reports it. The same holds for rec_slew.
        cache.pre_slew = nonNegative(*patch.pre_slew);
    }
    if (patch.rec) {
        const double rec = limited(*patch.rec, 0.0, 1.0);
        if (const auto refused = refusal(engine.setWriteGain(handle, rec)))
            return *refused;
        cache.rec = rec;
        stored.set(yemt::ControlParamId::inputWriteGain, rec);
    }
    if (patch.rec_slew) {
        if (const auto refused = refusal(engine.setWriteGainRampSeconds(handle, nonNegative(*patch.rec_slew))))
            return *refused;
        cache.rec_slew = nonNegative(*patch.rec_slew);
    }
    if (patch.db) {
        cache.db = yemt::clampVolumeDb(*patch.db);
        stored.set(yemt::ControlParamId::volumeDb, cache.db);
        // The cache and stored parameters keep the volume on the musician's scale; only the engine
        // gets the converted figure.
        if (const auto refused = refusal(engine.setVolumeDb(handle, yemt::volumeDbToEngineDb(cache.db), cache.db_slew)))
            return *refused;
    }
    // The engine takes the ramp time together with a level, so a new ramp time is delivered by
    // sending the current level again. It comes after the level step, so a patch with both sends
    // the new level here and not the old one.
    if (patch.db_slew) {
        cache.db_slew = nonNegative(*patch.db_slew);
        stored.volumeSmoothingSeconds = cache.db_slew;
        if (const auto refused = refusal(engine.setVolumeDb(handle, yemt::volumeDbToEngineDb(cache.db), cache.db_slew)))
            return *refused;
    }
    if (patch.pan) {
        const double pan = limited(*patch.pan, -1.0, 1.0);
        if (const auto refused = refusal(engine.setPan(handle, pan, cache.pan_slew)))
            return *refused;
        cache.pan = pan;
        stored.set(yemt::ControlParamId::pan, pan);
    }
    if (patch.pan_slew) {
        // As with the volume, the pan position is sent again to carry the new ramp time, and
        // cache.pan already holds a pan given in the same patch.
        cache.pan_slew = nonNegative(*patch.pan_slew);
        stored.panSmoothingSeconds = cache.pan_slew;
        if (const auto refused = refusal(engine.setPan(handle, cache.pan, cache.pan_slew)))
            return *refused;
    }
    if (patch.rv_send) {
        const double send = limited(*patch.rv_send, 0.0, 1.0);
        if (const auto refused = refusal(engine.setReverbSend(handle, send)))
            return *refused;
        cache.rv_send = send;
        stored.set(yemt::ControlParamId::sendBus1, send);
        if (controls) {
            controls->sendBus1 = send;
            controls->dirty = true;
            controlsChanged = true;
        }
    }
    // Marks the slot as set up and the whole state as changed. To be called only under one of the
    // oscillator flags, where controls is known to hold a value.
    const auto touchLfo = [&](int slot) {
        controls->lfos[static_cast<std::size_t>(slot)].initialized = true;
        controls->dirty = true;
        controlsChanged = true;
    };
    // When the buffer's length is not known, the limit is so large that in practice the
    // oscillator's upper end is left as the script gave it.
    const double bufferSeconds = cache.alloc_seconds > 0.0 ? cache.alloc_seconds : 1e9;
    if (panLfo) {
        patchLfo(cache.pan_lfo, controls->lfos[yemt::ControlParamId::pan], patch.pan_lfo, -1.0, 1.0);
        touchLfo(yemt::ControlParamId::pan);
    }
    if (dbLfo) {
        patchLfo(cache.db_lfo, controls->lfos[yemt::ControlParamId::volumeDb], patch.db_lfo, -160.0, 12.0);
        touchLfo(yemt::ControlParamId::volumeDb);
    }
    if (lengthLfo) {
        patchLfo(cache.length_lfo, controls->lfos[yemt::ControlParamId::loopLengthSeconds], patch.length_lfo,
                 kMinLoopSeconds, bufferSeconds);
        touchLfo(yemt::ControlParamId::loopLengthSeconds);
    }
    // The start oscillator does not go through patchLfo() whole, because its two ends are put in
    // order and fitted to the recorded content as a pair. Only the period and the switch go that
    // way; the limits passed along have no effect, as min and max are left out.
    if (startLfo) {
        yemt::LfoState& slot = controls->lfos[yemt::ControlParamId::loopStartSeconds];
        vova::LfoPatch periodAndActive;
        periodAndActive.period = patch.start_lfo.period;
        periodAndActive.active = patch.start_lfo.active;
        patchLfo(cache.start_lfo, slot, periodAndActive, 0.0, bufferSeconds);
        if (patch.start_lfo.min || patch.start_lfo.max) {
            // An end the script left out comes from the cache, so giving one end still yields a
            // full pair. Ends given the wrong way round are swapped.
            const double a = patch.start_lfo.min ? *patch.start_lfo.min : cache.start_lfo.min;
            const double b = patch.start_lfo.max ? *patch.start_lfo.max : cache.start_lfo.max;
            double lo = std::min(a, b);
            double hi = std::max(a, b);
            // Within the recorded content, so the window never starts in silence.
            const yemt::LoopState state = engine.loopState(handle);
            // std::clamp needs finite limits in rising order, so the content is used only when it
            // has a real length. With content from 1 to 4 seconds, a min of 6 and a max of 0.5 are
            // first ordered to 0.5 and 6, then limited to 1 and 4.
            if (state.status == yemt::EngineStatus::ok && std::isfinite(state.contentStartSeconds)
                && std::isfinite(state.contentEndSeconds) && state.contentEndSeconds > state.contentStartSeconds) {
                lo = std::clamp(lo, state.contentStartSeconds, state.contentEndSeconds);
                hi = std::clamp(hi, state.contentStartSeconds, state.contentEndSeconds);
            }
            cache.start_lfo.min = slot.min = lo;
            cache.start_lfo.max = slot.max = hi;
        }
        touchLfo(yemt::ControlParamId::loopStartSeconds);
    }
    if (patch.rate) {
        // Negative rates are allowed: -6 becomes -4, and 0 stays 0.
        const double rate = limited(*patch.rate, -4.0, 4.0);
        if (const auto refused = refusal(engine.setRate(handle, rate)))
            return *refused;
        cache.rate = rate;
        stored.set(yemt::ControlParamId::playbackRate, rate);
        if (controls) {
            controls->playbackRate = rate;
            controls->dirty = true;
            controlsChanged = true;
        }
    }
    if (rateLfo) {
        patchLfo(cache.rate_lfo, controls->lfos[yemt::ControlParamId::playbackRate], patch.rate_lfo, -4.0, 4.0);
        touchLfo(yemt::ControlParamId::playbackRate);
    }

    // Must come before the stored parameters are read back below, so that what is read already
    // includes this patch. Only the fields set in the patch are changed.
    looper_.patchLoopParameters(handle, stored);
    // A patch with only pre_slew or rec_slew never gets here with a control state, as neither
    // counts in anyValue; those go to the engine alone.
    if (controls && (controlsChanged || anyValue)) {
        // The audio thread takes the queued state whole: its values must be
        // the loop's as they now stand (the published copy may be a block
        // old), or it would undo what this patch and the window just set.
        auto& values = static_cast<yemt::LoopControlValues&>(*controls);
        // A state taken from the queue keeps its own values, since they may be newer than the
        // stored ones; the patch is then laid over it just the same.
        if (const auto now = looper_.getLoopParameters(handle); now && !fromQueued)
            values = now->controlValues();
        // The patch's own values whatever the stored ones say: the audio
        // thread may have applied an older queued state in between.
        stored.applyTo(values);
        controls->dirty = true;
        looper_.setLoopControlState(handle, *controls);
    }
    return HostResult{true, {}};
}

// ------------------------------------------------------------ loop operations

vova::LoopIdResult JuceRuntimeHostApi::createLoop(const vova::LoopCreateOptions& options)
{
    return carry(unavailableResult<vova::LoopIdResult>(), [&]() -> vova::LoopIdResult {
        // Loops made elsewhere since the last call get their ids first, so the new loop's id comes
        // after theirs.
        syncLoopIdMaps();
        std::string why;
        const auto handle = looper_.createNewLoopWithReason(why);
        if (!handle)
            return failed<vova::LoopIdResult>(withReason("create_loop_failed", why));
        // The looper returns a handle, not an id; this second pass gives the new loop its id and
        // its cache entry.
        syncLoopIdMaps();
        const auto id = loopIdOf(*handle);
        if (!id) {
            discardLoop(*handle);
            return failed<vova::LoopIdResult>("failed_to_map_loop_id");
        }
        vova::LoopPatch patch;
        patch.seconds = options.seconds;
        patch.fade = options.fade;
        patch.pre = options.pre;
        patch.pre_slew = options.pre_slew;
        patch.rec = options.rec;
        patch.rec_slew = options.rec_slew;
        patch.db = options.db;
        patch.db_slew = options.db_slew;
        patch.pan = options.pan;
        patch.pan_slew = options.pan_slew;
        patch.rv_send = options.rv_send;
        patch.rate = options.rate;
        patch.pan_lfo = lfoPatchFrom(options.pan_lfo, 0.0);
        patch.db_lfo = lfoPatchFrom(options.db_lfo, 0.0);
        patch.length_lfo = lfoPatchFrom(options.length_lfo, 0.0);
        patch.start_lfo = lfoPatchFrom(options.start_lfo, 0.0);
        // The rate oscillator rests at 1 and not at 0, so its ends are compared with 1. The number
        // has to match the default of the script's option, or an untouched option would be sent as
        // a change.
        patch.rate_lfo = lfoPatchFrom(options.rate_lfo, 1.0);
        const HostResult applied = applyLoopPatch(*handle, *id, patch);
        if (!applied.ok) {
            // The script gets no id for it, so it must not stay behind.
            discardLoop(*handle);
            return failed<vova::LoopIdResult>(applied.error);
        }
        vova::LoopIdResult result;
        result.ok = true;
        result.loopId = *id;
        return result;
    });
}

void JuceRuntimeHostApi::discardLoop(yemt::VoiceHandle handle)
{
    // The loop's state is forgotten only when the deletion was accepted. The sync then drops the
    // id, so a loop that failed to be set up does not show in listLoops().
    if (looper_.deleteLoop(handle))
        looper_.forgetLoopState(handle);
    syncLoopIdMaps();
}

vova::LoopIdResult JuceRuntimeHostApi::duplicateLoop(std::int32_t loopId)
{
    // The copy of the audio is made here, on the runtime's worker, beside the
    // audio (as the editor's duplicate makes it on a thread of its own): only
    // the short steps around it hold the message thread.
    std::optional<yemt::VoiceHandle> source;
    const auto found = carry(unavailableResult<vova::LoopIdResult>(), [&]() -> vova::LoopIdResult {
        syncLoopIdMaps();
        source = handleOf(loopId);
        if (!source)
            return failed<vova::LoopIdResult>(kInvalidLoopId);
        // Counted here, where the looper is surely there: the call below is
        // made from this thread, outside a carried call.
        if (!looper_.beginScriptCopy())
            return failed<vova::LoopIdResult>(kEngineUnavailable);
        vova::LoopIdResult result;
        result.ok = true;
        return result;
    });
    if (!found.ok)
        return found;
    std::string why;
    // The looper does the long copy on this thread and hands back the short steps that need the
    // message thread. Each goes through carry(), and false tells the looper that the step did not
    // run, for instance because a shutdown began.
    const auto copy = looper_.duplicateLoopCopiedHere(
        *source,
        [this](const std::function<void()>& step) {
            return carry(false, [&step] {
                step();
                return true;
            });
        },
        why);
    return carry(unavailableResult<vova::LoopIdResult>(), [&]() -> vova::LoopIdResult {
        if (!copy)
            return failed<vova::LoopIdResult>(withReason("duplicate_loop_failed", why));
        syncLoopIdMaps();
        const auto id = loopIdOf(*copy);
        if (!id) {
            // As a create does: a script told the duplicate failed is left no loop.
            discardLoop(*copy);
            return failed<vova::LoopIdResult>("failed_to_map_loop_id");
        }
        // The source may have been deleted between the bodies; the copy then keeps the settings
        // the sync read for it. Otherwise it takes over the source's, including ramp times known
        // only to the cache. The sync already made the copy's entry, so the assignment inserts
        // nothing and the iterator stays valid.
        const auto sourceCache = loopCache_.find(loopId);
        if (sourceCache != loopCache_.end())
            loopCache_[*id] = sourceCache->second;
        if (const auto controls = looper_.getPublishedLoopControlState(*source))
            looper_.setLoopControlState(*copy, *controls);
        // The cache taken from the source also brought the source's lengths, so they are replaced
        // by the copy's own as the engine reports them.
        const yemt::LoopState state = looper_.getEngine().loopState(*copy);
        if (state.status == yemt::EngineStatus::ok) {
            loopCache_[*id].seconds = state.windowLengthSeconds;
            loopCache_[*id].alloc_seconds = state.bufferSeconds;
        }
        vova::LoopIdResult result;
        result.ok = true;
        result.loopId = *id;
        return result;
    });
}

vova::HostResult JuceRuntimeHostApi::deleteLoop(std::int32_t loopId)
{
    return carry(unavailableResult<HostResult>(), [&]() -> HostResult {
        syncLoopIdMaps();
        const auto handle = handleOf(loopId);
        if (!handle)
            return failure(kInvalidLoopId);
        if (!looper_.deleteLoop(*handle))
            return failure("delete_loop_failed");
        // Only after an accepted deletion, so a loop that could not be deleted keeps its state.
        // The sync that follows drops the id, and the next call with it gives "invalid loop_id".
        looper_.forgetLoopState(*handle);
        syncLoopIdMaps();
        return HostResult{true, {}};
    });
}

vova::HostResult JuceRuntimeHostApi::clearLoop(std::int32_t loopId)
{
    return carry(unavailableResult<HostResult>(), [&]() -> HostResult {
        syncLoopIdMaps();
        const auto handle = handleOf(loopId);
        if (!handle)
            return failure(kInvalidLoopId);
        // The loop itself remains, so its id, handle and cached settings stay valid after a clear.
        return statusResult(looper_.getEngine().clearLoop(*handle));
    });
}

vova::LoopListResult JuceRuntimeHostApi::listLoops()
{
    return carry(unavailableResult<vova::LoopListResult>(), [&]() -> vova::LoopListResult {
        syncLoopIdMaps();
        vova::LoopListResult result;
        result.ok = true;
        for (const auto& entry : loopIdToHandle_)
            result.loopIds.push_back(entry.first);
        // An unordered_map has no dependable order, so the ids are sorted. As they are given
        // counting up, the list runs from the loop seen first to the one seen last.
        std::sort(result.loopIds.begin(), result.loopIds.end());
        return result;
    });
}

vova::HostResult JuceRuntimeHostApi::setLoop(std::int32_t loopId, const vova::LoopPatch& patch)
{
    return carry(unavailableResult<HostResult>(), [&]() -> HostResult {
        syncLoopIdMaps();
        const auto handle = handleOf(loopId);
        if (!handle)
            return failure(kInvalidLoopId);
        return applyLoopPatch(*handle, loopId, patch);
    });
}

vova::LoopStateResult JuceRuntimeHostApi::getLoop(std::int32_t loopId)
{
    return carry(unavailableResult<vova::LoopStateResult>(), [&]() -> vova::LoopStateResult {
        syncLoopIdMaps();
        const auto handle = handleOf(loopId);
        if (!handle)
            return failed<vova::LoopStateResult>(kInvalidLoopId);
        // Transport, position and lengths are taken from this one reading of the engine, so they
        // belong together. The remaining settings come from the cache, refreshed below without the
        // oscillators so that a script reads back what it last set.
        const yemt::LoopState state = looper_.getEngine().loopState(*handle);
        if (state.status != yemt::EngineStatus::ok)
            return failed<vova::LoopStateResult>(statusCodeName(state.status));
        CachedLoopSettings& cache = cacheOf(loopId);
        refreshFromLooper(*handle, cache, false);
        vova::LoopStateResult result;
        result.ok = true;
        vova::LoopState& out = result.state;
        out.loop_id = loopId;
        out.playing = state.playing != 0;
        out.recording = state.recording != 0;
        // The engine gives the position as a part of the window: a phase of 0.25 in a window of 8
        // seconds is 2 seconds.
        out.pos = state.windowPhase * state.windowLengthSeconds;
        out.pos_norm = state.windowPhase;
        out.seconds = state.windowLengthSeconds;
        out.alloc_seconds = state.bufferSeconds;
        out.fade = cache.fade;
        out.pre = cache.pre;
        out.pre_slew = cache.pre_slew;
        out.rec = cache.rec;
        out.rec_slew = cache.rec_slew;
        out.db = cache.db;
        out.db_slew = cache.db_slew;
        out.pan = cache.pan;
        out.pan_slew = cache.pan_slew;
        out.rv_send = cache.rv_send;
        out.pan_lfo = cache.pan_lfo;
        out.db_lfo = cache.db_lfo;
        out.length_lfo = cache.length_lfo;
        out.start_lfo = cache.start_lfo;
        out.rate = cache.rate;
        out.rate_lfo = cache.rate_lfo;
        return result;
    });
}

vova::HostResult JuceRuntimeHostApi::recordLoop(std::int32_t loopId, bool on)
{
    return carry(unavailableResult<HostResult>(), [&]() -> HostResult {
        syncLoopIdMaps();
        const auto handle = handleOf(loopId);
        if (!handle)
            return failure(kInvalidLoopId);
        // Recording goes through the looper and not straight to the engine as play does. It
        // answers only yes or no, so a refusal has one fixed text instead of a status code.
        const bool accepted = on ? looper_.startRecording(*handle) : looper_.stopRecording(*handle);
        return accepted ? HostResult{true, {}} : failure("record_command_failed");
    });
}

vova::HostResult JuceRuntimeHostApi::playLoop(std::int32_t loopId, bool on)
{
    return carry(unavailableResult<HostResult>(), [&]() -> HostResult {
        syncLoopIdMaps();
        const auto handle = handleOf(loopId);
        if (!handle)
            return failure(kInvalidLoopId);
        return statusResult(looper_.getEngine().applyTransport(*handle, on ? yemt::TransportAction::Play
                                                                           : yemt::TransportAction::Stop));
    });
}

vova::HostResult JuceRuntimeHostApi::jumpLoop(std::int32_t loopId, double seconds)
{
    return carry(unavailableResult<HostResult>(), [&]() -> HostResult {
        syncLoopIdMaps();
        const auto handle = handleOf(loopId);
        if (!handle)
            return failure(kInvalidLoopId);
        const yemt::LoopState state = looper_.getEngine().loopState(*handle);
        if (state.status != yemt::EngineStatus::ok)
            return statusResult(state.status);
        const double length = state.windowLengthSeconds;
        // Also true for a NaN length. It keeps the division below from dividing by zero.
        if (!(length > 0.0))
            return failure("invalid_state");
        const double q = seconds / length;
        double fraction = 0.0;
        if (std::isfinite(q)) {
            // Seconds beyond the window wrap round. In a 2 second loop, 5 gives q = 2.5 and a
            // fraction of 0.5; -0.5 gives q = -0.25, which fmod leaves negative, and adding 1
            // makes it 0.75. A NaN or infinite q skips this and seeks to the start.
            fraction = std::fmod(q, 1.0);
            if (fraction < 0.0)
                fraction += 1.0;
        }
        return statusResult(looper_.getEngine().seekToWindowFraction(*handle, fraction));
    });
}

vova::HostResult JuceRuntimeHostApi::jumpLoopNormalized(std::int32_t loopId, double fraction)
{
    return carry(unavailableResult<HostResult>(), [&]() -> HostResult {
        syncLoopIdMaps();
        const auto handle = handleOf(loopId);
        if (!handle)
            return failure(kInvalidLoopId);
        // Unlike jumpLoop(), the fraction is not wrapped or limited here; the engine's status
        // decides what the script is told.
        return statusResult(looper_.getEngine().seekToWindowFraction(*handle, fraction));
    });
}

// ------------------------------------------------------------ tempo and engine

vova::BpmResult JuceRuntimeHostApi::setBpm(double bpm)
{
    return carry(unavailableResult<vova::BpmResult>(), [&]() -> vova::BpmResult {
        // Written as a negation so that a NaN is refused along with zero and negative tempos.
        if (!(bpm > 0.0))
            return failed<vova::BpmResult>("bpm must be > 0");
        // The tempo lives in this object and is not sent to the looper or the engine. getBpm() and
        // getEngine() both read bpm_.
        bpm_ = bpm;
        engineCache_.bpm = bpm;
        vova::BpmResult result;
        result.ok = true;
        result.bpm = bpm;
        return result;
    });
}

vova::BpmResult JuceRuntimeHostApi::getBpm()
{
    return carry(unavailableResult<vova::BpmResult>(), [&]() -> vova::BpmResult {
        vova::BpmResult result;
        result.ok = true;
        result.bpm = bpm_;
        return result;
    });
}

namespace {

// The global setting a script's engine value names, and whether the value
// is its ramp time (the key and "_slew").
struct ScriptedValue {
    // Points into the kGlobalSettings table, so it needs no ownership. Null means that no setting
    // has the key, and callers must test it before use.
    const yemt::GlobalSettingDescriptor* row = nullptr;
    bool ramp = false;
};

ScriptedValue scriptedValueOf(const char* key)
{
    const std::string name(key);
    // The loop has to bind by reference: a copied row would leave the returned pointer aimed at a
    // local. Rows without a script key are passed over, as a std::string cannot be built from
    // null.
    for (const auto& row : yemt::kGlobalSettings)
        if (row.scriptKey != nullptr) {
            if (name == row.scriptKey)
                return {&row, false};
            if (name == std::string(row.scriptKey) + "_slew")
                return {&row, true};
        }
    return {};
}

} // namespace

vova::HostResult JuceRuntimeHostApi::setEngine(const vova::EnginePatch& patch)
{
    return carry(unavailableResult<HostResult>(), [&]() -> HostResult {
        yemt::LoopEngine& engine = looper_.getEngine();
        yemt::GlobalSettingsPatch globals; // only the values the script set
        for (const auto& field : vova::kEngineValueFields) {
            // The field table holds pointers to members, one into the patch and one into the
            // state, so one loop serves every value.
            const std::optional<double>& value = patch.*field.patch;
            if (!value)
                continue;
            const auto scripted = scriptedValueOf(field.key);
            if (scripted.row == nullptr)
                continue;
            const auto& row = *scripted.row;
            // The table row names the engine's setter for the value and the one for its ramp time.
            // The engine gets the script's value unchanged; the limits below apply to what is held
            // afterwards.
            const yemt::EngineStatus status = (engine.*(scripted.ramp ? row.rampSetter : row.setter))(*value);
            if (status != yemt::EngineStatus::ok)
                return statusResult(status);
            if (scripted.ramp) {
                // A ramp time is kept only in this cache, as the global settings patch takes just
                // the values. getEngine() reports it from here.
                engineCache_.*field.state = *value;
                continue;
            }
            // The engine takes a level down to silence; the rest inside their ranges.
            const double lowest = row.group == yemt::GlobalGroup::level ? -INFINITY : row.range.min;
            // If a range ran from -60 to 12, a level of -90 would be held as -90 while another
            // setting would be held as -60; 20 would become 12 for both.
            const double held = limited(*value, lowest, row.range.max);
            engineCache_.*field.state = held;
            yemt::setGlobalValue(row, globals, held);
        }
        // One call with all the values, made after the loop, so it is reached only when the engine
        // accepted every one of them.
        looper_.applyGlobalSettingsPatch(globals);
        return HostResult{true, {}};
    });
}

vova::EngineStateResult JuceRuntimeHostApi::getEngine()
{
    vova::EngineStateResult unavailable = unavailableResult<vova::EngineStateResult>();
    // The starting tempo as a constant, and not bpm_, because this line runs on the calling thread
    // and bpm_ is touched only inside bodies.
    unavailable.state.bpm = 120.0;
    return carry(unavailable, [&]() -> vova::EngineStateResult {
        vova::EngineStateResult result;
        result.ok = true;
        vova::EngineState& state = result.state;
        // Has to come first: the steps below overwrite the tempo and the values, while the ramp
        // times, which the loop passes over, stay as copied.
        state = engineCache_; // the ramp times
        state.bpm = bpm_;
        // The values are those the looper holds, whoever set them.
        // The levels as the engine has them (a script may set one below the range).
        const yemt::GlobalSettings settings = looper_.getGlobalSettings();
        yemt::LoopEngine& engine = looper_.getEngine();
        for (const auto& field : vova::kEngineValueFields) {
            const auto scripted = scriptedValueOf(field.key);
            if (scripted.row == nullptr || scripted.ramp)
                continue;
            // Set for every value first, so a level whose engine reading fails below still reports
            // what the looper holds.
            state.*field.state = yemt::globalValue(*scripted.row, settings);
            if (scripted.row->group == yemt::GlobalGroup::level)
                if (const auto level = scripted.row->getter(engine); level.status == yemt::EngineStatus::ok)
                    state.*field.state = level.value;
        }
        return result;
    });
}

/*
 * Answers the host calls from loops, a tempo and engine settings held in memory, without producing
 * any sound. Methods that take a loop id look it up first, and an unknown id returns
 * kInvalidLoopIdError with nothing changed. Patches overwrite only the fields that carry a value.
 * There is no lock, so calls from several threads must be serialized by the caller.
 */
#include "vova/DefaultRuntimeHostApi.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace vova {
namespace {

// Each test asks whether a value is present, not whether it is nonzero, so active = false or a
// period of 0 is applied. A patch with only max leaves the other three fields alone.
void applyLfoPatch(LfoSettings& lfo, const LfoPatch& patch)
{
    if (patch.period)
        lfo.period = *patch.period;
    if (patch.min)
        lfo.min = *patch.min;
    if (patch.max)
        lfo.max = *patch.max;
    if (patch.active)
        lfo.active = *patch.active;
}

// T is deduced from both arguments, so a patch field whose type differs from its state field does
// not compile.
template <typename T>
void applyValue(T& target, const std::optional<T>& value)
{
    if (value)
        target = *value;
}

class DefaultRuntimeHostApi final : public RuntimeHostApi {
public:
    LoopIdResult createLoop(const LoopCreateOptions& options) override
    {
        // Tested before an id is taken, because takeNextId() must not count past the largest
        // value.
        if (idsExhausted())
            return {false, 0, "create_loop_failed"};
        LoopState state;
        state.loop_id = takeNextId();
        state.seconds = options.seconds;
        // Starts equal to seconds but is not touched by setLoop(): a loop created with 4 seconds
        // and patched to 2 still has 4 here.
        state.alloc_seconds = options.seconds;
        state.fade = options.fade;
        state.pre = options.pre;
        state.pre_slew = options.pre_slew;
        state.rec = options.rec;
        state.rec_slew = options.rec_slew;
        state.db = options.db;
        state.db_slew = options.db_slew;
        state.pan = options.pan;
        state.pan_slew = options.pan_slew;
        state.rv_send = options.rv_send;
        state.pan_lfo = options.pan_lfo;
        state.db_lfo = options.db_lfo;
        state.length_lfo = options.length_lfo;
        state.start_lfo = options.start_lfo;
        state.rate = options.rate;
        state.rate_lfo = options.rate_lfo;
        // Fields not set above, such as playing, recording and the position, keep the defaults of
        // LoopState.
        loops_[state.loop_id] = state;
        return {true, state.loop_id, {}};
    }

    LoopIdResult duplicateLoop(std::int32_t loopId) override
    {
        const auto found = loops_.find(loopId);
        if (found == loops_.end())
            return {false, 0, kInvalidLoopIdError};
        if (idsExhausted())
            return {false, 0, "duplicate_loop_failed"};
        // The copy takes over everything, including the position and the playing and recording
        // flags; only the id differs. The source is not touched after the insertion below, which
        // may rehash the map and invalidate the iterator.
        LoopState copy = found->second;
        copy.loop_id = takeNextId();
        loops_[copy.loop_id] = copy;
        return {true, copy.loop_id, {}};
    }

    HostResult deleteLoop(std::int32_t loopId) override
    {
        // erase() returns how many entries it removed, so the lookup and the removal are one step.
        if (loops_.erase(loopId) == 0)
            return {false, kInvalidLoopIdError};
        return {true, {}};
    }

    HostResult clearLoop(std::int32_t loopId) override
    {
        // No audio is held here, so a known id is all that is checked; the loop's settings, flags
        // and position stay as they are.
        if (find(loopId) == nullptr)
            return {false, kInvalidLoopIdError};
        return {true, {}};
    }

    LoopListResult listLoops() override
    {
        LoopListResult result{true, {}, {}};
        result.loopIds.reserve(loops_.size());
        for (const auto& entry : loops_)
            result.loopIds.push_back(entry.first);
        // The map has no defined order. Since ids only grow, ascending order is also the order of
        // creation.
        std::sort(result.loopIds.begin(), result.loopIds.end());
        return result;
    }

    // Values are stored as given, without range checks. The id is checked before the first write,
    // so a failed call leaves no partly applied patch.
    HostResult setLoop(std::int32_t loopId, const LoopPatch& patch) override
    {
        LoopState* state = find(loopId);
        if (state == nullptr)
            return {false, kInvalidLoopIdError};
        applyValue(state->seconds, patch.seconds);
        applyValue(state->fade, patch.fade);
        applyValue(state->pre, patch.pre);
        applyValue(state->pre_slew, patch.pre_slew);
        applyValue(state->rec, patch.rec);
        applyValue(state->rec_slew, patch.rec_slew);
        applyValue(state->db, patch.db);
        applyValue(state->db_slew, patch.db_slew);
        applyValue(state->pan, patch.pan);
        applyValue(state->pan_slew, patch.pan_slew);
        applyValue(state->rv_send, patch.rv_send);
        applyLfoPatch(state->pan_lfo, patch.pan_lfo);
        applyLfoPatch(state->db_lfo, patch.db_lfo);
        applyLfoPatch(state->length_lfo, patch.length_lfo);
        applyLfoPatch(state->start_lfo, patch.start_lfo);
        applyValue(state->rate, patch.rate);
        applyLfoPatch(state->rate_lfo, patch.rate_lfo);
        return {true, {}};
    }

    LoopStateResult getLoop(std::int32_t loopId) override
    {
        const LoopState* state = find(loopId);
        if (state == nullptr)
            return {false, {}, kInvalidLoopIdError};
        return {true, *state, {}};
    }

    HostResult recordLoop(std::int32_t loopId, bool on) override
    {
        LoopState* state = find(loopId);
        if (state == nullptr)
            return {false, kInvalidLoopIdError};
        // Recording and playing are separate flags; setting one leaves the other as it was.
        state->recording = on;
        return {true, {}};
    }

    HostResult playLoop(std::int32_t loopId, bool on) override
    {
        LoopState* state = find(loopId);
        if (state == nullptr)
            return {false, kInvalidLoopIdError};
        state->playing = on;
        return {true, {}};
    }

    HostResult jumpLoop(std::int32_t loopId, double seconds) override
    {
        LoopState* state = find(loopId);
        if (state == nullptr)
            return {false, kInvalidLoopIdError};
        const double length = state->seconds;
        if (length > 0.0 && std::isfinite(seconds)) {
            // Wraps the position into the loop. With length 4, a jump to 9 gives 2.25, so fraction
            // 0.25 and position 1.
            double fraction = std::fmod(seconds / length, 1.0);
            // fmod keeps the sign: a jump to -1 in a loop of 4 gives -0.25, which becomes 0.75 and
            // position 3.
            if (fraction < 0.0)
                fraction += 1.0;
            state->pos_norm = fraction;
            state->pos = fraction * length;
        } else {
            // Without a positive length or a finite time there is nothing to wrap, so the time is
            // stored as given and pos_norm keeps its old value.
            state->pos = seconds;
        }
        return {true, {}};
    }

    HostResult jumpLoopNormalized(std::int32_t loopId, double fraction) override
    {
        LoopState* state = find(loopId);
        if (state == nullptr)
            return {false, kInvalidLoopIdError};
        // Unlike jumpLoop(), this does not wrap the fraction. With length 4, 0.25 gives position
        // 1; without a positive length only pos_norm changes.
        state->pos_norm = fraction;
        if (state->seconds > 0.0)
            state->pos = fraction * state->seconds;
        return {true, {}};
    }

    BpmResult setBpm(double bpm) override
    {
        // Written as "not above 0" so that NaN is refused too.
        if (!(bpm > 0.0))
            return {false, 0.0, kBpmNotPositiveError};
        // Reached only for an accepted tempo; a refused one leaves the old value in force and
        // reports 0 in the result.
        bpm_ = bpm;
        return {true, bpm_, {}};
    }

    BpmResult getBpm() override { return {true, bpm_, {}}; }

    HostResult setEngine(const EnginePatch& patch) override
    {
        // Each table entry pairs a member pointer into the state with one into the patch, so a
        // field added to the table is handled here without further code.
        for (const auto& value : kEngineValueFields)
            applyValue(engine_.*value.state, patch.*value.patch);
        return {true, {}};
    }

    EngineStateResult getEngine() override
    {
        EngineStateResult result{true, engine_, {}};
        // The tempo is filled in on each read, so a change made through setBpm() shows up here.
        result.state.bpm = bpm_;
        return result;
    }

private:
    // Ids are never given twice; after 2^31 - 1 of them there are none left.
    bool idsExhausted() const { return nextLoopId_ == std::numeric_limits<std::int32_t>::max(); }
    // Call this only after idsExhausted() has returned false; incrementing the largest value would
    // be signed overflow.
    std::int32_t takeNextId() { return nextLoopId_++; }

    // Null for an unknown id. The pointer stays valid while other loops are added, but not after
    // this loop is deleted.
    LoopState* find(std::int32_t loopId)
    {
        const auto found = loops_.find(loopId);
        return found == loops_.end() ? nullptr : &found->second;
    }

    // Ids start at 1, so the 0 in a failed result is never a real loop.
    std::int32_t nextLoopId_ = 1;
    std::unordered_map<std::int32_t, LoopState> loops_;
    double bpm_ = 120.0;
    EngineState engine_; // bpm_ is the tempo; engine_.bpm is filled on read
};

} // namespace

// Each call gives the caller its own object with no loops and a tempo of 120; nothing is shared
// between two of them.
std::unique_ptr<RuntimeHostApi> makeDefaultRuntimeHostApi()
{
    return std::make_unique<DefaultRuntimeHostApi>();
}

} // namespace vova

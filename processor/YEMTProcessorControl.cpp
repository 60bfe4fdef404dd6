// The processor's control calls, delegated to the control exchange, the
// global settings, the host parameters and the loop parameter applier. See
// exchange/ControlExchange.h for which thread may call what.
#include "processor/YEMTProcessor.h"

#include <algorithm>
#include <cmath>

// ---- queue operations (any thread) ----

void YEMTProcessor::setActiveLoop(ActiveLoop loop)
{
    controlExchange.setActiveLoop(loop);
}

void YEMTProcessor::setGlobalControlState(const ControlBlock& block)
{
    controlExchange.setGlobals(block);
}

void YEMTProcessor::setLoopControlState(yemt::VoiceHandle id, const LoopControlState& state)
{
    controlExchange.queueLoopState(id, state);
}

void YEMTProcessor::removeLoopControlState(yemt::VoiceHandle id)
{
    controlExchange.removeLoopState(id);
}

void YEMTProcessor::installLoopControlState(yemt::VoiceHandle id, const LoopControlValues& values)
{
    controlExchange.installLoopState(id, values);
}

void YEMTProcessor::queueControlSnapshot(const PublishedControlState& snapshot)
{
    controlExchange.queueSnapshot(snapshot);
}

// ---- audio side ----

bool YEMTProcessor::drainPendingControlUpdates()
{
    return controlExchange.drain(registry);
}

bool YEMTProcessor::publishControlState()
{
    return controlExchange.publish();
}

// The grid calls this right after it makes or deletes a loop, so readers of the published state
// see the change without waiting for a later publish.
void YEMTProcessor::drainAndPublishControlState()
{
    controlExchange.drainAndPublish(registry);
}

// Host parameter moves are folded into the working state first, and the state is marked dirty only
// when something changed. The drain and publish then run in either case.
void YEMTProcessor::takeInHostChangesAndPublish()
{
    if (takeInQueuedValues())
        markControlStateDirty();
    drainAndPublishControlState();
}

bool YEMTProcessor::takeInQueuedValues()
{
    // The block's own control phase, in its place: queued changes first, so
    // that a host change lands on the state the next block would see. The
    // drain waits for a producer's moment (a block's only tries) and leaves
    // the commands queued.
    bool changed = drainPendingControlUpdates();
    // Held until the return, so the host parameter pass below runs inside the control phase. The
    // drain above runs before this object exists.
    const yemt::ControlExchange::ControlPhase phase(controlExchange);
    // The call stands on the left of the || on purpose: with the operands swapped, a drain that
    // changed something would short-circuit and the host's moves would not be read in this pass.
    return applyHostParameterChanges() || changed;
}

std::optional<YEMTProcessor::LoopControlValues>
YEMTProcessor::makeLoopControlsFromParameters(yemt::VoiceHandle id) const
{
    const auto stored = getLoopParameters(id);
    if (!stored)
        return std::nullopt;
    return stored->controlValues();
}

// Folds the host parameters moved since the last look into the active loop and pushes them to the
// engine once. Returns true only when a move was applied, which is what lets the caller mark the
// control state dirty.
bool YEMTProcessor::applyHostParameterChanges()
{
    auto& work = controlExchange.working();
    if (!work.activeLoopValid) {
        // With no active loop the baseline is dropped, so the next loop to become active starts
        // from a fresh snapshot.
        work.hostParameterSnapshotTaken = false;
        return false;
    }
    if (registry.find(work.activeLoopId) == nullptr)
        return false;
    if (!work.hostParameterSnapshotTaken) {
        // A newly active loop never receives the values the previous loop left.
        hostParameters.takeSnapshot();
        // The first pass for a loop only records where the parameters stand and applies nothing;
        // moves count from the next pass on.
        work.hostParameterSnapshotTaken = true;
        return false;
    }
    // Start from the loop's control state when it has one: a state drained in
    // this block's control phase is not applied yet, and starting from the
    // applied parameters would undo it.
    auto* state = work.loopControls.find(work.activeLoopId);
    // The edits go into a copy, and the state is written only after the push below. Without a
    // control state the loop's stored parameters serve as the base, and with neither there is
    // nothing to edit.
    auto values = state != nullptr ? std::optional<LoopControlValues>(state->values())
                                   : makeLoopControlsFromParameters(work.activeLoopId);
    if (!values)
        return false;

    yemt::WindowFlags flags;
    // Several parameters moved at once all land in the same values, and flags collects whether the
    // window's length or start was among them, so one engine call carries the lot.
    const bool anyChanged = hostParameters.takeChanges([&](int controlId, double value) {
        yemt::applyHostControlValue(*this, work.activeLoopId, *values, flags, controlId, value);
    });
    if (!anyChanged)
        return false;

    if (state != nullptr) {
        // A window edit still pending in the state goes out with this push.
        flags.lengthChanged = flags.lengthChanged || state->lengthChanged;
        flags.startChanged = flags.startChanged || state->startChanged;
    }
    applyLoopControlsToEngine(work.activeLoopId, *values, flags.windowChange(), true, nullptr);
    if (state != nullptr) {
        state->values() = *values;
        // Both pending edits were merged into flags above; left set, the same window edit would go
        // out again with a later push.
        state->lengthChanged = false;
        state->startChanged = false;
    }
    return true;
}

void YEMTProcessor::showActiveLoopInHostParameters()
{
    yemt::assertMessageThread();
    const auto active = getPublishedActiveLoop();
    if (!active.valid)
        return;
    const auto published = getPublishedLoopControlState(active.id);
    // Published values come first, since they can be ahead of the stored parameters, which are
    // only the fallback.
    const auto values =
        published ? std::optional<LoopControlValues>(published->values()) : makeLoopControlsFromParameters(active.id);
    if (!values)
        return;
    for (int index = 0; index < yemt::kHostParameterCount; ++index) {
        const int id = yemt::hostParameterToControlParamId(index);
        // Negative for ids below the input slots, so it is used only when inputSlot holds. The
        // first slot's id gives 0, the next gives 1; a slot without a loop is shown as number 0.
        const int slot = id - yemt::ControlParamId::firstInputSlot;
        const bool inputSlot = id >= yemt::ControlParamId::firstInputSlot && id <= yemt::ControlParamId::lastInputSlot;
        const int slotNumber = inputSlot ? getInputSlotLoopNumber(active.id, slot).value_or(0) : 0;
        const auto value = yemt::hostControlValueOf(*values, id, slotNumber);
        // An infinite value would pass the difference test below and be announced to the host, so
        // it is dropped here.
        if (!value || !std::isfinite(*value))
            continue;
        // The narrowed index stays unique only while there are at most 256 host parameters. In the
        // test below, 0.50005 against a shown 0.5 is left alone, while 0.51 is announced.
        const auto i = static_cast<std::uint8_t>(index);
        // Only moved parameters: each one set tells the host of a change.
        if (std::abs(static_cast<double>(getParameterValue(i)) - *value) > 0.0001)
            announceParameterValue(i, *value);
    }
}

// ---- readers (any thread) ----

std::shared_ptr<const YEMTProcessor::PublishedControlState> YEMTProcessor::loadPublishedControlState() const
{
    // The shared pointer keeps this snapshot alive for as long as the reader holds it, even after
    // a newer one is published.
    return controlExchange.load();
}

YEMTProcessor::ActiveLoop YEMTProcessor::getPublishedActiveLoop() const
{
    return controlExchange.publishedActiveLoop();
}

YEMTProcessor::ControlBlock YEMTProcessor::getPublishedGlobalControls() const
{
    return controlExchange.publishedGlobals();
}

std::optional<YEMTProcessor::LoopControlState> YEMTProcessor::getPublishedLoopControlState(yemt::VoiceHandle id) const
{
    return controlExchange.publishedLoopState(id);
}

std::optional<YEMTProcessor::LoopControlState> YEMTProcessor::getQueuedLoopControlState(yemt::VoiceHandle id) const
{
    return controlExchange.queuedLoopState(id);
}

double YEMTProcessor::currentGlobalValue(int id) const
{
    // The id must name a row of the global settings table, because the lookup result is
    // dereferenced unchecked.
    const auto& row = *yemt::findGlobalSetting(id);
    return yemt::heldGlobalValue(row, controlExchange.readGlobal(row, yemt::globalValue(row, getGlobalSettings())));
}

bool YEMTProcessor::isRecordChainEnabled() const
{
    return currentGlobalValue(yemt::ControlParamId::recordChainEnabled) != 0.0;
}

bool YEMTProcessor::isAutoTruncationEnabled() const
{
    return currentGlobalValue(yemt::ControlParamId::autoTruncationEnabled) != 0.0;
}

double YEMTProcessor::getRecordThresholdDb() const
{
    return currentGlobalValue(yemt::ControlParamId::recordThresholdDb);
}

// ---- global settings ----

void YEMTProcessor::applyGlobalSettingsPatch(const GlobalSettingsPatch& patch)
{
    auto withoutChain = patch;
    // Switching the record chain has effects beyond the stored value, so it is taken out of the
    // plain store and goes through its own setter. A patch without it leaves the chain as it is.
    withoutChain.recordChainEnabled.reset();
    globalSettings.applyValues(withoutChain);
    if (patch.recordChainEnabled)
        setRecordChainEnabled(*patch.recordChainEnabled);
}

void YEMTProcessor::setRecordChainEnabled(bool enabled)
{
    // Stored whether or not the engine is ready; the engine is told only when it can take the
    // call. The record arms are pruned last, for switching on as well as off.
    globalSettings.set(*yemt::findGlobalSetting(yemt::ControlParamId::recordChainEnabled), enabled ? 1.0 : 0.0);
    if (!enabled)
        resetRecordChain();
    if (engineReady)
        engine.setRecordChainEnabled(enabled ? 1 : 0);
    pruneRecordArms();
}

void YEMTProcessor::setAutoTruncationEnabled(bool enabled)
{
    globalSettings.set(*yemt::findGlobalSetting(yemt::ControlParamId::autoTruncationEnabled), enabled ? 1.0 : 0.0);
}

void YEMTProcessor::setRecordThresholdDb(double db)
{
    globalSettings.set(*yemt::findGlobalSetting(yemt::ControlParamId::recordThresholdDb), db);
}

// ---- loop parameters ----

void YEMTProcessor::patchLoopParameters(yemt::VoiceHandle id, const yemt::LoopParametersPatch& patch)
{
    // The grid pads set the engine themselves first and then record the same values here.
    registry.patchParameters(id, patch);
}

bool YEMTProcessor::applyLoopControlsToEngine(yemt::VoiceHandle id, const LoopControlValues& values,
                                              yemt::WindowChange window, bool applyAll, juce::String* status)
{
    LoopApplyRequest request;
    request.values = values;
    request.window = window;
    request.applyAll = applyAll;
    return applyLoopParameters(id, request, status);
}

bool YEMTProcessor::applyLoopParameters(yemt::VoiceHandle id, const LoopApplyRequest& request, juce::String* status)
{
    // A caller that passes no status learns of the refusal only from the false result.
    if (!engineReady) {
        if (status != nullptr)
            *status = "engine-not-ready";
        return false;
    }
    return loopApplier.apply(id, request, status);
}

void YEMTProcessor::applyLoopInputRouting(yemt::VoiceHandle id, const LoopControlValues& values)
{
    loopApplier.applyInputRouting(id, values);
}

void YEMTProcessor::reapplyLoopRouting()
{
    if (!engineReady)
        return;
    // Reads the working loop controls, not the published ones, so routing follows changes that are
    // not published yet.
    loopApplier.reapplyRouting(controlExchange.working().loopControls);
}

namespace yemt {

// Takes the rate from the first source that knows the loop: published control state, stored
// parameters, then the engine. The fallback stands when none does.
double resolveLoopPlaybackRate(const Looper& looper, VoiceHandle id, double fallback)
{
    double rate = fallback;
    if (const auto state = looper.getPublishedLoopControlState(id)) {
        rate = state->playbackRate;
    } else if (const auto stored = looper.getLoopParameters(id)) {
        rate = stored->playbackRate;
    } else {
        const auto loop = looper.getLoopState(id);
        if (loop.status == yemt::EngineStatus::ok)
            rate = loop.rate;
    }
    // Negative rates are usable, but zero, near zero and non-finite ones are not. A rate of 0 with
    // fallback 0.5 gives 0.5; with a fallback of 0 as well it gives 1.
    const auto usable = [](double r) { return std::isfinite(r) && std::abs(r) >= 1e-6; };
    if (!usable(rate))
        rate = usable(fallback) ? fallback : 1.0;
    // Clamping comes after the check because a NaN would pass through it unchanged. A rate of -6
    // becomes -4.
    return std::clamp(rate, -4.0, 4.0);
}

} // namespace yemt

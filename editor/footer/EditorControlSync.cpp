// YEMTEditor: the per-loop control cache, the pushes of whole states to the
// processor and the host, and the 60 Hz fold of what the processor published
// back into the cache and the footer. Message thread only.
//
// An edit travels as a whole state through the processor's queue and comes
// back in a later snapshot. Until the snapshot has taken the editor's latest
// push of a loop (or of the globals), the editor keeps its own values: folding
// an older snapshot would show the edit undone and the next push would write
// the old values back.
#include "editor/YEMTEditor.h"

#include "editor/footer/ParameterSteps.h"
#include "processor/YEMTProcessor.h"
#include "processor/modulation/ValueFunctions.h"

#include <algorithm>
#include <cmath>

namespace Id = yemt::ControlParamId;

namespace {

bool sameLoopValues(const yemt::EditorLoopControlState& a, const yemt::EditorLoopControlState& b)
{
    for (int id = 0; id < Id::loopIdCount; ++id) {
        const auto x = yemt::readLoopField(a, id), y = yemt::readLoopField(b, id);
        if (x.has_value() && !(*x == *y || (std::isnan(*x) && std::isnan(*y))))
            return false;
    }
    return a.loopInputPercentByLoopNumber == b.loopInputPercentByLoopNumber && a.lengthChanged == b.lengthChanged
           && a.startChanged == b.startChanged;
}

// The host parameter that drives a loop id: the inverse of the processor's map.
std::optional<std::uint8_t> hostParameterIndexOfControlParamId(int id)
{
    if (!yemt::isLoopControlParamId(id))
        return std::nullopt;
    for (int index = 0; index < yemt::kHostParameterCount; ++index)
        if (yemt::hostParameterToControlParamId(index) == id)
            return static_cast<std::uint8_t>(index);
    return std::nullopt;
}

} // namespace

// ---------------------------------------------------------------------------
// The cache

YEMTEditor::EditorLoopControlState* YEMTEditor::getLoopControlsForLoop(yemt::VoiceHandle loop)
{
    const auto key = yemt::loopIdKey(loop);
    if (const auto found = loopControlCache.find(key); found != loopControlCache.end())
        return &found->second;
    const bool selected = hasSelectedLoop && loop == selectedLoopId;
    const auto parameters = processor.getLoopParameters(loop);
    if (!selected && !parameters)
        return nullptr;
    // Another loop starts from the type's defaults: nothing of the selected
    // loop's values or LFOs leaks into it.
    EditorLoopControlState entry = selected ? makeDefaultLoopControls() : EditorLoopControlState{};
    if (parameters)
        yemt::copyLoopParameters(*parameters, entry);
    return &loopControlCache.emplace(key, entry).first->second;
}

YEMTEditor::EditorLoopControlState* YEMTEditor::findSelectedLoopControls()
{
    if (!hasSelectedLoop)
        return nullptr;
    const auto found = loopControlCache.find(yemt::loopIdKey(selectedLoopId));
    return found != loopControlCache.end() ? &found->second : nullptr;
}

const YEMTEditor::EditorLoopControlState* YEMTEditor::findLoopControls(yemt::VoiceHandle loop) const
{
    const auto found = loopControlCache.find(yemt::loopIdKey(loop));
    return found != loopControlCache.end() ? &found->second : nullptr;
}

void YEMTEditor::loadSelectedLoopControls()
{
    if (!hasSelectedLoop)
        return;
    if (findSelectedLoopControls() == nullptr) {
        EditorLoopControlState entry = makeDefaultLoopControls();
        if (const auto parameters = processor.getLoopParameters(selectedLoopId))
            yemt::copyLoopParameters(*parameters, entry);
        if (const auto published = processor.getPublishedLoopControlState(selectedLoopId)) {
            fromProcessorLoopControls(*published, entry, nullptr);
        } else {
            const double buffer = getSelectedLoopBufferSeconds();
            for (int id = 0; id < Id::loopIdCount; ++id) {
                auto& slot = entry.lfos[static_cast<std::size_t>(id)];
                slot = yemt::LfoState{};
                yemt::initialiseLfoRange(slot, id, getParameterValue(id), yemt::loopWindowMinimum(id),
                                         loopWindowLimit(id, buffer), lfoRandom.nextDouble(), lfoRandom.nextDouble());
            }
        }
        loopControlCache.emplace(yemt::loopIdKey(selectedLoopId), entry);
    } else {
        // The entry was last folded by a tick; the selection's push carries it.
        followLoopBeforeEdit(selectedLoopId, *findSelectedLoopControls());
    }
    ensureValidLoopParameterSelection();
    loadLoopControlsIntoView(*findSelectedLoopControls());
    loopManager.moveSelectedLoopView(selectedLoopView.pan, selectedLoopView.volumeDb);
}

void YEMTEditor::loadLoopControlsIntoView(const EditorLoopControlState& e)
{
    const double buffer = juce::jmax(getSelectedLoopBufferSeconds(), 0.005);
    auto& v = selectedLoopView;
    const auto routing = v.loopInputPercentByLoopNumber;
    v = e;
    v.loopInputPercentByLoopNumber = routing; // the routing always comes from the cache
    v.loopLengthSeconds = juce::jlimit(0.005, buffer, std::isnan(e.loopLengthSeconds) ? 60.0 : e.loopLengthSeconds);
    v.loopStartSeconds = juce::jlimit(0.0, juce::jmax(buffer - v.loopLengthSeconds, 0.0),
                                      std::isnan(e.loopStartSeconds) ? 0.0 : e.loopStartSeconds);
    v.tapeStopMode = yemt::clampTapeStopMode(e.tapeStopMode);
    v.resetEverySeconds = juce::jlimit(0.0, 60.0, e.resetEverySeconds);
    v.resetToPercent = juce::jlimit(0.0, 100.0, e.resetToPercent);
    v.midiChannelMode = yemt::clampMidiChannelMode(e.midiChannelMode);
    v.noteMode = yemt::clampTwoStateMode(e.noteMode);
    v.recordMode = yemt::clampTwoStateMode(e.recordMode);
    v.inputLivePercent = juce::jlimit(0.0, 100.0, e.inputLivePercent);
    for (int id = 0; id < Id::loopIdCount; ++id) {
        auto& slot = lfoStates[static_cast<std::size_t>(id)];
        slot = e.lfos[static_cast<std::size_t>(id)];
        if (!yemt::parameterSupportsLfo(id))
            slot.enabled = false;
    }
}

void YEMTEditor::queueLoopControls(yemt::VoiceHandle loop, EditorLoopControlState& entry)
{
    yemt::notePushedValues(entry);
    processor.setLoopControlState(loop, toProcessorLoopControls(entry));
    entry.pushedSequence = processor.getLastQueuedControlSequence();
}

void YEMTEditor::storeSelectedLoopControls()
{
    if (!hasSelectedLoop)
        return;
    // A loop that is gone (often the reason the selection changes) gets no
    // state: its slot may already belong to a new loop.
    const auto handles = processor.getVoiceHandles();
    if (std::find(handles.begin(), handles.end(), selectedLoopId) == handles.end())
        return;
    auto& entry = loopControlCache[yemt::loopIdKey(selectedLoopId)];
    entry = makeDefaultLoopControls();
    queueLoopControls(selectedLoopId, entry);
}

void YEMTEditor::pushActiveLoopToProcessor()
{
    const auto selected = loopManager.getSelectedLoopId();
    if (!selected)
        return;
    auto e = makeDefaultLoopControls();
    processor.setActiveLoop({*selected, true});
    loadLoopControlsIntoView(e);
    auto& entry = loopControlCache[yemt::loopIdKey(*selected)];
    entry = e;
    queueLoopControls(*selected, entry);
}

void YEMTEditor::pushGlobalControls()
{
    yemt::ControlBlock block;
    const auto& g = globalView;
    block.inputDb = g.inputDb;
    block.dryDb = g.dryDb;
    block.wetDb = g.wetDb;
    block.lengthQuantizeMode = yemt::clampLengthQuantizeMode(g.lengthQuantizeMode);
    block.rateScaleMode = yemt::clampRateScaleMode(g.rateScaleMode);
    block.lengthQuantizeBpm = g.lengthQuantizeBpm;
    block.reverbPredelayMs = g.reverbPredelayMs;
    block.reverbInputAmountPercent = g.reverbInputAmountPercent;
    block.reverbInputLowpassHz = g.reverbInputLowpassHz;
    block.reverbInputHighpassHz = g.reverbInputHighpassHz;
    block.reverbDampingHz = g.reverbDampingHz;
    block.reverbModFrequencyHz = g.reverbModFrequencyHz;
    block.reverbModDepthMs = g.reverbModDepthMs;
    block.reverbShimmerPercent = g.reverbShimmerPercent;
    block.recordChainEnabled = g.recordChainEnabled;
    block.autoTruncationEnabled = g.autoTruncationEnabled;
    block.recordThresholdDb = g.recordThresholdDb;
    std::copy(lfoStates.begin() + Id::loopIdCount, lfoStates.end(), block.lfos.begin() + Id::loopIdCount);
    processor.setGlobalControlState(block);
    globalsPushedSequence = processor.getLastQueuedControlSequence();
}

void YEMTEditor::pushParameterToHost(int id)
{
    const auto index = hostParameterIndexOfControlParamId(id);
    if (!index)
        return;
    processor.beginParameterGesture(*index);
    processor.announceParameterValue(*index, getParameterValue(id));
    processor.endParameterGesture(*index);
}

// ---------------------------------------------------------------------------
// Selection

void YEMTEditor::onLoopSelectionChanged()
{
    dragPushArmed = false;
    pruneLoopControlCache();
    const auto selected = loopManager.getSelectedLoopId();
    if (hasSelectedLoop && selected && *selected == selectedLoopId) {
        refreshThemeButtons();
        return;
    }
    storeSelectedLoopControls();
    selectedLoopId = selected.value_or(yemt::VoiceHandle{0, 0});
    hasSelectedLoop = selected.has_value();
    processor.setActiveLoop({selectedLoopId, hasSelectedLoop});
    if (!followingProcessor) {
        activeLoopRequestSequence = processor.getLastQueuedControlSequence();
        pendingFollow = true;
    }
    processor.selectOverviewLoop(selected);
    processor.updateOverview();
    loadSelectedLoopControls();
    if (hasLoopSelection())
        ensureValidLoopParameterSelection();
    refreshThemeButtons();
}

void YEMTEditor::pruneLoopControlCache()
{
    const auto handles = processor.getVoiceHandles();
    const auto live = [&handles](std::uint64_t key) {
        return std::any_of(handles.begin(), handles.end(),
                           [key](yemt::VoiceHandle h) { return yemt::loopIdKey(h) == key; });
    };
    for (auto it = ringDragLfoHolds.begin(); it != ringDragLfoHolds.end();) {
        if (live(it->first)) {
            ++it;
            continue;
        }
        if (it->second.active)
            processor.endPanVolumeGesture();
        it = ringDragLfoHolds.erase(it);
    }
    for (auto it = loopControlCache.begin(); it != loopControlCache.end();)
        it = live(it->first) ? std::next(it) : loopControlCache.erase(it);
    tapeTransport.forgetRatesOfLoopsNotIn(handles);
}

// ---------------------------------------------------------------------------
// Following the processor

bool YEMTEditor::publishedHasTaken(std::uint64_t sequence) const
{
    if (sequence == yemt::kEditNotPushed)
        return false;
    return sequence == 0 || processor.getPublishedControlSequence() >= sequence;
}

bool YEMTEditor::followPublishedLoop(yemt::VoiceHandle loop, EditorLoopControlState& entry, bool* lfosChanged)
{
    if (!publishedHasTaken(entry.pushedSequence))
        return false;
    return followPublishedLoop(processor.getPublishedLoopControlState(loop), entry, lfosChanged);
}

bool YEMTEditor::followPublishedLoop(const std::optional<yemt::LoopControlState>& published,
                                     EditorLoopControlState& entry, bool* lfosChanged)
{
    if (!published || !publishedHasTaken(entry.pushedSequence))
        return false;
    const auto before = entry;
    fromProcessorLoopControls(*published, entry, lfosChanged);
    return !sameLoopValues(before, entry);
}

bool YEMTEditor::followLoopBeforeEdit(yemt::VoiceHandle loop, EditorLoopControlState& entry)
{
    // An edit is built from the cache and goes out as a whole state: take in
    // what others changed since the last tick first, so the push does not
    // carry their old values back. The published snapshot lags (30 a second,
    // and a script's or a controller's change of the last moments is not in
    // it yet); the loop's stored parameters are updated at once by every
    // change and a queued state is newer still, so their values have the last
    // word, except for what the editor's own pushes in flight carry (the
    // stored values would undo it).
    bool lfosChanged = false;
    bool changed = followPublishedLoop(loop, entry, &lfosChanged);
    if (entry.pushedSequence != yemt::kEditNotPushed)
        if (const auto stored = processor.getLoopParameters(loop)) {
            if (publishedHasTaken(entry.pushedSequence))
                yemt::clearEditsInFlight(entry);
            const auto before = entry;
            yemt::copyLoopValuesNotInFlight(*stored, entry);
            // A state still queued (a script's, or the editor's own) is newer
            // than the stored values, which an older state being applied may
            // have just overwritten.
            if (const auto queued = processor.getQueuedLoopControlState(loop))
                yemt::copyLoopValuesNotInFlight(*queued, entry);
            changed = !sameLoopValues(before, entry) || changed;
        }
    return changed || lfosChanged;
}

void YEMTEditor::followSelectedLoopBeforeEdit()
{
    if (auto* entry = findSelectedLoopControls())
        if (followLoopBeforeEdit(selectedLoopId, *entry))
            loadLoopControlsIntoView(*entry);
}

bool YEMTEditor::syncGlobalsFromProcessor()
{
    bool changed = false;

    // 1, 2: the globals and their LFOs, unless the editor's own push is still on its way.
    if (publishedHasTaken(globalsPushedSequence)) {
        const auto g = processor.getGlobalSettings();
        auto& v = globalView;
        const auto take = [&changed](double& mine, double theirs) {
            if (!(std::abs(mine - theirs) <= 1e-6)) {
                mine = theirs;
                changed = true;
            }
        };
        take(v.inputDb, g.inputDb);
        take(v.dryDb, g.dryDb);
        take(v.wetDb, g.wetDb);
        take(v.reverbPredelayMs, g.reverbPredelayMs);
        take(v.reverbInputAmountPercent, g.reverbInputAmountPercent);
        take(v.reverbInputLowpassHz, g.reverbInputLowpassHz);
        take(v.reverbInputHighpassHz, g.reverbInputHighpassHz);
        take(v.reverbDampingHz, g.reverbDampingHz);
        take(v.reverbModFrequencyHz, g.reverbModFrequencyHz);
        take(v.reverbModDepthMs, g.reverbModDepthMs);
        take(v.reverbShimmerPercent, g.reverbShimmerPercent);
        take(v.recordThresholdDb, g.recordThresholdDb);
        const double bpm =
            std::round(std::isnan(g.lengthQuantizeBpm) ? 120.0 : juce::jlimit(1.0, 300.0, g.lengthQuantizeBpm));
        if (v.lengthQuantizeBpm != bpm) {
            v.lengthQuantizeBpm = bpm;
            changed = true;
        }
        const auto takeFlag = [&changed](auto& mine, auto theirs) {
            if (mine != theirs) {
                mine = theirs;
                changed = true;
            }
        };
        takeFlag(v.lengthQuantizeMode, yemt::clampLengthQuantizeMode(g.lengthQuantizeMode));
        takeFlag(v.rateScaleMode, yemt::clampRateScaleMode(g.rateScaleMode));
        takeFlag(v.recordChainEnabled, g.recordChainEnabled);
        takeFlag(v.autoTruncationEnabled, g.autoTruncationEnabled);

        const auto published = processor.getPublishedGlobalControls();
        for (int id = Id::loopIdCount; id < Id::count; ++id) {
            const auto& theirs = published.lfos[static_cast<std::size_t>(id)];
            auto& mine = lfoStates[static_cast<std::size_t>(id)];
            if (yemt::lfoSlotDiffers(mine, theirs)) {
                mine = theirs;
                changed = true;
            }
        }
    }

    // 3: the active loop the processor publishes (a script, the grid), once
    // it has taken the editor's last choice. The sequence is read first, so
    // the active loop read after it is at least that new.
    if (pendingFollow && processor.getPublishedControlSequence() >= activeLoopRequestSequence)
        pendingFollow = false;
    const bool follow = !pendingFollow;
    const auto active = processor.getPublishedActiveLoop();
    if (follow && active.valid && (!hasSelectedLoop || !(active.id == selectedLoopId))) {
        const juce::ScopedValueSetter<bool> following(followingProcessor, true);
        loopManager.selectLoop(active.id);
        changed = true;
    }

    // 4: every loop's published state into its entry; the rings follow.
    for (const auto loop : processor.getVoiceHandles()) {
        const auto parameters = processor.getLoopParameters(loop);
        if (!parameters)
            continue;
        double pan = parameters->pan, volume = parameters->volumeDb;
        if (const auto state = getEngineLoopState(loop)) {
            pan = state->pan;
            volume = state->volumeDb;
        }
        const bool selected = hasSelectedLoop && loop == selectedLoopId;
        // The selected loop is compared as the tick found it and leaves it:
        // the published state and the loop's parameters may each be taken in
        // turn, and a value they disagree on (until the next push settles it)
        // must not count as a change on every tick.
        const auto viewAtStart = selected ? std::optional<EditorLoopControlState>(selectedLoopView) : std::nullopt;
        const auto* cached = selected ? findLoopControls(loop) : nullptr;
        const auto entryAtStart = cached != nullptr ? std::optional<EditorLoopControlState>(*cached) : std::nullopt;
        const auto selectedChanged = [&] {
            const auto* entry = findLoopControls(loop);
            return !sameLoopValues(*viewAtStart, selectedLoopView) || entryAtStart.has_value() != (entry != nullptr)
                   || (entry != nullptr && !sameLoopValues(*entryAtStart, *entry));
        };
        bool entryChanged = false;
        // One copy of the loop's published state a tick (it is the largest
        // thing the sync reads).
        if (const auto published = processor.getPublishedLoopControlState(loop)) {
            if (auto* entry = getLoopControlsForLoop(loop)) {
                bool lfosChanged = false;
                entryChanged = followPublishedLoop(published, *entry, &lfosChanged);
                changed = changed || lfosChanged;
                // The view shows the selected entry as a whole, so a later push
                // of the view carries what the processor has now.
                if (selected && (entryChanged || lfosChanged))
                    loadLoopControlsIntoView(*entry);
            }
        }
        loopManager.moveLoopView(loop, pan, volume);
        if (!selected)
            continue;
        auto* entry = findSelectedLoopControls();
        if (entry != nullptr
            && (entry->lengthChanged || entry->startChanged || !publishedHasTaken(entry->pushedSequence))) {
            changed = changed || selectedChanged();
            continue;
        }
        auto& view = selectedLoopView;
        view.pan = parameters->pan;
        view.volumeDb = parameters->volumeDb;
        view.loopStartSeconds = parameters->loopStartSeconds;
        view.loopLengthSeconds = parameters->loopLengthSeconds;
        view.midiChannelMode = yemt::clampMidiChannelMode(parameters->midiChannelMode);
        view.noteMode = yemt::clampTwoStateMode(parameters->noteMode);
        view.recordMode = yemt::clampTwoStateMode(parameters->recordMode);
        view.inputLivePercent = parameters->inputLivePercent;
        view.tapeStopMode = yemt::clampTapeStopMode(parameters->tapeStopMode);
        view.dawSyncEnabled = parameters->dawSyncEnabled;
        if (entry != nullptr) {
            const auto entryBefore = *entry;
            entry->pan = view.pan;
            entry->volumeDb = view.volumeDb;
            entry->loopStartSeconds = view.loopStartSeconds;
            entry->loopLengthSeconds = view.loopLengthSeconds;
            entry->midiChannelMode = view.midiChannelMode;
            entry->noteMode = view.noteMode;
            entry->recordMode = view.recordMode;
            entry->inputLivePercent = view.inputLivePercent;
            entry->tapeStopMode = view.tapeStopMode;
            entry->dawSyncEnabled = view.dawSyncEnabled;
            entry->loopInputPercentByLoopNumber = parameters->loopInputPercentByLoopNumber;
            if (!sameLoopValues(entryBefore, *entry))
                loadLoopControlsIntoView(*entry);
        }
        changed = changed || selectedChanged();
    }

    // 5
    if (hasLoopSelection()) {
        const int before = loopParameterCursor;
        ensureValidLoopParameterSelection();
        changed = changed || before != loopParameterCursor;
    }
    // The footer's texts and strip are repainted by the tick when what they
    // show differs (repaintChangedFooter), the rings move themselves; only
    // the Ctrl overview's cells are drawn from these values otherwise.
    if (changed && parameterOverview.isVisible())
        repaint();
    return changed;
}

// ---------------------------------------------------------------------------
// Ring drags

void YEMTEditor::setSelectedPanVolume(double pan, double volumeDb)
{
    followSelectedLoopBeforeEdit();
    selectedLoopView.pan = std::isnan(pan) ? 0.0 : juce::jlimit(-1.0, 1.0, pan);
    selectedLoopView.volumeDb = yemt::clampVolumeDb(volumeDb);
    if (!hasSelectedLoop) {
        storeSelectedLoopControls();
        repaint();
        return;
    }
    auto e = makeDefaultLoopControls();
    yemt::widenIdleLfoRange(e.lfos[Id::pan], Id::pan, e.pan, -1.0, 1.0);
    yemt::widenIdleLfoRange(e.lfos[Id::volumeDb], Id::volumeDb, e.volumeDb, -160.0, 12.0);
    auto& hold = ringDragLfoHolds[yemt::loopIdKey(selectedLoopId)];
    if (!hold.active) {
        hold.active = true;
        processor.beginPanVolumeGesture();
        hold.panLfoWasOn = e.lfos[Id::pan].enabled;
        hold.volumeLfoWasOn = e.lfos[Id::volumeDb].enabled;
    }
    hold.lastDragSeconds = nowSeconds();
    processor.setPanAndVolumeParameters(e.pan, e.volumeDb);
    if (hold.panLfoWasOn)
        e.lfos[Id::pan].enabled = false;
    if (hold.volumeLfoWasOn)
        e.lfos[Id::volumeDb].enabled = false;
    loopControlCache[yemt::loopIdKey(selectedLoopId)] = e;
    loadLoopControlsIntoView(e);
    pushActiveLoopToProcessor();
    repaint();
}

void YEMTEditor::resumeRingDragLfos(double now)
{
    if (ringDragLfoHolds.empty())
        return;
    const auto handles = processor.getVoiceHandles();
    for (auto it = ringDragLfoHolds.begin(); it != ringDragLfoHolds.end();) {
        auto& hold = it->second;
        if (!hold.active) {
            it = ringDragLfoHolds.erase(it);
            continue;
        }
        if (now - hold.lastDragSeconds < 0.2) {
            ++it;
            continue;
        }
        const auto loop = std::find_if(handles.begin(), handles.end(),
                                       [key = it->first](yemt::VoiceHandle h) { return yemt::loopIdKey(h) == key; });
        auto* entry = loop != handles.end() ? getLoopControlsForLoop(*loop) : nullptr;
        if (entry != nullptr) {
            followLoopBeforeEdit(*loop, *entry);
            const struct {
                bool wasOn;
                int id;
                double value, lo, hi;
            } slots[] = {{hold.panLfoWasOn, Id::pan, entry->pan, -1.0, 1.0},
                         {hold.volumeLfoWasOn, Id::volumeDb, entry->volumeDb, -160.0, 12.0}};
            for (const auto& s : slots) {
                if (!s.wasOn)
                    continue;
                auto& lfo = entry->lfos[static_cast<std::size_t>(s.id)];
                double lo = juce::jlimit(s.lo, s.hi, juce::jmin(lfo.min, s.value));
                double hi = juce::jlimit(s.lo, s.hi, juce::jmax(lfo.max, s.value));
                if (lo > hi)
                    std::swap(lo, hi);
                if (hi - lo < 1e-9)
                    hi = juce::jlimit(s.lo, s.hi, lo + yemt::parameterStep(s.id));
                lfo.min = lo;
                lfo.max = hi;
                const double half = (hi - lo) / 2.0;
                if (half > 1e-9) {
                    const double mid = (hi + lo) / 2.0;
                    lfo.phase = std::asin(juce::jlimit(-1.0, 1.0, (s.value - mid) / half))
                                - 2.0 * 3.141592653589793 * now / juce::jmax(lfo.period, 1e-6);
                }
                lfo.enabled = true;
            }
            queueLoopControls(*loop, *entry);
            if (hasSelectedLoop && *loop == selectedLoopId)
                loadLoopControlsIntoView(*entry);
        }
        processor.endPanVolumeGesture();
        it = ringDragLfoHolds.erase(it);
    }
}

bool YEMTEditor::syncControlsTick(bool rebuildOverview)
{
    resumeRingDragLfos(nowSeconds());
    const bool changed = syncGlobalsFromProcessor();
    if (rebuildOverview)
        processor.updateOverview();
    return changed;
}

// The footer's controls: the parameter model (cursors, ranges, reading and
// writing values, LFO editing, the parameter texts), the per-loop control
// cache, the pushes of whole states to the processor and the host, and the
// 60 Hz fold of what the processor published back into the cache and the
// footer. Message thread only.
#include "editor/footer/FooterControls.h"

#include "editor/footer/ParameterSteps.h"
#include "editor/footer/ParameterTexts.h"
#include "editor/loops/LoopManager.h"
#include "editor/presets/EditorPresets.h"
#include "processor/Looper.h"
#include "processor/control/ParameterTable.h"
#include "processor/control/ValueFunctions.h"
#include "processor/modulation/LfoMath.h"

#include <algorithm>
#include <cmath>

namespace yemt {

namespace Id = yemt::ControlParamId;

namespace {

// The doubles of the global view by id; null for the ids that are not plain doubles.
template <typename View>
auto* globalViewField(View& g, int id)
{
    // The settings table tells which ids are plain doubles. appliedNumber is a pointer to member,
    // so one row addresses the field in a const view and in a writable one alike.
    const auto* row = yemt::findGlobalSetting(id);
    return row != nullptr && row->kind == yemt::StoredKind::number ? &(g.*(row->appliedNumber)) : nullptr;
}

bool isWindowId(int id)
{
    return id == Id::loopLengthSeconds || id == Id::loopStartSeconds;
}

} // namespace

FooterControls::FooterControls(yemt::Looper& p, LoopManager& loops, EditorPresets& presetSlots)
    : looper(p), loopManager(loops), presets(presetSlots)
{}

double FooterControls::nowSeconds()
{
    // LFO phases and ring drag times are taken from this one counter, so they can be subtracted
    // from each other. It counts from an arbitrary start and is not the time of day.
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

// ---------------------------------------------------------------------------
// Cursors

bool FooterControls::hasLoopSelection() const
{
    return loopManager.hasSelection();
}

// Reads the loop cursor while a loop is selected and the global one otherwise; the two are kept
// apart, so both survive a change of selection. A negative global cursor means the preset.
int FooterControls::getSelectedParameterId() const
{
    if (hasLoopSelection())
        return yemt::loopParameterKindToControlParamId(loopParameterCursor);
    if (globalParameterCursor < 0)
        return Id::preset;
    return yemt::globalParameterIdAt(globalParameterCursor);
}

namespace {

// An entry of the loop order the cursor may rest on: anything but an input
// slot that no loop feeds.
bool loopKindQualifies(const yemt::Looper& looper, std::optional<yemt::VoiceHandle> selected, int kind)
{
    const auto slot = yemt::inputSlotOfControlParamId(yemt::loopParameterKindToControlParamId(kind));
    if (!slot)
        return true;
    return selected && looper.getInputSlotLoopNumber(*selected, *slot).has_value();
}

int positionIn(const std::array<int, yemt::kLoopParameterCount>& order, int value)
{
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == value)
            return static_cast<int>(i);
    return 0;
}

} // namespace

// An input slot may lose the loop that feeds it while the cursor rests there. The first qualifying
// entry of the order then takes over; a cursor that still qualifies is left alone.
void FooterControls::ensureValidLoopParameterSelection()
{
    const auto selected = loopManager.getSelectedLoopId();
    if (loopKindQualifies(looper, selected, loopParameterCursor))
        return;
    for (const int kind : yemt::kLoopParameterOrder) {
        if (loopKindQualifies(looper, selected, kind)) {
            loopParameterCursor = kind;
            return;
        }
    }
}

// Outside a loop selection one entry can become invalid, the tempo once length quantisation is
// off; the cursor then moves to the resolution entry.
void FooterControls::ensureValidParameterSelection()
{
    if (hasLoopSelection())
        ensureValidLoopParameterSelection();
    else if (!isLengthQuantizeActive() && globalParameterCursor == kQuantizeBpmGlobalIndex)
        globalParameterCursor = kQuantizeResolutionGlobalIndex;
}

// Repairs the cursor first, so the step starts from an entry that qualifies, then walks the order
// one way until the next that does.
void FooterControls::selectAdjacentLoopParameter(int direction)
{
    ensureValidLoopParameterSelection();
    const auto selected = loopManager.getSelectedLoopId();
    const int count = yemt::kLoopParameterCount;
    const int dir = direction < 0 ? -1 : 1;
    const int i = positionIn(yemt::kLoopParameterOrder, loopParameterCursor);
    for (int j = 1; j <= count; ++j) {
        // Adding count before the second remainder keeps the index from going negative: with 6
        // entries, i = 1 and three steps back, -2 % 6 is -2 and ends as 4.
        const int kind = yemt::kLoopParameterOrder[static_cast<std::size_t>(((i + j * dir) % count + count) % count)];
        if (loopKindQualifies(looper, selected, kind)) {
            loopParameterCursor = kind;
            return;
        }
    }
}

void FooterControls::selectAdjacentGlobalParameter(int direction)
{
    const int count = yemt::kGlobalParameterCount;
    const int dir = direction < 0 ? -1 : 1;
    int i = 0;
    for (int k = 0; k < count; ++k)
        if (yemt::kGlobalParameterOrder[static_cast<std::size_t>(k)] == globalParameterCursor)
            i = k;
    for (int j = 1; j <= count; ++j) {
        const int entry =
            yemt::kGlobalParameterOrder[static_cast<std::size_t>(((i + j * dir) % count + count) % count)];
        if (entry != yemt::kQuantizeBpmGlobalIndex || isLengthQuantizeActive()) {
            globalParameterCursor = entry;
            return;
        }
    }
}

// Takes saved numbers, with 0 as the fallback for both cursors. With no loop selected the loop
// cursor is kept unchecked and gets its check when a loop is selected.
void FooterControls::restoreParameterCursors(double loopKind, double globalIndex)
{
    loopParameterCursor = yemt::loopParameterCursorFromNumber(loopKind, 0);
    globalParameterCursor = yemt::globalParameterCursorFromNumber(globalIndex, 0);
    if (hasLoopSelection())
        ensureValidLoopParameterSelection();
    repaintFooter();
}

// ---------------------------------------------------------------------------
// Ranges

double FooterControls::getLoopBufferSeconds(std::optional<yemt::VoiceHandle> loop) const
{
    if (!loop)
        return 60.0;
    const auto state = yemt::knownLoopState(looper, *loop);
    if (!state || !std::isfinite(state->bufferSeconds))
        return 60.0;
    return juce::jmax(state->bufferSeconds, 0.005);
}

double FooterControls::getSelectedLoopBufferSeconds() const
{
    return getLoopBufferSeconds(loopManager.getSelectedLoopId());
}

double FooterControls::parameterMin(int id) const
{
    return yemt::loopWindowMinimum(id);
}

double FooterControls::parameterMax(int id) const
{
    if (isWindowId(id))
        return loopWindowLimit(id, getSelectedLoopBufferSeconds());
    return yemt::parameterRangeMax(id);
}

double FooterControls::loopWindowLimit(int id, double bufferSeconds) const
{
    const double buffer = juce::jmax(bufferSeconds, 0.005);
    if (id == Id::loopLengthSeconds)
        return yemt::loopLengthLimit(buffer, selectedLoopView.loopStartSeconds);
    if (id == Id::loopStartSeconds)
        return yemt::loopStartLimit(buffer, selectedLoopView.loopLengthSeconds);
    return yemt::parameterRangeMax(id);
}

// ---------------------------------------------------------------------------
// Values

std::optional<double> FooterControls::getLoopControlValue(int id) const
{
    // Empty means the cache has no answer, which sends getParameterValue on to the view. It does
    // not mean 0.
    if (!yemt::isLoopControlParamId(id) || !hasSelectedLoop)
        return std::nullopt;
    const auto* entry = findLoopControls(selectedLoopId);
    if (entry == nullptr)
        return std::nullopt;
    if (const auto slot = yemt::inputSlotOfControlParamId(id)) {
        const auto source = looper.getInputSlotLoopNumber(selectedLoopId, *slot);
        if (!source || *source < 1 || *source > 16)
            return std::nullopt;
        return entry->loopInputPercentByLoopNumber[static_cast<std::size_t>(*source - 1)];
    }
    return yemt::readLoopField(*entry, id);
}

double FooterControls::getParameterValue(int id) const
{
    if (const auto cached = getLoopControlValue(id))
        return *cached;
    // Reached for a loop id without a cached value, such as an input slot that nothing feeds; an
    // id the view has no field for reads as 0.
    if (yemt::isLoopControlParamId(id))
        return yemt::readLoopField(selectedLoopView, id).value_or(0.0);
    switch (id) {
    case Id::preset: return presets.getCurrentPresetIndex();
    case Id::lengthQuantizeMode: return yemt::clampLengthQuantizeMode(globalView.lengthQuantizeMode);
    case Id::rateScaleMode: return yemt::clampRateScaleMode(globalView.rateScaleMode);
    case Id::recordChainEnabled: return globalView.recordChainEnabled ? 1.0 : 0.0;
    case Id::globalLfo: return globalView.globalLfoEnabled ? 1.0 : 0.0;
    case Id::autoTruncationEnabled: return globalView.autoTruncationEnabled ? 1.0 : 0.0;
    default:
        if (const auto* field = globalViewField(globalView, id))
            return *field;
        return 0.0;
    }
}

// Stores the clamped value; pushEditedParameter sends loop and global values afterwards. For
// globalLfo the loops it touches are queued at once by setGlobalLfoEnabled.
void FooterControls::setParameterValue(int id, double value)
{
    // NaN would slip through the clamp below, as both of its comparisons come out false.
    if (std::isnan(value))
        return; // not a value: nothing to set
    if (yemt::isLoopControlParamId(id) && hasSelectedLoop && findLoopControls(selectedLoopId) != nullptr) {
        setLoopControlValue(id, value);
        return;
    }
    // An input percentage is filed under the loop that feeds the slot, in the cache entry; with no
    // entry it has nowhere to go.
    if (yemt::inputSlotOfControlParamId(id))
        return;

    const double lo = parameterMin(id), hi = parameterMax(id);
    const double x = juce::jlimit(lo, hi, value);
    if (yemt::isLoopControlParamId(id)) {
        yemt::writeLoopField(selectedLoopView, id,
                             id == Id::resetEverySeconds && isLengthQuantizeActive() ? snapResetEveryToQuantize(x) : x);
    } else {
        // The row's kind decides the conversion: numbers are rounded when the row asks for whole
        // values, modes are rounded into 0 to the row's maximum, and flags switch at 0.5. Preset
        // and globalLfo are handled apart below.
        if (const auto* row = yemt::findGlobalSetting(id)) {
            switch (row->kind) {
            case yemt::StoredKind::number:
                yemt::setGlobalValue(*row, globalView, row->whole ? std::round(x) : x);
                break;
            case yemt::StoredKind::mode:
                yemt::setGlobalValue(*row, globalView,
                                     yemt::roundHalfToEvenClamped(x, 0, static_cast<int>(row->range.max), 0));
                break;
            case yemt::StoredKind::flag: yemt::setGlobalValue(*row, globalView, x >= 0.5 ? 1.0 : 0.0); break;
            }
        } else if (id == Id::preset) {
            presets.setCurrentPresetIndex(yemt::roundHalfToEvenClamped(x, 0, 15, presets.getCurrentPresetIndex()));
        } else if (id == Id::globalLfo) {
            setGlobalLfoEnabled(x >= 0.5);
        }
    }
    // lfoStates holds loop and global slots in one array; the bounds check guards the index. The
    // clamped x is used, before rounding or snapping.
    if (yemt::parameterSupportsLfo(id) && id >= 0 && id < Id::count)
        yemt::widenIdleLfoRange(lfoStates[static_cast<std::size_t>(id)], id, x, lo, hi);
}

void FooterControls::setLoopControlValue(int id, double value)
{
    // Done before the write, as it may replace entry values with newer ones from the looper and
    // would otherwise undo the edit.
    followSelectedLoopBeforeEdit();
    auto* entry = findSelectedLoopControls();
    if (entry == nullptr)
        return;
    const double buffer = getSelectedLoopBufferSeconds();
    applyLoopControlValue(*entry, id, value, buffer);
    // The mark makes publishedHasTaken answer false, so a sync tick before the push does not fold
    // older values over the edit.
    entry->pushedSequence = yemt::kEditNotPushed; // until the caller pushes it
    if (yemt::parameterSupportsLfo(id) && !yemt::inputSlotOfControlParamId(id)) {
        // The stored value can differ from the argument after clamping or snapping, and the LFO
        // range has to take in what was stored.
        if (const auto stored = yemt::readLoopField(*entry, id)) {
            const double hi = id == Id::loopLengthSeconds  ? yemt::loopLengthLimit(buffer, entry->loopStartSeconds)
                              : id == Id::loopStartSeconds ? yemt::loopStartLimit(buffer, entry->loopLengthSeconds)
                                                           : yemt::parameterRangeMax(id);
            yemt::widenIdleLfoRange(entry->lfos[static_cast<std::size_t>(id)], id, *stored, yemt::loopWindowMinimum(id),
                                    hi);
        }
    }
    loadLoopControlsIntoView(*entry);
}

// Changes the entry it is given and nothing else. Input slots are resolved through the selected
// loop, so for those ids the entry has to be that loop's; with no source the value is dropped.
void FooterControls::applyLoopControlValue(EditorLoopControlState& entry, int id, double value,
                                           double bufferSeconds) const
{
    const double buffer = juce::jmax(bufferSeconds, 0.005);
    const double lo = yemt::loopWindowMinimum(id);
    const double hi = id == Id::loopLengthSeconds  ? yemt::loopLengthLimit(buffer, entry.loopStartSeconds)
                      : id == Id::loopStartSeconds ? yemt::loopStartLimit(buffer, entry.loopLengthSeconds)
                                                   : yemt::parameterRangeMax(id);
    double x = juce::jlimit(lo, hi, value);
    if (const auto slot = yemt::inputSlotOfControlParamId(id)) {
        if (!hasSelectedLoop)
            return;
        const auto source = looper.getInputSlotLoopNumber(selectedLoopId, *slot);
        if (source && *source >= 1 && *source <= 16)
            entry.loopInputPercentByLoopNumber[static_cast<std::size_t>(*source - 1)] = x;
        return;
    }
    if (id == Id::resetEverySeconds && isLengthQuantizeActive())
        x = snapResetEveryToQuantize(x);
    yemt::writeLoopField(entry, id, x);
}

// ---------------------------------------------------------------------------
// Quantisation

double FooterControls::quantizedLengthStep() const
{
    return yemt::quantizedLengthStep(globalView.lengthQuantizeMode, yemt::quantizeBpmOf(globalView));
}

double FooterControls::snapLengthToQuantize(double seconds) const
{
    return yemt::snapLengthToQuantize(seconds, quantizedLengthStep());
}

double FooterControls::snapResetEveryToQuantize(double seconds) const
{
    return yemt::snapResetEveryToQuantize(seconds, quantizedLengthStep());
}

// ---------------------------------------------------------------------------
// LFOs

yemt::LfoState* FooterControls::editableLfo(int id)
{
    // For a loop id the entry's slot is the one in force; lfoStates is the footer's copy of it and
    // stands in when no entry exists. The pointer goes into that storage and must not outlive the
    // entry.
    if (yemt::isLoopControlParamId(id) && hasSelectedLoop)
        if (auto* entry = findSelectedLoopControls())
            return &entry->lfos[static_cast<std::size_t>(id)];
    return &lfoStates[static_cast<std::size_t>(juce::jlimit(0, Id::count - 1, id))];
}

// Has to choose the same slot as editableLfo, or the display and the edit would part ways. An id
// out of range is moved to the nearest end of the array.
const yemt::LfoState* FooterControls::findParameterLfo(int id) const
{
    if (yemt::isLoopControlParamId(id) && hasSelectedLoop)
        if (const auto* entry = findLoopControls(selectedLoopId))
            return &entry->lfos[static_cast<std::size_t>(id)];
    return &lfoStates[static_cast<std::size_t>(juce::jlimit(0, Id::count - 1, id))];
}

bool FooterControls::isParameterLfoEnabled(int id) const
{
    return findParameterLfo(id)->enabled;
}

void FooterControls::toggleSelectedParameterLfo()
{
    if (hasLoopSelection())
        ensureValidLoopParameterSelection();
    const int id = getSelectedParameterId();
    if (!yemt::parameterSupportsLfo(id))
        return;
    // Brings the entry up to date before its slot and value are read, so the new range and phase
    // start from current values.
    if (yemt::isLoopControlParamId(id))
        followSelectedLoopBeforeEdit();
    auto& slot = *editableLfo(id);
    const double now = nowSeconds();
    const double value = getParameterValue(id);
    if (!slot.enabled) {
        const double lo = parameterMin(id);
        const double hi = isWindowId(id) ? loopWindowLimit(id, getSelectedLoopBufferSeconds()) : parameterMax(id);
        yemt::initialiseLfoRange(slot, id, value, lo, hi, lfoRandom.nextDouble(), lfoRandom.nextDouble());
        slot.enabled = true;
        // Needs the finished range, so it stays the last step. The phase is set so that the LFO
        // passes through the current value now and the parameter does not jump.
        yemt::rephaseLfoToValue(slot, now, value, yemt::lfoAngleAt(slot, now));
    } else {
        slot.enabled = false;
        if (isWindowId(id)) {
            const auto flag = id == Id::loopLengthSeconds ? &EditorLoopControlState::lengthChanged
                                                          : &EditorLoopControlState::startChanged;
            // pushLfoEdit loads the entry over the view, so a mark left in the entry would return;
            // a set mark also keeps syncGlobalsFromProcessor from copying in the loop's stored
            // values.
            selectedLoopView.*flag = false;
            if (auto* entry = findSelectedLoopControls())
                entry->*flag = false;
        }
    }
    pushLfoEdit(id);
}

// For a loop, the view is loaded first because storeSelectedLoopControls builds the new entry out
// of the view and lfoStates; without that step the edited slot would be overwritten with the old
// one.
void FooterControls::pushLfoEdit(int id)
{
    if (!yemt::isLoopControlParamId(id)) {
        pushGlobalControls();
    } else {
        if (const auto* entry = findSelectedLoopControls())
            loadLoopControlsIntoView(*entry);
        storeSelectedLoopControls();
    }
    repaintFooter();
}

// A which of 2 changes the period, 1 the maximum and other values the minimum; x is a number of
// steps, of 0.1 second for the period and of parameterStep for the range.
void FooterControls::adjustSelectedParameterLfo(double x, int which)
{
    if (hasLoopSelection())
        ensureValidLoopParameterSelection();
    const int id = getSelectedParameterId();
    if (yemt::isLoopControlParamId(id))
        followSelectedLoopBeforeEdit();
    auto& slot = *editableLfo(id);
    if (!slot.enabled || std::isnan(x))
        return;
    const double now = nowSeconds();
    const double lo = parameterMin(id);
    const double hi = isWindowId(id) ? loopWindowLimit(id, getSelectedLoopBufferSeconds()) : parameterMax(id);
    constexpr double twoPi = 6.283185307179586;
    if (which == 2) {
        const double period = juce::jlimit(0.1, 120.0, slot.period + 0.1 * x);
        // The angle at time now is 2 pi now / period + phase. The phase takes up the difference,
        // so the angle stays put: at now = 9, from 3 to 4 seconds, 3 turns become 2.25 and the
        // phase gains 0.75 of a turn.
        slot.phase += twoPi * now / juce::jmax(slot.period, 0.001) - twoPi * now / juce::jmax(period, 0.001);
        slot.period = period;
    } else {
        const double step = yemt::parameterStep(id) * x;
        if (which == 1) {
            // The moved end pushes the other in front of it, so min stays at or below max: 0 to 10
            // with min raised to 12 becomes 12 to 12.
            slot.max = juce::jlimit(lo, hi, slot.max + step);
            slot.min = juce::jmin(slot.min, slot.max);
        } else {
            slot.min = juce::jlimit(lo, hi, slot.min + step);
            slot.max = juce::jmax(slot.max, slot.min);
        }
        yemt::rephaseLfoToValue(slot, now, getParameterValue(id), yemt::lfoAngleAt(slot, now));
    }
    pushLfoEdit(id);
}

// Leaves the flag for the caller's global push, but queues the loops here. Setting the state it
// already has changes nothing, so running LFOs are not given new ranges.
void FooterControls::setGlobalLfoEnabled(bool enabled)
{
    const bool was = globalView.globalLfoEnabled;
    globalView.globalLfoEnabled = enabled;
    if (was == enabled)
        return;
    if (enabled) {
        enableAllPanVolumeLfos();
        return;
    }
    for (const auto loop : looper.getVoiceHandles()) {
        auto* entry = getLoopControlsForLoop(loop);
        if (entry == nullptr)
            continue;
        // Runs before the LFOs are switched off, since the published state it takes in may still
        // have them on.
        followLoopBeforeEdit(loop, *entry);
        entry->lfos[Id::pan].enabled = false;
        entry->lfos[Id::volumeDb].enabled = false;
        if (hasSelectedLoop && loop == selectedLoopId) {
            loadLoopControlsIntoView(*entry);
            loopManager.moveSelectedLoopView(entry->pan, entry->volumeDb);
        }
        queueLoopControls(loop, *entry);
    }
}

// Gives the pan and volume LFOs of the loops a new range from the loop's own value and the full
// limits. A running one keeps its phase; one that was off is fitted to the current value at one
// common time.
void FooterControls::enableAllPanVolumeLfos()
{
    const double now = nowSeconds();
    for (const auto loop : looper.getVoiceHandles()) {
        auto* entry = getLoopControlsForLoop(loop);
        if (entry == nullptr)
            continue;
        followLoopBeforeEdit(loop, *entry);
        const struct {
            int id;
            double value, lo, hi;
        } targets[] = {{Id::pan, entry->pan, -1.0, 1.0}, {Id::volumeDb, entry->volumeDb, -160.0, 12.0}};
        for (const auto& target : targets) {
            auto& slot = entry->lfos[static_cast<std::size_t>(target.id)];
            yemt::initialiseLfoRange(slot, target.id, target.value, target.lo, target.hi, lfoRandom.nextDouble(),
                                     lfoRandom.nextDouble());
            const bool wasOff = !slot.enabled;
            slot.enabled = true;
            if (wasOff)
                yemt::rephaseLfoToValue(slot, now, target.value, yemt::lfoAngleAt(slot, now));
        }
        if (hasSelectedLoop && loop == selectedLoopId) {
            loadLoopControlsIntoView(*entry);
            loopManager.moveSelectedLoopView(entry->pan, entry->volumeDb);
        }
        queueLoopControls(loop, *entry);
    }
}

// ---------------------------------------------------------------------------
// Conversions

EditorLoopControlState FooterControls::makeDefaultLoopControls() const
{
    // The view gives the values and lfoStates the loop LFOs, so the result is the footer's state
    // as shown. Routing and push bookkeeping have no valid source there and start blank.
    auto e = selectedLoopView;
    std::copy_n(lfoStates.begin(), Id::loopIdCount, e.lfos.begin());
    e.loopInputPercentByLoopNumber = {};
    e.pushedSequence = 0;
    e.editedInFlight.reset();
    e.routingEditedInFlight = false;
    e.lastPushedValues = {};
    if (hasSelectedLoop)
        if (const auto* entry = findLoopControls(selectedLoopId)) {
            // Callers replace the entry with this result, and without this copy the routing and
            // the record of pushes still under way would be lost.
            e.loopInputPercentByLoopNumber = entry->loopInputPercentByLoopNumber;
            e.pushedSequence = entry->pushedSequence;
            e.editedInFlight = entry->editedInFlight;
            e.routingEditedInFlight = entry->routingEditedInFlight;
            e.lastPushedValues = entry->lastPushedValues;
        }
    return e;
}

void FooterControls::fromProcessorLoopControls(const yemt::LoopControlState& p, EditorLoopControlState& e,
                                               bool* changed) const
{
    yemt::copyProcessorLoopControls(p, e, changed);
}

yemt::LoopControlState FooterControls::toProcessorLoopControls(const EditorLoopControlState& e) const
{
    return yemt::toProcessorLoopControlState(e);
}

// ---------------------------------------------------------------------------
// Texts

juce::String FooterControls::getParameterLabel(int id) const
{
    std::optional<int> source;
    if (const auto slot = yemt::inputSlotOfControlParamId(id))
        if (const auto selected = loopManager.getSelectedLoopId())
            source = looper.getInputSlotLoopNumber(*selected, *slot);
    return yemt::parameterLabel(id, source);
}

juce::String FooterControls::formatParameterValue(int id, double value) const
{
    yemt::ValueTextContext context;
    context.lengthQuantizeMode = globalView.lengthQuantizeMode;
    context.quantizeBpm = yemt::quantizeBpmOf(globalView);
    if (id == Id::preset)
        context.presetName = presets.getCurrentPresetName();
    return yemt::formatParameterValue(id, value, context);
}

namespace {

// What counts of an entry when the sync asks whether it changed: its values
// and window flags, not its LFOs or push bookkeeping. A seventh of the entry,
// so that a tick keeps this of what it may change instead of the whole.
struct LoopValuesSeen {
    // Built from an entry or from the view, it copies the value part and the two flags and leaves
    // the LFO slots out.
    explicit LoopValuesSeen(const yemt::EditorLoopControlState& e)
        : values(e), lengthChanged(e.lengthChanged), startChanged(e.startChanged)
    {}
    yemt::LoopControlValues values;
    bool lengthChanged;
    bool startChanged;
};

bool sameLoopValues(const LoopValuesSeen& a, const yemt::EditorLoopControlState& b)
{
    return yemt::sameLoopFieldValues(a.values, b)
           && a.values.loopInputPercentByLoopNumber == b.loopInputPercentByLoopNumber
           && a.lengthChanged == b.lengthChanged && a.startChanged == b.startChanged;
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

EditorLoopControlState* FooterControls::getLoopControlsForLoop(yemt::VoiceHandle loop)
{
    // Finds the loop's entry or makes one. The selected loop gets an entry even if the looper has
    // no parameters for it; another loop without parameters gives null, so callers have to check.
    const auto key = yemt::loopIdKey(loop);
    if (const auto found = loopControlCache.find(key); found != loopControlCache.end())
        return &found->second;
    const bool selected = hasSelectedLoop && loop == selectedLoopId;
    const auto parameters = looper.getLoopParameters(loop);
    if (!selected && !parameters)
        return nullptr;
    // Another loop starts from the type's defaults: nothing of the selected
    // loop's values or LFOs leaks into it.
    EditorLoopControlState entry = selected ? makeDefaultLoopControls() : EditorLoopControlState{};
    if (parameters)
        yemt::copyLoopParameters(*parameters, entry);
    // The pointer is to the copy inside the cache, not to the local entry, so changes through it
    // last until the loop is pruned.
    return &loopControlCache.emplace(key, entry).first->second;
}

EditorLoopControlState* FooterControls::findSelectedLoopControls()
{
    if (!hasSelectedLoop)
        return nullptr;
    const auto found = loopControlCache.find(yemt::loopIdKey(selectedLoopId));
    return found != loopControlCache.end() ? &found->second : nullptr;
}

const EditorLoopControlState* FooterControls::findLoopControls(yemt::VoiceHandle loop) const
{
    const auto found = loopControlCache.find(yemt::loopIdKey(loop));
    return found != loopControlCache.end() ? &found->second : nullptr;
}

void FooterControls::loadSelectedLoopControls()
{
    if (!hasSelectedLoop)
        return;
    // A loop without an entry gets one in layers, later ones winning: the footer's view, the
    // loop's stored parameters, then its published state.
    if (findSelectedLoopControls() == nullptr) {
        EditorLoopControlState entry = makeDefaultLoopControls();
        if (const auto parameters = looper.getLoopParameters(selectedLoopId))
            yemt::copyLoopParameters(*parameters, entry);
        if (const auto published = looper.getPublishedLoopControlState(selectedLoopId)) {
            fromProcessorLoopControls(*published, entry, nullptr);
        } else {
            const double buffer = getSelectedLoopBufferSeconds();
            for (int id = 0; id < Id::loopIdCount; ++id) {
                auto& slot = entry.lfos[static_cast<std::size_t>(id)];
                // The entry began with the footer's LFO slots, which may be those of the loop
                // shown before. With no published state they are replaced by new ones with fresh
                // ranges.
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

// The view receives a copy limited to what the footer can show; the entry keeps its own values.
// lfoStates gets the entry's loop slots, so the view and the array together mirror one loop.
void FooterControls::loadLoopControlsIntoView(const EditorLoopControlState& e)
{
    const double buffer = juce::jmax(getSelectedLoopBufferSeconds(), 0.005);
    auto& v = selectedLoopView;
    const auto routing = v.loopInputPercentByLoopNumber;
    v = e;
    v.loopInputPercentByLoopNumber = routing; // the routing always comes from the cache
    // The length is settled first because the start is limited by what it leaves: with a buffer of
    // 4, a length of 3 allows a start of at most 1. A NaN length becomes 60 and is cut to the
    // buffer.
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
    // The sync loads the view on most ticks: which ids take an LFO is looked up once.
    static const auto takesLfo = [] {
        std::array<bool, Id::loopIdCount> table{};
        for (int id = 0; id < Id::loopIdCount; ++id)
            table[static_cast<std::size_t>(id)] = yemt::parameterSupportsLfo(id);
        return table;
    }();
    for (std::size_t id = 0; id < takesLfo.size(); ++id) {
        auto& slot = lfoStates[id];
        slot = e.lfos[id];
        if (!takesLfo[id])
            slot.enabled = false;
    }
}

// The order matters: the values are noted as under way, then sent, and the sequence is read after
// the send so that it is the number of this very state. publishedHasTaken compares against it
// later.
void FooterControls::queueLoopControls(yemt::VoiceHandle loop, EditorLoopControlState& entry)
{
    yemt::notePushedValues(entry);
    looper.setLoopControlState(loop, toProcessorLoopControls(entry));
    entry.pushedSequence = looper.getLastQueuedControlSequence();
}

// Rebuilds the selected loop's entry from the view and sends it, so changes made in the entry have
// to be loaded into the view beforehand.
void FooterControls::storeSelectedLoopControls()
{
    if (!hasSelectedLoop)
        return;
    // A loop that is gone (often the reason the selection changes) gets no
    // state: its slot may already belong to a new loop.
    const auto handles = looper.getVoiceHandles();
    if (std::find(handles.begin(), handles.end(), selectedLoopId) == handles.end())
        return;
    auto& entry = loopControlCache[yemt::loopIdKey(selectedLoopId)];
    // The right side is complete before the assignment, so it still reads routing and push
    // bookkeeping from the old entry.
    entry = makeDefaultLoopControls();
    queueLoopControls(selectedLoopId, entry);
}

// Sends the view as the selected loop's whole state, after naming that loop as the active one. Its
// values come from the view, so edits have to be in the view by now.
void FooterControls::pushActiveLoopToProcessor()
{
    const auto selected = loopManager.getSelectedLoopId();
    if (!selected)
        return;
    auto e = makeDefaultLoopControls();
    looper.setActiveLoop({*selected, true});
    loadLoopControlsIntoView(e);
    auto& entry = loopControlCache[yemt::loopIdKey(*selected)];
    entry = e;
    queueLoopControls(*selected, entry);
}

void FooterControls::pushGlobalControls()
{
    yemt::ControlBlock block;
    for (const auto& row : yemt::kGlobalSettings) {
        const double value = yemt::globalValue(row, globalView);
        // A mode above the footer's range is lowered to the maximum, the same limit
        // syncGlobalsFromProcessor uses when it compares, so a push and the following sync agree.
        yemt::setGlobalValue(row, block, row.kind == yemt::StoredKind::mode ? std::min(value, row.range.max) : value);
    }
    // Slots from loopIdCount up belong to global ids; the lower ones are the selected loop's and
    // go out with that loop.
    std::copy(lfoStates.begin() + Id::loopIdCount, lfoStates.end(), block.lfos.begin() + Id::loopIdCount);
    looper.setGlobalControlState(block);
    globalsPushedSequence = looper.getLastQueuedControlSequence();
}

void FooterControls::pushEditedParameter(int id)
{
    if (yemt::isLoopControlParamId(id)) {
        pushActiveLoopToProcessor();
        pushParameterToHost(id);
    } else {
        pushGlobalControls();
    }
}

void FooterControls::setGlobalsFrom(const yemt::GlobalSettings& globals)
{
    static_cast<yemt::GlobalSettings&>(globalView) = globals;
    pushGlobalControls();
}

void FooterControls::pushParameterToHost(int id)
{
    const auto index = hostParameterIndexOfControlParamId(id);
    if (!index)
        return;
    // The value goes out between begin and end, so the host gets one closed gesture. It is read
    // back through getParameterValue and so is the stored one, after clamping.
    looper.beginParameterGesture(*index);
    looper.announceParameterValue(*index, getParameterValue(id));
    looper.endParameterGesture(*index);
}

// ---------------------------------------------------------------------------
// Selection

void FooterControls::onLoopSelectionChanged()
{
    dragPushArmed = false;
    pruneLoopControlCache();
    const auto selected = loopManager.getSelectedLoopId();
    if (hasSelectedLoop && selected && *selected == selectedLoopId) {
        onSelectionSettled();
        return;
    }
    // The outgoing loop is saved while selectedLoopId and the view still describe it; after the
    // next two assignments that would no longer be possible.
    storeSelectedLoopControls();
    selectedLoopId = selected.value_or(yemt::VoiceHandle{0, 0});
    hasSelectedLoop = selected.has_value();
    looper.setActiveLoop({selectedLoopId, hasSelectedLoop});
    // A choice made in the editor has to reach the looper before its active loop is followed
    // again, or an older one would switch the selection back. A selection that came from the
    // looper needs no such wait.
    if (!followingProcessor) {
        activeLoopRequestSequence = looper.getLastQueuedControlSequence();
        pendingFollow = true;
    }
    looper.selectOverviewLoop(selected);
    looper.updateOverview();
    loadSelectedLoopControls();
    if (hasLoopSelection())
        ensureValidLoopParameterSelection();
    onSelectionSettled();
}

void FooterControls::pruneLoopControlCache()
{
    const auto handles = looper.getVoiceHandles();
    const auto live = [&handles](std::uint64_t key) {
        return std::any_of(handles.begin(), handles.end(),
                           [key](yemt::VoiceHandle h) { return yemt::loopIdKey(h) == key; });
    };
    for (auto it = ringDragLfoHolds.begin(); it != ringDragLfoHolds.end();) {
        if (live(it->first)) {
            ++it;
            continue;
        }
        // The loop vanished in the middle of a drag, so its gesture is closed here; otherwise the
        // begin in setSelectedPanVolume would have no end.
        if (it->second.active)
            looper.endPanVolumeGesture();
        it = ringDragLfoHolds.erase(it);
    }
    for (auto it = loopControlCache.begin(); it != loopControlCache.end();)
        it = live(it->first) ? std::next(it) : loopControlCache.erase(it);
    onLoopsPruned(handles);
}

// ---------------------------------------------------------------------------
// Following the processor

bool FooterControls::publishedHasTaken(std::uint64_t sequence) const
{
    // A sequence of 0 has nothing to wait for. Otherwise the published number must have caught up:
    // with 42 pushed, 41 published means wait and 42 means taken. The unpushed mark is tested
    // first and counts as not taken.
    if (sequence == yemt::kEditNotPushed)
        return false;
    return sequence == 0 || looper.getPublishedControlSequence() >= sequence;
}

bool FooterControls::followPublishedLoop(yemt::VoiceHandle loop, EditorLoopControlState& entry, bool* lfosChanged)
{
    if (!publishedHasTaken(entry.pushedSequence))
        return false;
    const auto published = looper.getPublishedLoopControlState(loop);
    return followPublishedLoop(published ? &*published : nullptr, entry, lfosChanged);
}

bool FooterControls::followPublishedLoop(const yemt::LoopControlState* published, EditorLoopControlState& entry,
                                         bool* lfosChanged)
{
    if (published == nullptr || !publishedHasTaken(entry.pushedSequence))
        return false;
    // Values are compared through a copy taken before the fold; LFO changes come back through
    // lfosChanged alone and are not part of the result.
    const LoopValuesSeen before(entry);
    fromProcessorLoopControls(*published, entry, lfosChanged);
    return !sameLoopValues(before, entry);
}

bool FooterControls::followLoopBeforeEdit(yemt::VoiceHandle loop, EditorLoopControlState& entry)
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
    // An edit not yet pushed exists in the editor alone, so taking in stored values would lose it.
    if (entry.pushedSequence != yemt::kEditNotPushed)
        if (const auto stored = looper.getLoopParameters(loop)) {
            // Once the looper has published the push there is nothing left to protect, so stored
            // values may replace those fields again.
            if (publishedHasTaken(entry.pushedSequence))
                yemt::clearEditsInFlight(entry);
            const LoopValuesSeen before(entry);
            // Stored values go in first and queued ones over them: with pan 0.2 in the cache, 0.5
            // stored and 0.7 queued the entry ends at 0.7, unless pan is itself under way from the
            // editor.
            yemt::copyLoopValuesNotInFlight(*stored, entry);
            // A state still queued (a script's, or the editor's own) is newer
            // than the stored values, which an older state being applied may
            // have just overwritten.
            if (const auto queued = looper.getQueuedLoopControlState(loop))
                yemt::copyLoopValuesNotInFlight(*queued, entry);
            changed = !sameLoopValues(before, entry) || changed;
        }
    return changed || lfosChanged;
}

void FooterControls::followSelectedLoopBeforeEdit()
{
    if (auto* entry = findSelectedLoopControls())
        if (followLoopBeforeEdit(selectedLoopId, *entry))
            loadLoopControlsIntoView(*entry);
}

// The steps run in this order because a change of the active loop must be settled before the loops
// are read, as the selected one gets special treatment there.
bool FooterControls::syncGlobalsFromProcessor()
{
    bool changed = false;

    // 1, 2: the globals and their LFOs, unless the editor's own push is still on its way.
    if (publishedHasTaken(globalsPushedSequence)) {
        const auto g = looper.getGlobalSettings();
        auto& v = globalView;
        for (const auto& row : yemt::kGlobalSettings) {
            // The tempo a whole number of beats; a mode one the footer offers.
            const double mine = yemt::globalValue(row, v);
            double theirs = yemt::globalValue(row, g);
            // Numbers within 1e-6 count as equal. The negated comparison makes a NaN count as
            // different, since a plain greater-than would be false for it.
            bool differs = mine != theirs;
            // Two branches also replace theirs inside the comparison, so the value stored below is
            // the whole tempo or the limited mode that was compared.
            if (row.whole)
                differs = mine != (theirs = yemt::quantizeBpmOf(g));
            else if (row.kind == yemt::StoredKind::number)
                differs = !(std::abs(mine - theirs) <= 1e-6);
            else if (row.kind == yemt::StoredKind::mode)
                differs = mine != (theirs = std::min(theirs, row.range.max));
            if (differs) {
                yemt::setGlobalValue(row, v, theirs);
                changed = true;
            }
        }

        const auto published = looper.getPublishedGlobalControls();
        // Loop slots are left out; they follow the selected loop's entry through
        // loadLoopControlsIntoView.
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
    if (pendingFollow && looper.getPublishedControlSequence() >= activeLoopRequestSequence)
        pendingFollow = false;
    const bool follow = !pendingFollow;
    const auto active = looper.getPublishedActiveLoop();
    // An invalid active loop is ignored, so this step can change the selection but does not clear
    // it.
    if (follow && active.valid && (!hasSelectedLoop || !(active.id == selectedLoopId))) {
        // Set during selectLoop so that onLoopSelectionChanged, if it is called from there, does
        // not treat this as the editor's own request. The flag returns to its old value when the
        // block ends.
        const juce::ScopedValueSetter<bool> following(followingProcessor, true);
        loopManager.selectLoop(active.id);
        changed = true;
    }

    // 4: every loop's published state into its entry; the rings follow.
    const auto loops = looper.loadVoiceHandles();
    for (std::uint32_t i = 0; i < loops.count; ++i) {
        const auto loop = loops.handles[i];
        const auto parameters = looper.getLoopParameters(loop);
        if (!parameters)
            continue;
        double pan = parameters->pan, volume = parameters->volumeDb;
        if (const auto state = yemt::knownLoopState(looper, loop)) {
            pan = state->pan;
            volume = state->volumeDb;
        }
        const bool selected = hasSelectedLoop && loop == selectedLoopId;
        // The selected loop is compared as the tick found it and leaves it:
        // the published state and the loop's parameters may each be taken in
        // turn, and a value they disagree on (until the next push settles it)
        // must not count as a change on every tick.
        const auto viewAtStart = selected ? std::optional<LoopValuesSeen>(selectedLoopView) : std::nullopt;
        const auto* cached = selected ? findLoopControls(loop) : nullptr;
        const auto entryAtStart = cached != nullptr ? std::optional<LoopValuesSeen>(*cached) : std::nullopt;
        // Reads the copies made for the selected loop, so it may be called for that loop alone.
        // The has_value test comes before the entries are compared, so both sides exist by then.
        const auto selectedChanged = [&] {
            const auto* entry = findLoopControls(loop);
            return !sameLoopValues(*viewAtStart, selectedLoopView) || entryAtStart.has_value() != (entry != nullptr)
                   || (entry != nullptr && !sameLoopValues(*entryAtStart, *entry));
        };
        bool entryChanged = false;
        // The loop's published state is the largest thing the sync reads: it
        // is folded in where it lies, not copied.
        looper.readPublishedLoopControlState(loop, [&](const yemt::LoopControlState* published) {
            if (published == nullptr)
                return;
            auto* entry = getLoopControlsForLoop(loop);
            if (entry == nullptr)
                return;
            bool lfosChanged = false;
            // Whether another loop's values changed is asked by no one: only
            // the selected entry is compared with what it held.
            if (selected)
                entryChanged = followPublishedLoop(published, *entry, &lfosChanged);
            else if (publishedHasTaken(entry->pushedSequence))
                fromProcessorLoopControls(*published, *entry, &lfosChanged);
            changed = changed || lfosChanged;
            // The view shows the selected entry as a whole, so a later push
            // of the view carries what the processor has now.
            if (selected && (entryChanged || lfosChanged))
                loadLoopControlsIntoView(*entry);
        });
        loopManager.moveLoopView(loop, pan, volume);
        if (!selected)
            continue;
        auto* entry = findSelectedLoopControls();
        // While a window edit is marked or a push is under way, the stored parameters may be older
        // than the cache, so the direct copy below is skipped for this tick.
        if (entry != nullptr
            && (entry->lengthChanged || entry->startChanged || !publishedHasTaken(entry->pushedSequence))) {
            changed = changed || selectedChanged();
            continue;
        }
        // From here the stored parameters overrule the published state folded in above. Modes are
        // clamped in the view and the entry takes them from there, so both hold the same values.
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
            const LoopValuesSeen entryBefore(*entry);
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
            // The routing is written to the entry alone, where getLoopControlValue reads it.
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
    if (changed)
        onValuesFollowed();
    return changed;
}

// ---------------------------------------------------------------------------
// Ring drags

void FooterControls::setSelectedPanVolume(double pan, double volumeDb)
{
    // Takes in outside changes before pan and volume are written to the view, as it can reload the
    // view and wipe them.
    followSelectedLoopBeforeEdit();
    selectedLoopView.pan = std::isnan(pan) ? 0.0 : juce::jlimit(-1.0, 1.0, pan);
    selectedLoopView.volumeDb = yemt::clampVolumeDb(volumeDb);
    if (!hasSelectedLoop) {
        storeSelectedLoopControls();
        repaintFooter();
        return;
    }
    auto e = makeDefaultLoopControls();
    yemt::widenIdleLfoRange(e.lfos[Id::pan], Id::pan, e.pan, -1.0, 1.0);
    yemt::widenIdleLfoRange(e.lfos[Id::volumeDb], Id::volumeDb, e.volumeDb, -160.0, 12.0);
    auto& hold = ringDragLfoHolds[yemt::loopIdKey(selectedLoopId)];
    // The first call of a drag opens the gesture and records which LFOs were on. Later calls must
    // not record again: the LFOs are off by then and would not be resumed.
    if (!hold.active) {
        hold.active = true;
        looper.beginPanVolumeGesture();
        hold.panLfoWasOn = e.lfos[Id::pan].enabled;
        hold.volumeLfoWasOn = e.lfos[Id::volumeDb].enabled;
    }
    // Renewed on each call for a selected loop; resumeRingDragLfos ends the hold once 0.2 seconds
    // pass without one.
    hold.lastDragSeconds = nowSeconds();
    looper.setPanAndVolumeParameters(e.pan, e.volumeDb);
    // A running LFO would pull against the hand, so it rests while the ring is held.
    if (hold.panLfoWasOn)
        e.lfos[Id::pan].enabled = false;
    if (hold.volumeLfoWasOn)
        e.lfos[Id::volumeDb].enabled = false;
    loopControlCache[yemt::loopIdKey(selectedLoopId)] = e;
    loadLoopControlsIntoView(e);
    pushActiveLoopToProcessor();
    repaintFooter();
}

void FooterControls::resumeRingDragLfos(double now)
{
    if (ringDragLfoHolds.empty())
        return;
    // Every tick while a ring is held: the list as published, not a vector of it.
    const auto list = looper.loadVoiceHandles();
    const auto* const first = list.handles.data();
    const auto* const last = first + list.count;
    for (auto it = ringDragLfoHolds.begin(); it != ringDragLfoHolds.end();) {
        auto& hold = it->second;
        if (!hold.active) {
            it = ringDragLfoHolds.erase(it);
            continue;
        }
        // With the last move at 10.0 seconds, a tick at 10.1 waits and one at 10.25 goes on.
        if (now - hold.lastDragSeconds < 0.2) {
            ++it;
            continue;
        }
        const auto* const loop =
            std::find_if(first, last, [key = it->first](yemt::VoiceHandle h) { return yemt::loopIdKey(h) == key; });
        // Null for a loop that is gone; the gesture is still closed and the hold removed.
        auto* entry = loop != last ? getLoopControlsForLoop(*loop) : nullptr;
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
                // The range is stretched to take in where the ring was dropped: -0.5 to 0.5 with
                // pan left at 0.8 becomes -0.5 to 0.8.
                double lo = juce::jlimit(s.lo, s.hi, juce::jmin(lfo.min, s.value));
                double hi = juce::jlimit(s.lo, s.hi, juce::jmax(lfo.max, s.value));
                if (lo > hi)
                    std::swap(lo, hi);
                // A range without width would leave the LFO standing still, so the upper end is
                // moved up by one parameter step, within the limits.
                if (hi - lo < 1e-9)
                    hi = juce::jlimit(s.lo, s.hi, lo + yemt::parameterStep(s.id));
                lfo.min = lo;
                lfo.max = hi;
                const double half = (hi - lo) / 2.0;
                if (half > 1e-9) {
                    const double mid = (hi + lo) / 2.0;
                    // Solves value = mid + half * sin(2 pi now / period + phase) for the phase, so
                    // the LFO goes on from the dropped value. With -0.5 to 0.8 and 0.8, mid is
                    // 0.15, half 0.65 and the sine 1, a quarter turn. The clamp keeps rounding
                    // errors inside the domain of asin.
                    lfo.phase = std::asin(juce::jlimit(-1.0, 1.0, (s.value - mid) / half))
                                - 2.0 * 3.141592653589793 * now / juce::jmax(lfo.period, 1e-6);
                }
                lfo.enabled = true;
            }
            queueLoopControls(*loop, *entry);
            if (hasSelectedLoop && *loop == selectedLoopId)
                loadLoopControlsIntoView(*entry);
        }
        looper.endPanVolumeGesture();
        it = ringDragLfoHolds.erase(it);
    }
}

bool FooterControls::syncControlsTick(bool rebuildOverview)
{
    // Runs before the sync: the states it queues are then still under way, and the sync does not
    // fold older published ones over the LFOs just restarted.
    resumeRingDragLfos(nowSeconds());
    const bool changed = syncGlobalsFromProcessor();
    if (rebuildOverview)
        looper.updateOverview();
    return changed;
}

} // namespace yemt

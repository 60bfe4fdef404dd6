// YEMTEditor: the footer's parameter model (cursors, ranges, reading and
// writing values, LFO editing) and the parameter texts. Message thread only.
#include "editor/YEMTEditor.h"

#include "editor/footer/ParameterSteps.h"
#include "editor/footer/ParameterTexts.h"
#include "processor/YEMTProcessor.h"
#include "processor/modulation/LfoMath.h"
#include "processor/modulation/ValueFunctions.h"

#include <cmath>

namespace Id = yemt::ControlParamId;

namespace {

// The doubles of the global view by id; null for the ids that are not plain doubles.
template <typename View>
auto* globalViewField(View& g, int id)
{
    // The cast in the default arm gives the null pointer the type of the other returns, since a
    // deduced auto* needs them to agree; through a const view that is a pointer to const double.
    switch (id) {
    case Id::recordThresholdDb: return &g.recordThresholdDb;
    case Id::lengthQuantizeBpm: return &g.lengthQuantizeBpm;
    case Id::inputDb: return &g.inputDb;
    case Id::dryDb: return &g.dryDb;
    case Id::wetDb: return &g.wetDb;
    case Id::reverbPredelayMs: return &g.reverbPredelayMs;
    case Id::reverbInputAmountPercent: return &g.reverbInputAmountPercent;
    case Id::reverbInputLowpassHz: return &g.reverbInputLowpassHz;
    case Id::reverbInputHighpassHz: return &g.reverbInputHighpassHz;
    case Id::reverbDampingHz: return &g.reverbDampingHz;
    case Id::reverbModFrequencyHz: return &g.reverbModFrequencyHz;
    case Id::reverbModDepthMs: return &g.reverbModDepthMs;
    case Id::reverbShimmerPercent: return &g.reverbShimmerPercent;
    default: return static_cast<decltype(&g.inputDb)>(nullptr);
    }
}

// Length and start limit each other inside the loop's buffer, so their upper bound is worked out
// at run time instead of being read from the range table.
bool isWindowId(int id)
{
    return id == Id::loopLengthSeconds || id == Id::loopStartSeconds;
}

} // namespace

// ---------------------------------------------------------------------------
// Cursors

int YEMTEditor::getSelectedParameterId() const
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
bool loopKindQualifies(const YEMTProcessor& processor, std::optional<yemt::VoiceHandle> selected, int kind)
{
    // Kinds that are not input slots pass even without a selected loop; an input slot needs both a
    // selection and a loop feeding it.
    const auto slot = yemt::inputSlotOfControlParamId(yemt::loopParameterKindToControlParamId(kind));
    if (!slot)
        return true;
    return selected && processor.getInputSlotLoopNumber(*selected, *slot).has_value();
}

int positionIn(const std::array<int, yemt::kLoopParameterCount>& order, int value)
{
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == value)
            return static_cast<int>(i);
    return 0;
}

} // namespace

// Keeps the cursor where it is while its entry still qualifies, else moves it to the first
// qualifying entry of the order, not the nearest. If none qualifies the cursor stays unchanged.
void YEMTEditor::ensureValidLoopParameterSelection()
{
    const auto selected = loopManager.getSelectedLoopId();
    if (loopKindQualifies(processor, selected, loopParameterCursor))
        return;
    for (const int kind : yemt::kLoopParameterOrder) {
        if (loopKindQualifies(processor, selected, kind)) {
            loopParameterCursor = kind;
            return;
        }
    }
}

void YEMTEditor::selectAdjacentLoopParameter(int direction)
{
    ensureValidLoopParameterSelection();
    const auto selected = loopManager.getSelectedLoopId();
    const int count = yemt::kLoopParameterCount;
    const int dir = direction < 0 ? -1 : 1;
    const int i = positionIn(yemt::kLoopParameterOrder, loopParameterCursor);
    // The last round, j equal to count, lands on the starting entry again, so the search ends even
    // when no other entry qualifies.
    for (int j = 1; j <= count; ++j) {
        // The remainder of a negative number is negative in C++, hence the added count: with 5
        // entries, i = 0 and one step back, -1 % 5 is -1, plus 5 is 4, the last entry.
        const int kind = yemt::kLoopParameterOrder[static_cast<std::size_t>(((i + j * dir) % count + count) % count)];
        if (loopKindQualifies(processor, selected, kind)) {
            loopParameterCursor = kind;
            return;
        }
    }
}

// Walks the global order the same way, but without repairing the current entry first; a cursor
// that is not in the order counts as position 0.
void YEMTEditor::selectAdjacentGlobalParameter(int direction)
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
        // The tempo entry is passed over while length quantisation is off.
        if (entry != yemt::kQuantizeBpmGlobalIndex || isLengthQuantizeActive()) {
            globalParameterCursor = entry;
            return;
        }
    }
}

// Turns saved numbers back into cursors with 0 as the fallback. The loop cursor is checked against
// the input slots just when a loop is selected, as without one no slot would qualify.
void YEMTEditor::restoreParameterCursors(double loopKind, double globalIndex)
{
    loopParameterCursor = yemt::loopParameterCursorFromNumber(loopKind, 0);
    globalParameterCursor = yemt::globalParameterCursorFromNumber(globalIndex, 0);
    if (hasLoopSelection())
        ensureValidLoopParameterSelection();
    repaint();
}

// ---------------------------------------------------------------------------
// Ranges

double YEMTEditor::getLoopBufferSeconds(std::optional<yemt::VoiceHandle> loop) const
{
    if (!loop)
        return 60.0;
    const auto state = getEngineLoopState(*loop);
    if (!state || !std::isfinite(state->bufferSeconds))
        return 60.0;
    // An empty or negative buffer counts as 0.005 seconds, so the window limits do not work from
    // zero.
    return juce::jmax(state->bufferSeconds, 0.005);
}

double YEMTEditor::getSelectedLoopBufferSeconds() const
{
    return getLoopBufferSeconds(loopManager.getSelectedLoopId());
}

// Serves global ids as well as the loop window: setParameterValue clamps both kinds with it.
double YEMTEditor::parameterMin(int id) const
{
    return yemt::loopWindowMinimum(id);
}

double YEMTEditor::parameterMax(int id) const
{
    if (isWindowId(id))
        return loopWindowLimit(id, getSelectedLoopBufferSeconds());
    return yemt::parameterRangeMax(id);
}

// The limit of one window edge comes from the other edge as the footer's view holds it, so it
// changes when that edge is edited. Other ids fall through to the range table.
double YEMTEditor::loopWindowLimit(int id, double bufferSeconds) const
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

std::optional<double> YEMTEditor::getLoopControlValue(int id) const
{
    // An empty result tells getParameterValue to fall back to the view; it covers global ids, no
    // selected loop and a loop without a cache entry.
    if (!yemt::isLoopControlParamId(id) || !hasSelectedLoop)
        return std::nullopt;
    const auto* entry = findLoopControls(selectedLoopId);
    if (entry == nullptr)
        return std::nullopt;
    if (const auto slot = yemt::inputSlotOfControlParamId(id)) {
        const auto source = processor.getInputSlotLoopNumber(selectedLoopId, *slot);
        // Source loops are numbered from 1 while the array starts at 0: loop 1 reads element 0 and
        // loop 16 element 15. Numbers outside that span give no value.
        if (!source || *source < 1 || *source > 16)
            return std::nullopt;
        return entry->loopInputPercentByLoopNumber[static_cast<std::size_t>(*source - 1)];
    }
    return yemt::readLoopField(*entry, id);
}

double YEMTEditor::getParameterValue(int id) const
{
    if (const auto cached = getLoopControlValue(id))
        return *cached;
    if (yemt::isLoopControlParamId(id))
        return yemt::readLoopField(selectedLoopView, id).value_or(0.0);
    // Flags read as 1 or 0, which setParameterValue turns back with its threshold of 0.5; modes
    // are clamped on the way out. Ids with no case and no field read as 0.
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

// Loop ids with a cache entry go to setLoopControlValue, which clamps against the entry; the rest
// is clamped and written here into the view, the presets or the global settings.
void YEMTEditor::setParameterValue(int id, double value)
{
    // Must precede the clamp: jlimit compares, and comparisons with NaN are false, so NaN would
    // pass through it. Infinities are simply clamped.
    if (std::isnan(value))
        return; // not a value: nothing to set
    if (yemt::isLoopControlParamId(id) && hasSelectedLoop && findLoopControls(selectedLoopId) != nullptr) {
        setLoopControlValue(id, value);
        return;
    }
    if (yemt::inputSlotOfControlParamId(id))
        return;

    const double lo = parameterMin(id), hi = parameterMax(id);
    const double x = juce::jlimit(lo, hi, value);
    if (yemt::isLoopControlParamId(id)) {
        yemt::writeLoopField(selectedLoopView, id,
                             id == Id::resetEverySeconds && isLengthQuantizeActive() ? snapResetEveryToQuantize(x) : x);
    } else {
        switch (id) {
        case Id::preset:
            presets.setCurrentPresetIndex(yemt::roundHalfToEvenClamped(x, 0, 15, presets.getCurrentPresetIndex()));
            break;
        case Id::lengthQuantizeMode:
            globalView.lengthQuantizeMode = static_cast<std::uint8_t>(yemt::roundHalfToEvenClamped(x, 0, 6, 0));
            break;
        case Id::rateScaleMode:
            globalView.rateScaleMode = static_cast<std::uint8_t>(yemt::roundHalfToEvenClamped(x, 0, 3, 0));
            break;
        case Id::recordChainEnabled: globalView.recordChainEnabled = x >= 0.5; break;
        case Id::autoTruncationEnabled: globalView.autoTruncationEnabled = x >= 0.5; break;
        case Id::lengthQuantizeBpm: globalView.lengthQuantizeBpm = std::round(x); break;
        // Goes through the setter because turning this on or off also changes the pan and volume
        // LFOs of the loops.
        case Id::globalLfo: setGlobalLfoEnabled(x >= 0.5); break;
        default:
            if (auto* field = globalViewField(globalView, id))
                *field = x;
            break;
        }
    }
    if (yemt::parameterSupportsLfo(id) && id >= 0 && id < Id::count)
        yemt::widenIdleLfoRange(lfoStates[static_cast<std::size_t>(id)], id, x, lo, hi);
}

// The edit runs in a fixed order: take in outside changes, write the entry, mark it unpushed,
// adjust the idle LFO range, then refresh the view from the entry.
void YEMTEditor::setLoopControlValue(int id, double value)
{
    // Comes before the write, since values taken in afterwards could replace the edit.
    followSelectedLoopBeforeEdit();
    auto* entry = findSelectedLoopControls();
    if (entry == nullptr)
        return;
    const double buffer = getSelectedLoopBufferSeconds();
    applyLoopControlValue(*entry, id, value, buffer);
    entry->pushedSequence = yemt::kEditNotPushed; // until the caller pushes it
    if (yemt::parameterSupportsLfo(id) && !yemt::inputSlotOfControlParamId(id)) {
        // Reads the value back instead of using the argument, because the clamp or the snap may
        // have changed it.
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

// Writes into the given entry alone, yet looks up input slots through the selected loop, so for
// those ids the entry must be the selected loop's. NaN has to be filtered by the caller.
void YEMTEditor::applyLoopControlValue(EditorLoopControlState& entry, int id, double value, double bufferSeconds) const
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
        const auto source = processor.getInputSlotLoopNumber(selectedLoopId, *slot);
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

double YEMTEditor::quantizedLengthStep() const
{
    return yemt::quantizedLengthStep(globalView.lengthQuantizeMode, globalView.lengthQuantizeBpm);
}

double YEMTEditor::snapLengthToQuantize(double seconds) const
{
    return yemt::snapLengthToQuantize(seconds, quantizedLengthStep());
}

double YEMTEditor::snapResetEveryToQuantize(double seconds) const
{
    return yemt::snapResetEveryToQuantize(seconds, quantizedLengthStep());
}

// ---------------------------------------------------------------------------
// LFOs

yemt::LfoState* YEMTEditor::editableLfo(int id)
{
    // Returns the slot that is in force: the cache entry's for a loop id with an entry, else the
    // footer's own array. The pointer leads into that storage, so it must not be kept once the
    // entry may be erased.
    if (yemt::isLoopControlParamId(id) && hasSelectedLoop)
        if (auto* entry = findSelectedLoopControls())
            return &entry->lfos[static_cast<std::size_t>(id)];
    // An id outside the array is pulled to its nearest end, -1 to 0, so the result is never null.
    return &lfoStates[static_cast<std::size_t>(juce::jlimit(0, Id::count - 1, id))];
}

// The read-only twin of editableLfo; both must pick the same slot, or the footer would show one
// LFO and edit another.
const yemt::LfoState* YEMTEditor::findParameterLfo(int id) const
{
    if (yemt::isLoopControlParamId(id) && hasSelectedLoop)
        if (const auto* entry = findLoopControls(selectedLoopId))
            return &entry->lfos[static_cast<std::size_t>(id)];
    return &lfoStates[static_cast<std::size_t>(juce::jlimit(0, Id::count - 1, id))];
}

bool YEMTEditor::isParameterLfoEnabled(int id) const
{
    return findParameterLfo(id)->enabled;
}

void YEMTEditor::toggleSelectedParameterLfo()
{
    if (hasLoopSelection())
        ensureValidLoopParameterSelection();
    const int id = getSelectedParameterId();
    if (!yemt::parameterSupportsLfo(id))
        return;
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
        // Comes last because the phase depends on the finished range; it lets the LFO start from
        // the present value instead of jumping.
        yemt::rephaseLfoToValue(slot, now, value, yemt::lfoAngleAt(slot, now));
    } else {
        slot.enabled = false;
        if (isWindowId(id)) {
            const auto flag = id == Id::loopLengthSeconds ? &EditorLoopControlState::lengthChanged
                                                          : &EditorLoopControlState::startChanged;
            // Cleared in the view and in the entry, as pushLfoEdit copies the entry back over the
            // view and would bring the mark back.
            selectedLoopView.*flag = false;
            if (auto* entry = findSelectedLoopControls())
                entry->*flag = false;
        }
    }
    pushLfoEdit(id);
}

void YEMTEditor::pushLfoEdit(int id)
{
    if (!yemt::isLoopControlParamId(id)) {
        pushGlobalControls();
    } else {
        if (const auto* entry = findSelectedLoopControls())
            loadLoopControlsIntoView(*entry);
        storeSelectedLoopControls();
    }
    repaint();
}

// which selects the part to change: 2 the period, 1 the upper end, other values the lower end. x
// counts steps and may be fractional or negative.
void YEMTEditor::adjustSelectedParameterLfo(double x, int which)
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
        // Keeps 2 pi now / period + phase the same across the change, so the output does not jump.
        // At now = 10, going from 4 to 5 seconds, the turns fall from 2.5 to 2 and the phase gains
        // half a turn, pi.
        slot.phase += twoPi * now / juce::jmax(slot.period, 0.001) - twoPi * now / juce::jmax(period, 0.001);
        slot.period = period;
    } else {
        const double step = yemt::parameterStep(id) * x;
        if (which == 1) {
            // The end that moves takes the other along when they would cross: a range of 2 to 5
            // with max stepped down to 1 becomes 1 to 1.
            slot.max = juce::jlimit(lo, hi, slot.max + step);
            slot.min = juce::jmin(slot.min, slot.max);
        } else {
            slot.min = juce::jlimit(lo, hi, slot.min + step);
            slot.max = juce::jmax(slot.max, slot.min);
        }
        // A new range puts the same phase at another value, so the phase is fitted again.
        yemt::rephaseLfoToValue(slot, now, getParameterValue(id), yemt::lfoAngleAt(slot, now));
    }
    pushLfoEdit(id);
}

// Acts on the loops just when the flag changes; setting the same state twice leaves their LFOs
// alone.
void YEMTEditor::setGlobalLfoEnabled(bool enabled)
{
    const bool was = globalView.globalLfoEnabled;
    globalView.globalLfoEnabled = enabled;
    if (was == enabled)
        return;
    if (enabled) {
        enableAllPanVolumeLfos();
        return;
    }
    for (const auto loop : processor.getVoiceHandles()) {
        auto* entry = getLoopControlsForLoop(loop);
        if (entry == nullptr)
            continue;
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

void YEMTEditor::enableAllPanVolumeLfos()
{
    const double now = nowSeconds();
    for (const auto loop : processor.getVoiceHandles()) {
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
            // The range is built anew even for an LFO that is running, but its phase is then left
            // alone; one that was off is fitted to the current value.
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

YEMTEditor::EditorLoopControlState YEMTEditor::makeDefaultLoopControls() const
{
    // The view supplies the values and the footer's LFO array the loop slots. Routing and push
    // bookkeeping start blank, since the view is not their source.
    auto e = selectedLoopView;
    std::copy_n(lfoStates.begin(), Id::loopIdCount, e.lfos.begin());
    e.loopInputPercentByLoopNumber = {};
    e.pushedSequence = 0;
    e.editedInFlight.reset();
    e.routingEditedInFlight = false;
    e.lastPushedValues = {};
    if (hasSelectedLoop)
        if (const auto* entry = findLoopControls(selectedLoopId)) {
            // Routing and push bookkeeping are carried over from the existing entry, or replacing
            // the entry with this result would forget them.
            e.loopInputPercentByLoopNumber = entry->loopInputPercentByLoopNumber;
            e.pushedSequence = entry->pushedSequence;
            e.editedInFlight = entry->editedInFlight;
            e.routingEditedInFlight = entry->routingEditedInFlight;
            e.lastPushedValues = entry->lastPushedValues;
        }
    return e;
}

void YEMTEditor::fromProcessorLoopControls(const yemt::LoopControlState& p, EditorLoopControlState& e,
                                           bool* changed) const
{
    yemt::copyProcessorLoopControls(p, e, changed);
}

yemt::LoopControlState YEMTEditor::toProcessorLoopControls(const EditorLoopControlState& e) const
{
    return yemt::toProcessorLoopControlState(e);
}

// ---------------------------------------------------------------------------
// Texts

juce::String YEMTEditor::getParameterLabel(int id) const
{
    // Stays empty for ids that are not input slots, without a selection and for an unfed slot.
    std::optional<int> source;
    if (const auto slot = yemt::inputSlotOfControlParamId(id))
        if (const auto selected = loopManager.getSelectedLoopId())
            source = processor.getInputSlotLoopNumber(*selected, *slot);
    return yemt::parameterLabel(id, source);
}

juce::String YEMTEditor::formatParameterValue(int id, double value) const
{
    yemt::ValueTextContext context;
    context.lengthQuantizeMode = globalView.lengthQuantizeMode;
    context.quantizeBpm = globalView.lengthQuantizeBpm;
    if (id == Id::preset)
        context.presetName = presets.getCurrentPresetName();
    return yemt::formatParameterValue(id, value, context);
}

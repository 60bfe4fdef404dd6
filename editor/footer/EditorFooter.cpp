// The footer's gestures (UP/DOWN steps with key-repeat acceleration, the
// vertical drag outside the rings, LEFT/RIGHT, L and the LFO range keys) and
// its numeric entry field with its units. Message thread only.
#include "editor/footer/EditorFooter.h"

#include "editor/footer/EntryText.h"
#include "editor/footer/ParameterSteps.h"
#include "editor/loops/LoopManager.h"
#include "editor/presets/EditorPresets.h"
#include "editor/theme/EditorIcons.h"
#include "engine/Clamp.h"
#include "processor/Looper.h"
#include "processor/control/ParameterTable.h"

#include <cmath>

namespace yemt {

namespace Id = yemt::ControlParamId;

// Only hands the references on to FooterControls. An entry cannot open until
// setNumericEntryParent() has been called, because beginNumericEntry() returns while the parent is
// null.
EditorFooter::EditorFooter(yemt::Looper& p, LoopManager& loops, EditorPresets& presetSlots)
    : FooterControls(p, loops, presetSlots)
{}

std::unique_ptr<juce::TextEditor> EditorFooter::makeNumericEntryField()
{
    // Return commits, escape discards, leaving it commits. It sits on the value
    // cell and looks like the value it replaces: right-aligned, centred in the
    // cell's height, without a frame of its own.
    auto field = std::make_unique<juce::TextEditor>();
    field->setMultiLine(false, true);
    field->setReturnKeyStartsNewLine(false);
    field->setJustification(juce::Justification::centredRight);
    field->setBorder(juce::BorderSize<int>(0));
    field->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    field->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    // With the whole text selected, the first typed character replaces the old value.
    field->setSelectAllWhenFocused(true);
    field->onReturnKey = [this] { commitNumericEntry(); };
    field->onEscapeKey = [this] { closeNumericEntry(); };
    // closeNumericEntry() clears numericEntryOpen before it hides the field, so a focus loss
    // caused by closing is ignored here. Without the test, Escape would commit the text it is
    // meant to discard.
    field->onFocusLost = [this] {
        if (numericEntryOpen)
            commitNumericEntry();
    };
    return field;
}

void EditorFooter::setEditorArea(juce::Rectangle<int> editorBounds)
{
    editorArea = editorBounds;
    // An open field has to follow the value cell when the window's bounds change.
    positionNumericEntry();
}

void EditorFooter::setTypeface(juce::Typeface::Ptr face, float scale)
{
    typeface = std::move(face);
    textScale = scale;
    // The pointer is null unless an entry is open, since closing moves the field out.
    // applyFontToAllText() restyles the text already in the field, where setFont() would leave it
    // as it was.
    if (numericEntry != nullptr)
        numericEntry->applyFontToAllText(footerFont());
}

juce::Font EditorFooter::footerFont() const
{
    // The floor of 10 takes over below a scale of 0.5: a scale of 0.4 would give 8 and is raised
    // to 10.
    return makeInterfaceFont(typeface, juce::jmax(20.0f * textScale, 10.0f));
}

// ---------------------------------------------------------------------------
// Stepping and dragging

void EditorFooter::adjustSelectedParameter(double x)
{
    // A NaN would otherwise pass through the arithmetic below and be stored as the parameter's
    // value.
    if (std::isnan(x))
        return;
    const bool loopMode = hasLoopSelection();
    if (loopMode)
        ensureValidLoopParameterSelection();
    const int n = yemt::stepCount(x);
    const int dir = yemt::stepDirection(x);
    // Read after the selection has been validated, so that a corrected selection is the one that
    // gets stepped.
    const int id = getSelectedParameterId();

    // A preset has no value to add to, so each step is a call of its own: n = 3 with dir = -1
    // calls stepPreset(-1) three times. Nothing is pushed from here afterwards.
    if (id == Id::preset) {
        for (int i = 0; i < n; ++i)
            presets.stepPreset(dir);
        return;
    }
    // The sum is computed as an int and limited before the narrowing cast, so stepping below 0
    // stops at 0 instead of wrapping round. From mode 5, three steps up give 8, which is limited
    // to 6.
    if (id == Id::lengthQuantizeMode) {
        globalView.lengthQuantizeMode =
            static_cast<std::uint8_t>(juce::jlimit(0, 6, globalView.lengthQuantizeMode + dir * n));
        pushGlobalControls();
        repaintFooter();
        return;
    }
    // Has to come before getParameterValue() below, since the new value is built on the one read
    // there.
    if (yemt::isLoopControlParamId(id))
        followSelectedLoopBeforeEdit();

    const double current = getParameterValue(id);
    const double q = quantizedLengthStep();
    // The linear step is the starting point, and a ladder overwrites it where it needs to. It
    // stands for linear, gainDb and, with length quantize off, resetEvery.
    double value = current + yemt::parameterStep(id) * x;
    switch (yemt::stepLadderOf(id)) {
    case yemt::StepLadder::linear:
    case yemt::StepLadder::gainDb: break;
    case yemt::StepLadder::loopLength:
        value = isLengthQuantizeActive() ? yemt::stepQuantizedLength(current, q, dir, n)
                                         : yemt::stepLoopLengthLadder(current, getSelectedLoopBufferSeconds(),
                                                                      getParameterValue(Id::loopStartSeconds), dir, n);
        break;
    case yemt::StepLadder::resetEvery:
        if (isLengthQuantizeActive())
            value = yemt::stepQuantizedResetEvery(current, q, dir, n);
        break;
    case yemt::StepLadder::rate: value = yemt::stepRateInScale(current, x, globalView.rateScaleMode); break;
    // Moves by exactly one whatever the acceleration: x = 4 and x = 1 both add 1.
    case yemt::StepLadder::wholeNote: value = current + dir; break;
    case yemt::StepLadder::semitone:
        value = yemt::stepBySemitone(current, x, parameterMin(id), parameterMax(id));
        break;
    case yemt::StepLadder::keepFilter: value = yemt::keepFilterCutoffStep(current, x, 0.0, 20.0, 20000.0); break;
    }

    setParameterValue(id, value);
    pushEditedParameter(id);
    repaintFooter();
}

double EditorFooter::keyRepeatAcceleration(double x, int direction)
{
    // Value steps and LFO range steps both come through here and share the one keyRepeat state.
    // The time is in milliseconds.
    return keyRepeat.accelerate(x, direction, juce::Time::getMillisecondCounterHiRes());
}

// Position 0 is the top of the drag and gives the maximum, 1 gives the minimum. With a range of 0
// to 10, position 0.25 becomes 0 + 0.75 * 10 = 7.5 on the linear scale. The rate, volume and
// unquantized length curves take the limited position directly instead.
void EditorFooter::setSelectedParameterFromDrag(double position)
{
    const int id = getSelectedParameterId();
    if (id == Id::preset || std::isnan(position))
        return;
    if (yemt::isLoopControlParamId(id))
        followSelectedLoopBeforeEdit();
    // A drag that runs past either end stays at that end's value.
    const double d = juce::jlimit(0.0, 1.0, position);
    const double lo = parameterMin(id), hi = parameterMax(id);
    const double linear = lo + (1.0 - d) * (hi - lo);
    double value = linear;
    switch (yemt::stepLadderOf(id)) {
    case yemt::StepLadder::rate: value = yemt::dragValueToRate(d); break;
    case yemt::StepLadder::gainDb: value = yemt::dragValueToVolumeDb(d); break;
    case yemt::StepLadder::loopLength:
        if (!isLengthQuantizeActive())
            value = yemt::dragValueToLoopLength(d, lo, hi);
        break;
    case yemt::StepLadder::resetEvery:
        if (isLengthQuantizeActive())
            value = snapResetEveryToQuantize(linear);
        break;
    default: break;
    }

    setParameterValue(id, value);
    // The loop's view needs pan and volume together although only one was dragged, so both are
    // read back after the new value has been stored.
    if (id == Id::volumeDb || id == Id::pan)
        loopManager.moveSelectedLoopView(getParameterValue(Id::pan), getParameterValue(Id::volumeDb));
    // Global values go out at once, and so do loop values other than length and start. Those two
    // are throttled towards the processor, but the host still hears of every move.
    if (!yemt::isLoopControlParamId(id)) {
        pushGlobalControls();
    } else if (id == Id::loopLengthSeconds || id == Id::loopStartSeconds) {
        pushWindowThrottled();
        pushParameterToHost(id);
    } else {
        pushActiveLoopToProcessor();
        pushParameterToHost(id);
    }
    repaintFooter();
}

// While the length or start is marked as changed, a push needs both 0.125 s since the last one and
// a move of at least 2048 samples. The first push of a drag skips both tests because dragPushArmed
// is still false. With neither marked as changed, it pushes at once.
void EditorFooter::pushWindowThrottled()
{
    const auto& view = selectedLoopView;
    const double now = nowSeconds();
    bool push = !view.lengthChanged && !view.startChanged;
    if (!push) {
        const double rate = looper.getHostSampleRate();
        // At 48000 Hz this is about 0.043 s, so a start moved by 0.03 s is held back however long
        // ago the last push was. The fallback rate avoids dividing by zero while the host has
        // given no rate.
        const double smallest = 2048.0 / (rate > 0.0 ? rate : 48000.0);
        const bool waited = !dragPushArmed || now - dragPushSeconds >= 0.125;
        const bool moved = !dragPushArmed || std::abs(view.loopStartSeconds - dragPushedStart) >= smallest
                           || std::abs(view.loopLengthSeconds - dragPushedLength) >= smallest;
        push = waited && moved;
    }
    if (!push)
        return;
    pushActiveLoopToProcessor();
    // Taken from the view after the push, as the reference points for the next call's distance
    // test.
    dragPushedStart = selectedLoopView.loopStartSeconds;
    dragPushedLength = selectedLoopView.loopLengthSeconds;
    dragPushSeconds = now;
    dragPushArmed = true;
}

// Has to be called when a drag ends: the throttle may have held back the last moves, and this
// sends the final length and start. Disarming lets the next drag's first move go out without
// waiting.
void EditorFooter::endParameterDrag()
{
    if (hasLoopSelection() && (selectedLoopView.lengthChanged || selectedLoopView.startChanged))
        pushActiveLoopToProcessor();
    dragPushArmed = false;
}

bool EditorFooter::handleFooterKey(const juce::KeyPress& key)
{
    const bool loopMode = hasLoopSelection();
    ensureValidParameterSelection();

    const bool lfoOn = isParameterLfoEnabled(getSelectedParameterId());
    const auto letter = juce::CharacterFunctions::toUpperCase(key.getTextCharacter());
    // These letters are taken only while the selected parameter's LFO is on; otherwise they fall
    // through to the final false and stay free for other handlers. W and Q go up, S and A go down;
    // W and S pass 1 as the second argument, Q and A pass 0.
    if (lfoOn && (letter == 'W' || letter == 'S' || letter == 'Q' || letter == 'A')) {
        const int dir = letter == 'W' || letter == 'Q' ? 1 : -1;
        adjustSelectedParameterLfo(keyRepeatAcceleration(dir, dir), letter == 'W' || letter == 'S' ? 1 : 0);
        return true;
    }
    if (letter == 'L') {
        toggleSelectedParameterLfo();
        repaintFooter();
        return true;
    }
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey) {
        const int dir = code == juce::KeyPress::leftKey ? -1 : 1;
        if (loopMode)
            selectAdjacentLoopParameter(dir);
        else
            selectAdjacentGlobalParameter(dir);
        repaintFooter();
        return true;
    }
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) {
        const int dir = code == juce::KeyPress::upKey ? 1 : -1;
        // Returns before the acceleration is applied, so a held key moves one preset per repeat.
        if (!loopMode && getGlobalParameterCursor() == 0) {
            presets.stepPreset(dir);
            return true;
        }
        const double a = keyRepeatAcceleration(dir, dir);
        // With the LFO on, UP and DOWN change the LFO and leave the parameter's own value alone.
        if (lfoOn)
            adjustSelectedParameterLfo(a, 2);
        else
            adjustSelectedParameter(a);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Numeric entry

bool EditorFooter::handleFooterDoubleClick(const juce::MouseEvent& event)
{
    if (event.getNumberOfClicks() <= 1)
        return false;
    const int id = getSelectedParameterId();
    if (!yemt::parameterSupportsNumericEntry(id) || isParameterLfoEnabled(id))
        return false;
    const auto cell = getFooterValueCellBounds();
    if (cell.isEmpty() || !cell.contains(event.getPosition()))
        return false;
    beginNumericEntry();
    // beginNumericEntry() can still refuse, for example with the controls hidden, so the click
    // counts as handled only if a field really opened.
    return numericEntryOpen;
}

void EditorFooter::beginNumericEntry()
{
    if (numericEntryOpen || hideControls)
        return;
    const int id = getSelectedParameterId();
    const auto cell = getFooterValueCellBounds();
    // Checked here as well as in handleFooterDoubleClick(), because this method is public and can
    // be called without a click.
    if (!yemt::parameterSupportsNumericEntry(id) || isParameterLfoEnabled(id) || cell.isEmpty())
        return;
    if (numericEntryParent == nullptr)
        return;
    numericEntryOpen = true;
    // The id and value are kept from the moment of opening, so a commit writes to the parameter
    // the field was opened for even if the selection has moved since.
    numericEntryParameterId = id;
    numericEntryStartValue = getParameterValue(id);
    numericEntry = makeNumericEntryField();
    const auto palette = getThemePalette(themeId);
    numericEntry->setColour(juce::TextEditor::backgroundColourId, palette.background.withAlpha(0.96f));
    numericEntry->setColour(juce::TextEditor::textColourId, palette.foreground.withAlpha(0.98f));
    // The font is set before the text, because setFont() applies only to text added afterwards.
    numericEntry->setFont(footerFont());
    numericEntry->setText(formatNumericEntryText(id, numericEntryStartValue), false);
    numericEntry->setBounds(cell.reduced(1));
    // The field must be visible inside its parent before grabKeyboardFocus() can give it the
    // focus.
    numericEntryParent->addAndMakeVisible(*numericEntry);
    numericEntry->toFront(false);
    numericEntry->grabKeyboardFocus();
    numericEntry->selectAll();
    repaintFooter(cell.expanded(2));
}

void EditorFooter::positionNumericEntry()
{
    if (numericEntryOpen && numericEntry != nullptr)
        numericEntry->setBounds(getFooterValueCellBounds().reduced(1));
}

void EditorFooter::commitNumericEntry()
{
    if (!numericEntryOpen)
        return;
    // Text without a usable number changes nothing and the field just closes. The value is applied
    // before closeNumericEntry(), which resets the stored id and start value.
    if (const auto value = parseNumericEntry(numericEntryParameterId, numericEntry->getText(), numericEntryStartValue))
        setParameterFromEntry(numericEntryParameterId, *value);
    closeNumericEntry();
}

void EditorFooter::closeNumericEntry()
{
    // Cleared first, since hiding or removing the focused field can trigger its onFocusLost, which
    // commits while this flag is set.
    numericEntryOpen = false;
    numericEntryParameterId = Id::preset;
    numericEntryStartValue = 0.0;
    if (numericEntry != nullptr) {
        numericEntry->setVisible(false);
        if (auto* parent = numericEntry->getParentComponent())
            parent->removeChildComponent(numericEntry.get());
        // Destroying the field here could free the very callback that is running, so ownership
        // moves to closedNumericEntry, which deletes it from a later message.
        closedNumericEntry.field = std::move(numericEntry);
        closedNumericEntry.triggerAsyncUpdate();
    }
    repaintFooter();
}

// A click inside the field returns true and is left to the field. A click elsewhere commits the
// entry and returns false, so it still does its normal work.
bool EditorFooter::handleClickWhileNumericEntry(const juce::MouseEvent& event)
{
    if (!numericEntryOpen)
        return false;
    if (numericEntry != nullptr && numericEntry->isVisible() && numericEntry->getBounds().contains(event.getPosition()))
        return true;
    commitNumericEntry();
    return false;
}

void EditorFooter::setParameterFromEntry(int id, double value)
{
    // The refused ids are given as ranges, so this depends on the numeric order of ControlParamId:
    // an id added inside one of them is refused too.
    if (id == Id::tapeStopMode || (id >= Id::dawSyncEnabled && id <= Id::recordMode)
        || (id >= Id::preset && id <= Id::recordChainEnabled)
        || (id >= Id::globalLfo && id <= Id::autoTruncationEnabled))
        return;
    if (yemt::isLoopControlParamId(id))
        followSelectedLoopBeforeEdit();
    setParameterValue(id, value);
    if (id == Id::pan || id == Id::volumeDb)
        loopManager.moveSelectedLoopView(getParameterValue(Id::pan), getParameterValue(Id::volumeDb));
    pushEditedParameter(id);
    repaintFooter();
}

// The counterpart of parseNumericEntry(): a unit changed in one has to change in the other, or
// opening and committing an untouched field would alter the value. A gain of 0.5 is shown as 50,
// and a tape pregain of 0.5 as 1.5.
juce::String EditorFooter::formatNumericEntryText(int id, double v) const
{
    const bool q = isLengthQuantizeActive();
    const double bpm = yemt::quantizeBpmOf(globalView);
    switch (id) {
    case Id::bufferKeepGain:
    case Id::inputWriteGain:
    case Id::sendBus1:
    case Id::noteSustainLevel: return yemt::formatTrimmedNumber(v * 100.0, 2);
    case Id::loopLengthSeconds:
        if (q)
            return yemt::formatTrimmedNumber(bpm * v / 60.0, 3);
        // Up to 2 s the length is shown in milliseconds, so 1.5 s reads 1500 and 3 s reads 3. The
        // tiny margin keeps a 2 s length with a rounding error in milliseconds.
        return v <= 2.000000001 ? yemt::formatTrimmedNumber(v * 1000.0, 3) : yemt::formatTrimmedNumber(v, 3);
    case Id::tapePregain: return yemt::formatTrimmedNumber(v + 1.0, 3);
    case Id::tapeBassFrequency:
        return yemt::formatTrimmedNumber(yemt::noteNumberToFrequency(static_cast<int>(std::round(v))), 3);
    case Id::resetEverySeconds: return yemt::formatTrimmedNumber(q ? bpm * v / 60.0 : v, 3);
    case Id::bufferKeepFilterCutoffHz:
        return yemt::isKeepFilterOff(v) ? juce::String("all")
                                        : yemt::formatTrimmedNumber(yemt::clampKeepFilterCutoffHz(v), 3);
    case Id::inputLivePercent: return yemt::formatTrimmedNumber(v, 0);
    default: return yemt::formatTrimmedNumber(v, yemt::entryDecimalsForStep(yemt::parameterStep(id)));
    }
}

std::optional<double> EditorFooter::parseNumericEntry(int id, const juce::String& text, double startValue) const
{
    const bool q = isLengthQuantizeActive();
    const double bpm = yemt::quantizeBpmOf(globalView);
    // Tested before the number parser because the word holds no number; 0.0 is the value it stands
    // for.
    if (id == Id::bufferKeepFilterCutoffHz && text.trim().equalsIgnoreCase("all"))
        return 0.0;
    juce::String unit;
    const auto number = yemt::parseNumberWithUnits(text, id == Id::tapePregain, &unit);
    if (!number)
        return std::nullopt;
    const double n = *number;
    switch (id) {
    case Id::bufferKeepGain:
    case Id::inputWriteGain:
    case Id::sendBus1:
    case Id::noteSustainLevel: return n / 100.0;
    case Id::loopLengthSeconds: {
        // An explicit unit wins over the guess from the value the field opened with.
        const bool ms = unit == "ms";
        const bool s = unit == "s" || unit == "sec";
        if (ms || s) {
            const double seconds = ms ? n / 1000.0 : n;
            return q ? snapLengthToQuantize(seconds) : seconds;
        }
        // Without a unit the number counts beats while quantize is on: 4 at 120 BPM is 4 * 60 /
        // 120 = 2 s before snapping.
        if (q)
            return snapLengthToQuantize(n * 60.0 / bpm);
        // Uses the same limit as the formatter, so a bare number is read in the unit the field
        // showed: 800 typed over 1.5 s means 0.8 s, and 5 typed over 3 s means 5 s.
        return startValue <= 2.000000001 ? n / 1000.0 : n;
    }
    case Id::tapePregain: return n - 1.0;
    case Id::tapeBassFrequency:
        // Zero or a negative frequency has no note number, so the entry is dropped.
        if (n <= 0.0)
            return std::nullopt;
        return static_cast<double>(yemt::frequencyToNoteNumber(n));
    case Id::resetEverySeconds: return q ? snapResetEveryToQuantize(n * 60.0 / bpm) : n;
    case Id::bufferKeepFilterCutoffHz: return yemt::clampKeepFilterCutoffHz(n);
    default: return n;
    }
}

} // namespace yemt

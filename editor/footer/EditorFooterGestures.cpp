// YEMTEditor: the footer's gestures (UP/DOWN steps with key-repeat
// acceleration, the vertical drag outside the rings, LEFT/RIGHT, L and the LFO
// range keys) and the footer's minimal display. Message thread only.
#include "editor/YEMTEditor.h"

#include "editor/footer/ParameterSteps.h"
#include "processor/YEMTProcessor.h"

#include <cmath>

namespace Id = yemt::ControlParamId;

namespace {

// Selects the ids that adjustSelectedParameter() moves with stepBySemitone(). An id that is
// neither listed here nor caught by another branch there gets the plain parameterStep() increment.
bool isSemitoneStepped(int id)
{
    return id == Id::postLowpassFrequencyHz || id == Id::postHighpassFrequencyHz || id == Id::reverbInputLowpassHz
           || id == Id::reverbInputHighpassHz || id == Id::reverbDampingHz || id == Id::reverbModFrequencyHz;
}

} // namespace

// Splits the signed amount x into a whole count and a direction, works out the new value by the
// rule for the selected parameter, then stores it, pushes it and repaints. Presets and the
// quantize mode leave early, as they do not go through setParameterValue().
void YEMTEditor::adjustSelectedParameter(double x)
{
    if (std::isnan(x))
        return;
    const bool loopMode = hasLoopSelection();
    if (loopMode)
        ensureValidLoopParameterSelection();
    const int n = yemt::stepCount(x);
    const int dir = yemt::stepDirection(x);
    const int id = getSelectedParameterId();

    if (id == Id::preset) {
        for (int i = 0; i < n; ++i)
            presets.stepPreset(dir);
        return;
    }
    if (id == Id::lengthQuantizeMode) {
        // Limited as an int before the cast, so two steps down from mode 1 give -1 and end at 0
        // rather than wrapping round.
        globalView.lengthQuantizeMode =
            static_cast<std::uint8_t>(juce::jlimit(0, 6, globalView.lengthQuantizeMode + dir * n));
        pushGlobalControls();
        repaint();
        return;
    }
    if (yemt::isLoopControlParamId(id))
        followSelectedLoopBeforeEdit();

    const double current = getParameterValue(id);
    const double q = quantizedLengthStep();
    // Has no initial value, so every branch below must assign it, including any that is added.
    double value;
    // The order of the tests matters: this one takes the length with quantize off, which leaves
    // the next one only the quantized case. A reset interval with quantize off matches neither of
    // its tests and ends in the linear step.
    if (id == Id::loopLengthSeconds && !isLengthQuantizeActive())
        value = yemt::stepLoopLengthLadder(current, getSelectedLoopBufferSeconds(),
                                           getParameterValue(Id::loopStartSeconds), dir, n);
    else if (id == Id::loopLengthSeconds)
        value = yemt::stepQuantizedLength(current, q, dir, n);
    else if (id == Id::resetEverySeconds && isLengthQuantizeActive())
        value = yemt::stepQuantizedResetEvery(current, q, dir, n);
    else if (id == Id::playbackRate)
        value = yemt::stepRateInScale(current, x, globalView.rateScaleMode);
    else if (id == Id::tapeBassFrequency)
        value = current + dir;
    else if (isSemitoneStepped(id))
        value = yemt::stepBySemitone(current, x, parameterMin(id), parameterMax(id));
    else if (id == Id::bufferKeepFilterCutoffHz)
        value = yemt::keepFilterCutoffStep(current, x, 0.0, 20.0, 20000.0);
    else
        value = current + yemt::parameterStep(id) * x;

    setParameterValue(id, value);
    pushEditedParameter(id);
    repaint();
}

// A loop parameter goes both to the processor, with the active loop, and to the host; any other id
// is sent with the global controls and is not reported to the host from here.
void YEMTEditor::pushEditedParameter(int id)
{
    if (yemt::isLoopControlParamId(id)) {
        pushActiveLoopToProcessor();
        pushParameterToHost(id);
    } else {
        pushGlobalControls();
    }
}

double YEMTEditor::keyRepeatAcceleration(double x, int direction)
{
    return keyRepeat.accelerate(x, direction, juce::Time::getMillisecondCounterHiRes());
}

void YEMTEditor::setSelectedParameterFromDrag(double position)
{
    const int id = getSelectedParameterId();
    if (id == Id::preset || std::isnan(position))
        return;
    if (yemt::isLoopControlParamId(id))
        followSelectedLoopBeforeEdit();
    const double d = juce::jlimit(0.0, 1.0, position);
    const double lo = parameterMin(id), hi = parameterMax(id);
    // The scale is inverted because position 0 is the top: with a range of -1 to 1, position 0.25
    // gives -1 + 0.75 * 2 = 0.5. The branches below replace it for the parameters with a curve or
    // a snap of their own; a quantized length keeps it.
    const double linear = lo + (1.0 - d) * (hi - lo);
    double value = linear;
    if (id == Id::playbackRate)
        value = yemt::dragValueToRate(d);
    else if (id == Id::volumeDb)
        value = yemt::dragValueToVolumeDb(d);
    else if (id == Id::loopLengthSeconds && !isLengthQuantizeActive())
        value = yemt::dragValueToLoopLength(d, lo, hi);
    else if (id == Id::resetEverySeconds && isLengthQuantizeActive())
        value = snapResetEveryToQuantize(linear);

    setParameterValue(id, value);
    if (id == Id::volumeDb || id == Id::pan)
        loopManager.moveSelectedLoopView(getParameterValue(Id::pan), getParameterValue(Id::volumeDb));
    if (!yemt::isLoopControlParamId(id)) {
        // Length and start change continuously during a drag, so their pushes to the processor are
        // rationed, while the host is told each time.
        pushGlobalControls();
    } else if (id == Id::loopLengthSeconds || id == Id::loopStartSeconds) {
        pushWindowThrottled();
        pushParameterToHost(id);
    } else {
        pushActiveLoopToProcessor();
        pushParameterToHost(id);
    }
    repaint();
}

// Limits how often a dragged length or start reaches the processor. Held-back moves are not
// queued: the next push sends the current view, and endParameterDrag() sends the last one.
void YEMTEditor::pushWindowThrottled()
{
    const auto& view = selectedLoopView;
    const double now = nowSeconds();
    bool push = !view.lengthChanged && !view.startChanged;
    if (!push) {
        const double rate = processor.getSampleRate();
        const double smallest = 2048.0 / (rate > 0.0 ? rate : 48000.0);
        // Both conditions must hold once a first push has armed the throttle. At 48000 Hz, a 0.1 s
        // move made 0.05 s after the last push still waits, and so does a 0.01 s move after a full
        // second.
        const bool waited = !dragPushArmed || now - dragPushSeconds >= 0.125;
        const bool moved = !dragPushArmed || std::abs(view.loopStartSeconds - dragPushedStart) >= smallest
                           || std::abs(view.loopLengthSeconds - dragPushedLength) >= smallest;
        push = waited && moved;
    }
    if (!push)
        return;
    pushActiveLoopToProcessor();
    dragPushedStart = selectedLoopView.loopStartSeconds;
    dragPushedLength = selectedLoopView.loopLengthSeconds;
    dragPushSeconds = now;
    dragPushArmed = true;
}

void YEMTEditor::endParameterDrag()
{
    if (hasLoopSelection() && (selectedLoopView.lengthChanged || selectedLoopView.startChanged))
        pushActiveLoopToProcessor();
    // Makes the next drag start unthrottled, with no comparison against this drag's time and
    // positions.
    dragPushArmed = false;
}

bool YEMTEditor::handleFooterKey(const juce::KeyPress& key)
{
    const bool loopMode = hasLoopSelection();
    // Repairs the selection before any key acts on it. Without a loop, the BPM slot is valid only
    // while length quantize is active; otherwise the cursor moves to the resolution slot.
    if (loopMode)
        ensureValidLoopParameterSelection();
    else if (!isLengthQuantizeActive() && globalParameterCursor == yemt::kQuantizeBpmGlobalIndex)
        globalParameterCursor = yemt::kQuantizeResolutionGlobalIndex;

    // Read after the repair above, so that it describes the parameter the key will really change.
    const bool lfoOn = isParameterLfoEnabled(getSelectedParameterId());
    const auto letter = juce::CharacterFunctions::toUpperCase(key.getTextCharacter());
    if (lfoOn && (letter == 'W' || letter == 'S' || letter == 'Q' || letter == 'A')) {
        const int dir = letter == 'W' || letter == 'Q' ? 1 : -1;
        adjustSelectedParameterLfo(keyRepeatAcceleration(dir, dir), letter == 'W' || letter == 'S' ? 1 : 0);
        return true;
    }
    // Comes after the LFO letters and needs no LFO running, since this key is also what turns one
    // on.
    if (letter == 'L') {
        toggleSelectedParameterLfo();
        repaint();
        return true;
    }
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey) {
        const int dir = code == juce::KeyPress::leftKey ? -1 : 1;
        if (loopMode)
            selectAdjacentLoopParameter(dir);
        else
            selectAdjacentGlobalParameter(dir);
        repaint();
        return true;
    }
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::downKey) {
        const int dir = code == juce::KeyPress::upKey ? 1 : -1;
        // Steps the preset directly and skips the key-repeat acceleration, so each key event moves
        // by one.
        if (!loopMode && globalParameterCursor == 0) {
            presets.stepPreset(dir);
            return true;
        }
        const double a = keyRepeatAcceleration(dir, dir);
        if (lfoOn)
            adjustSelectedParameterLfo(a, 2);
        else
            adjustSelectedParameter(a);
        return true;
    }
    // Reports the key as unused, which includes W, S, Q and A while the selected parameter's LFO
    // is off.
    return false;
}
